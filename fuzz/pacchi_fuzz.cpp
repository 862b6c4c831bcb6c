// Any bytes read as the pack catalogue: the reader answers the entries or a fault, never crashes; every
// entry it accepts goes to the page and comes back from it unchanged, and the folder its name and version
// make is one plain name, never a path.
#include "fuzz/require.h"
#include "tessaril-app/funzioni/cartella/pacchi.h"
#include "tessaril-app/rete/json_stretto.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace tessaril;
using namespace tessaril::pacchi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view testo(reinterpret_cast<const char*>(data), size);
    auto voci = leggi_catalogo(testo);
    if (!voci) {
        require(!voci.error().empty());
        return 0;
    }
    for (const Voce& voce : *voci) {
        const nlohmann::ordered_json pagina = voce;
        auto ritorno = json_stretto::leggi(pagina.dump());
        require(ritorno.ok());
        auto letta = voce_da_json(*ritorno);
        require(letta && *letta == voce);

        const std::string nome = nome_cartella(voce);
        for (const char c : nome)
            require(c >= 0x20 && c <= 0x7E && c != '/' && c != '\\');
        require(nome.empty() || (nome.front() != ' ' && nome.back() != ' '));
    }
    return 0;
}
