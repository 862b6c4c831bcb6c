// Any bytes read as the firmware catalogue: the reader answers the entries or a fault that says where
// reading stopped, never crashes; every entry it accepts goes to the page and comes back from it
// unchanged, as the download expects; and the download stores an image under its entry's name only when
// that name is one plain name inside the firmware folder.
#include "fuzz/require.h"
#include "tessaril-app/funzioni/firmware/firmware_catalogo.h"
#include "tessaril-app/funzioni/firmware/firmware_scarica.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

using namespace tessaril;
using namespace tessaril::firmware;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view testo(reinterpret_cast<const char*>(data), size);
    auto catalogo = leggi_catalogo(testo);
    if (!catalogo) {
        // The fault says where reading stopped: "… at line L column C", or "… at {keys}, line L column C".
        const std::string& fault = catalogo.error();
        const auto column = fault.rfind(" column ");
        require(fault == json_stretto::NON_CAPITO ||
                (column != std::string::npos && fault.rfind(" line ", column) != std::string::npos));
        return 0;
    }
    nlohmann::ordered_json lista = nlohmann::ordered_json::array();
    for (const Voce& voce : catalogo->firmware) {
        nlohmann::ordered_json pagina = voce;
        auto ritorno = json_stretto::leggi(pagina.dump());
        require(ritorno.ok());
        auto letta = leggi_voce(*ritorno);
        require(letta && *letta == voce);
        lista.push_back(std::move(pagina));

        if (nome_semplice(voce.file)) {
            const std::filesystem::path cartella = "/firmware", percorso = cartella / voce.file;
            require(percorso.parent_path() == cartella && percorso.filename() == voce.file);
        }
    }
    // The catalogue written from what was read reads the same.
    auto di_nuovo = leggi_catalogo(nlohmann::ordered_json{{"firmware", lista}}.dump());
    require(di_nuovo && di_nuovo->firmware == catalogo->firmware);
    return 0;
}
