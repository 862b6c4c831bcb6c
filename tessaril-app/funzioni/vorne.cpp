/*
 * Finds the executable of the tool and cuts its output down to a few lines for messages. The dove
 * that takes the App gathers two folders and passes them to the other one, which lists its
 * candidates by preference, the copy among the resources first, and takes the first that
 * qualifies. The disk is looked at anew on every call.
 */
#include "tessaril-app/funzioni/vorne.h"

#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/stato/applicazione.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <deque>
#include <system_error>
#include <vector>

namespace tessaril::vorne {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ESEGUIBILE = "tessaril";

// With the error code a path that is missing or cannot be examined gives false and does not throw.
bool file_regolare(const fs::path& percorso) {
    std::error_code ec;
    return fs::is_regular_file(percorso, ec);
}

} // namespace

std::optional<fs::path> piu_recente_in(const fs::path& cartella) {
    std::error_code ec;
    fs::directory_iterator voci(cartella, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> copie;
    for (; voci != fs::directory_iterator(); voci.increment(ec)) {
        if (ec) break;
        const std::string nome = voci->path().filename().string();
        std::error_code tipo;
        if (nome.starts_with("tessaril_") && testo::utf8_valido(nome) && voci->is_directory(tipo))
            copie.push_back(voci->path());
    }
    // Paths compare component by component, each byte by byte.
    std::sort(copie.begin(), copie.end());
    // Goes from the greatest path down; a folder without the executable is passed over and the
    // next lower one is tried.
    for (auto copia = copie.rbegin(); copia != copie.rend(); ++copia)
        if (file_regolare(*copia / ESEGUIBILE)) return *copia / ESEGUIBILE;
    return std::nullopt;
}

std::optional<std::string> dove(const fs::path& risorse, const fs::path& cartella_programma) {
    std::vector<fs::path> candidati;
    if (!risorse.empty()) candidati.push_back(risorse / "vorne" / ESEGUIBILE);
    if (auto sviluppo = piu_recente_in("docs/tessaril vorne")) candidati.push_back(std::move(*sviluppo));

    // A copy beside the running program is not taken.
    const auto scelto = std::find_if(candidati.begin(), candidati.end(), [&](const fs::path& candidato) {
        if (!file_regolare(candidato)) return false;
        if (cartella_programma.empty()) return candidato.has_parent_path();
        return !candidato.has_parent_path() || candidato.parent_path() != cartella_programma;
    });
    if (scelto == candidati.end()) return std::nullopt;
    std::error_code ec;
    // The development copy is found by a relative path, so it is made absolute here; if that
    // fails, the path goes out as found.
    fs::path assoluto = fs::canonical(*scelto, ec);
    if (ec) assoluto = *scelto;
    return utf8::lossy(assoluto.string());
}

std::string coda(std::string_view testo) {
    constexpr std::size_t QUANTE = 8;
    // A carriage return ends a line as a line feed does.
    std::deque<std::string_view> ultime;
    std::size_t inizio = 0;
    while (inizio <= testo.size()) {
        // Without a further line end the line runs to the end of the text, and inizio then passes
        // the size, which ends the loop. In "a\r\nb" the empty piece between the two characters is
        // dropped, so a and b remain.
        const std::size_t fine = std::min(testo.find_first_of("\r\n", inizio), testo.size());
        if (const auto riga = testo::taglia(testo.substr(inizio, fine - inizio)); !riga.empty()) {
            ultime.push_back(riga);
            if (ultime.size() > QUANTE) ultime.pop_front();
        }
        inizio = fine + 1;
    }
    if (ultime.empty()) return "(nothing at all)";
    std::string unite;
    for (const auto riga : ultime) {
        if (!unite.empty()) unite += '\n';
        unite += riga;
    }
    return unite;
}

std::optional<std::string> dove(const applicazione::App& app) {
    return dove(app.cartella_risorse(), luoghi::cartella_del_programma());
}

} // namespace tessaril::vorne
