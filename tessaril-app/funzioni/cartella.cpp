/*
 * Finds the program folder to use: the one saved in the settings file if it is still a directory,
 * otherwise a proposed default under the home folder.
 */
#include "tessaril-app/funzioni/cartella.h"

#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/testo.h"

#include <string>
#include <system_error>
#include <utility>

namespace tessaril::cartella {

namespace fs = std::filesystem;

std::optional<fs::path> scelta() {
    const auto bytes = atomic::leggi(luoghi::impostazioni());
    if (!bytes) return std::nullopt;
    const std::string_view testo(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto righe = testo::dopo_intestazione(testo, INTESTAZIONE);
    if (!righe) return std::nullopt;
    constexpr std::string_view CHIAVE = "cartella ";
    while (const auto riga = righe->prossima()) {
        const std::string_view pulita = testo::taglia(*riga);
        if (!pulita.starts_with(CHIAVE)) continue;
        fs::path percorso(std::string(testo::taglia(pulita.substr(CHIAVE.size()))));
        std::error_code ec;
        // The first line with the key decides: if its path is not a directory, later lines are not
        // tried. Passing ec makes a failed lookup count as no choice instead of throwing.
        if (!fs::is_directory(percorso, ec)) return std::nullopt;
        return percorso;
    }
    return std::nullopt;
}

fs::path proposta() {
    return luoghi::casa() / "Documents" / "Kelv" / "Tessaril Librarian" / "programs";
}

fs::path in_uso() {
    auto chosen = scelta();
    return chosen ? std::move(*chosen) : proposta();
}

} // namespace tessaril::cartella
