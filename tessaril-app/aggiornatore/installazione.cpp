#include "tessaril-app/aggiornatore/installazione.h"

#include <system_error>

namespace tessaril::aggiornatore {

namespace fs = std::filesystem;

std::optional<fs::path> installata(const fs::path& cartella_programma) {
    if (cartella_programma.filename() != "bin") return std::nullopt;
    const fs::path cartella = cartella_programma.parent_path();
    std::error_code ec;
    if (!fs::is_regular_file(cartella / SEGNO, ec)) return std::nullopt;
    return cartella;
}

} // namespace tessaril::aggiornatore
