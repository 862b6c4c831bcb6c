// Any bytes read as the unit registry: the reader answers the units or "not a registry", never crashes;
// what it reads is written and read back unchanged; a lookup finds the first unit that lists a board; and
// a folder name taken from the file or from a board is used only when it is one plain safe name.
#include "fuzz/require.h"
#include "tessaril-app/luoghi/registro.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace tessaril::registro;

namespace {

void require_safe_folder(std::string_view nome) {
    require(!nome.empty() && nome.size() <= 64 && nome.front() != '.');
    for (const char c : nome)
        require(c > 0x20 && c < 0x7F && c != '/' && c != '\\');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view testo(reinterpret_cast<const char*>(data), size);

    // As a board's USB serial.
    if (const auto cartella = cartella_della_serie(testo)) {
        require(*cartella == testo);
        require_safe_folder(*cartella);
    }

    // As the registry file.
    const auto indice = dal_testo(testo);
    if (!indice) return 0;
    const std::string scritto = indice->testo();
    require(scritto.starts_with(std::string(INTESTAZIONE) + "\n"));
    const auto di_nuovo = dal_testo(scritto);
    require(di_nuovo && *di_nuovo == *indice);

    for (const Unita& unita : indice->unita) {
        if (cartella_valida(unita.cartella)) require_safe_folder(unita.cartella);
        for (const std::string& uid : unita.uid) {
            const Unita* trovata = indice->di(uid);
            require(trovata != nullptr && trovata <= &unita && trovata->ha(uid));
        }
    }
    return 0;
}
