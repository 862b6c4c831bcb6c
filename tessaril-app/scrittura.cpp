#include "tessaril-app/scrittura.h"

#include "tessaril-app/comandi.h"
#include "tessaril-app/unita.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/liste.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/testo.h"

#include <cstdlib>
#include <system_error>
#include <utility>

namespace tessaril::scrittura {

namespace fs = std::filesystem;

// ---- Where the library is

namespace {

// An environment variable that is set and is valid text.
std::optional<std::string> variabile(const char* nome) {
    const char* valore = std::getenv(nome);
    if (valore == nullptr || !testo::utf8_valido(valore)) return std::nullopt;
    return std::string(valore);
}

} // namespace

fs::path casa() {
    if (auto home = variabile("HOME")) return std::move(*home);
    if (auto profilo = variabile("USERPROFILE")) return std::move(*profilo);
    return ".";
}

fs::path libreria_predefinita() {
    // A relative or empty XDG_DATA_HOME is not to be used, as for every XDG base folder.
    const auto xdg = variabile("XDG_DATA_HOME");
    const fs::path dati = xdg && fs::path(*xdg).is_absolute() ? fs::path(*xdg) : casa() / ".local" / "share";
    return dati / "Kelv" / "Tessaril Librarian";
}

fs::path libreria_vecchia() {
    return casa() / "Music" / "Tessaril";
}

Result<snapshot::Libreria, std::string> libreria(comandi::Stato& stato) {
    std::string serie = *stato.serie();
    if (serie.empty()) return fail(std::string("read the instrument first, so we know which unit this is"));
    fs::path radice = unita::radice(stato);
    auto cartella = unita::cartella_per(radice, serie);
    if (!cartella) return fail(std::move(cartella).error());
    return snapshot::Libreria(std::move(radice), std::move(*cartella));
}

// ---- Start-up steps

namespace {

// Is anything at all there, a dangling link included?
bool esiste(const fs::path& percorso) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(percorso, ec));
}

// The folder's name as text, whatever bytes it is made of.
std::string nome_di(const fs::path& cartella) {
    return utf8::lossy(cartella.filename().string());
}

} // namespace

std::string resoconto(const migrazione::Resoconto& r) {
    const std::size_t fusi = r.oggetti_prima > r.oggetti_dopo ? r.oggetti_prima - r.oggetti_dopo : 0;
    return "identita' dei suoni aggiornata: " + std::to_string(r.unita.size()) + " unita', " +
           std::to_string(r.oggetti_prima) + " oggetti \xE2\x86\x92 " + std::to_string(r.oggetti_dopo) +
           " (" + std::to_string(fusi) + " fusi), " + std::to_string(r.fotografie) +
           " fotografie riscritte, " + std::to_string(r.voci) +
           " voci di lista. La precedente e' in \xC2\xAB" +
           (r.copia_precedente ? nome_di(*r.copia_precedente) : "\xE2\x80\x94") + "\xC2\xBB.";
}

std::optional<std::string> migra_libreria() {
    const fs::path radice = libreria_predefinita();
    const fs::path vecchia = libreria_vecchia();
    if (esiste(radice) || !esiste(vecchia)) return std::nullopt;
    const fs::path sopra = radice.parent_path();
    if (auto fatta = atomic::create_folders(sopra); !fatta)
        return "non ho potuto creare " + sopra.string() + ": " + atomic::to_string(fatta.error());
    // Never over something that appeared at the root meanwhile.
    if (auto spostata = atomic::file_ops().rename_noreplace(vecchia, radice); !spostata)
        return "la libreria e' rimasta in " + vecchia.string() + ": non sono riuscito a spostarla (" +
               atomic::to_string(spostata.error()) +
               ").              Niente e' stato copiato e niente e' stato cancellato.";
    return "libreria spostata in " + radice.string();
}

Result<std::optional<std::string>, std::string> migra_impronte() {
    auto migrata = migrazione::migra(libreria_predefinita());
    if (!migrata) return fail(std::move(migrata).error());
    if (!*migrata) return std::optional<std::string>();
    return std::optional<std::string>(resoconto(**migrata));
}

std::optional<std::string> migra_voci_liste() {
    const fs::path radice = libreria_predefinita();
    liste::Conversione somma;
    std::error_code ec;
    for (auto voce = fs::directory_iterator(radice, ec); !ec && voce != fs::directory_iterator();
         voce.increment(ec)) {
        std::error_code ec_voce;
        if (!fs::is_directory(voce->path() / "objects", ec_voce)) continue;
        const liste::Conversione fatta = liste::migra_voci(snapshot::Libreria(radice, nome_di(voce->path())));
        somma.tradotte += fatta.tradotte;
        somma.lasciate += fatta.lasciate;
    }
    if (somma.tradotte == 0 && somma.lasciate == 0) return std::nullopt;
    return "Set List entries now follow the sound: " + std::to_string(somma.tradotte) + " translated, " +
           std::to_string(somma.lasciate) + " left as they were";
}

} // namespace tessaril::scrittura
