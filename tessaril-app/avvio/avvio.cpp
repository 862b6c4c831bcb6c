/*
 * Prepares the library at start-up: moves it from its old location, converts its format, updates
 * its Set List entries and clears what killed runs left. The move has to come first, because both
 * later migrations look only at the default root. The migrations return their notes as text; migra
 * receives them as functions, writes the notes to the stream and decides whether the start goes
 * on.
 */
#include "tessaril-app/avvio/avvio.h"

#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/giornale.h"
#include "tessaril-library/liste.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/snapshot.h"

#include <filesystem>
#include <system_error>

namespace tessaril::avvio {

namespace fs = std::filesystem;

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
    // Avoids unsigned wrap-around: 10 objects before and 7 after give 3 merged, while 7 before and
    // 10 after give 0 instead of a huge number.
    const std::size_t fusi = r.oggetti_prima > r.oggetti_dopo ? r.oggetti_prima - r.oggetti_dopo : 0;
    return "identita' dei suoni aggiornata: " + std::to_string(r.unita.size()) + " unita', " +
           std::to_string(r.oggetti_prima) + " oggetti \xE2\x86\x92 " + std::to_string(r.oggetti_dopo) +
           " (" + std::to_string(fusi) + " fusi), " + std::to_string(r.fotografie) +
           " fotografie riscritte, " + std::to_string(r.voci) +
           " voci di lista. La precedente e' in \xC2\xAB" +
           (r.copia_precedente ? nome_di(*r.copia_precedente) : "\xE2\x80\x94") + "\xC2\xBB.";
}

std::optional<std::string> migra_libreria() {
    const fs::path radice = luoghi::libreria_predefinita();
    const fs::path vecchia = luoghi::libreria_vecchia();
    // An occupied new root wins: the old library then stays where it is, even if both exist.
    if (esiste(radice) || !esiste(vecchia)) return std::nullopt;
    const fs::path sopra = radice.parent_path();
    // A rename needs the destination's parent to exist. Failures here come back as ordinary notes,
    // so migra prints them and the start continues.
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
    auto migrata = migrazione::migra(luoghi::libreria_predefinita());
    if (!migrata) return fail(std::move(migrata).error());
    if (!*migrata) return std::optional<std::string>();
    return std::optional<std::string>(resoconto(**migrata));
}

std::optional<std::string> migra_voci_liste() {
    const fs::path radice = luoghi::libreria_predefinita();
    liste::Conversione somma;
    std::error_code ec;
    // A missing or unreadable root sets ec, so the loop body never runs and both totals stay 0.
    for (auto voce = fs::directory_iterator(radice, ec); !ec && voce != fs::directory_iterator();
         voce.increment(ec)) {
        // Kept apart from ec, which the loop condition reads as the state of the walk itself.
        std::error_code ec_voce;
        if (!fs::is_directory(voce->path() / "objects", ec_voce)) continue;
        const liste::Conversione fatta = liste::migra_voci(snapshot::Libreria(radice, nome_di(voce->path())));
        somma.tradotte += fatta.tradotte;
        somma.lasciate += fatta.lasciate;
    }
    // Units that yield 3 translated and 1 left, then 2 and 0, report 5 translated and 1 left; two
    // zero totals give no note.
    if (somma.tradotte == 0 && somma.lasciate == 0) return std::nullopt;
    return "Set List entries now follow the sound: " + std::to_string(somma.tradotte) + " translated, " +
           std::to_string(somma.lasciate) + " left as they were";
}

void sgombera_avanzi(const fs::path& radice, const std::vector<fs::path>& accanto) {
    atomic::remove_abandoned_temporaries(radice);
    std::error_code ec;
    for (auto voce = fs::directory_iterator(radice, ec); !ec && voce != fs::directory_iterator();
         voce.increment(ec)) {
        std::error_code ec_voce;
        // is_directory follows links, so is_symlink is asked as well: a unit folder that is a link
        // leads elsewhere and is not entered.
        if (!voce->is_directory(ec_voce) || voce->is_symlink(ec_voce)) continue;
        const fs::path unita = voce->path();
        const snapshot::Libreria lib(radice, unita.filename().string());
        for (const fs::path& cartella :
             {unita, lib.snapshots_dir(), lib.interrupted_dir(), giornale::cartella(unita), unita / "curve",
              unita / "firmware", unita / liste::CARTELLA_SETLISTS, lib.objects().folder()})
            atomic::remove_abandoned_temporaries(cartella);
        // The loop above covers the objects folder itself; this call goes on to the folders inside
        // it.
        atomic::remove_abandoned_temporaries_below(lib.objects().folder());
        atomic::remove_abandoned_files(unita / liste::CARTELLA_SETLISTS, liste::processo_di_lavoro);
    }
    // A library root made afresh is staged beside it.
    atomic::remove_abandoned_staging_in(radice.parent_path());
    for (const fs::path& cartella : accanto)
        atomic::remove_abandoned_in_user_folder(cartella);
}

bool migra(const Migrazioni& migrazioni, std::ostream& err) {
    if (auto nota = migrazioni.libreria()) err << "libreria: " << *nota << "\n";
    auto impronte = migrazioni.impronte();
    if (!impronte) {
        err << "Tessaril Librarian could not update its library.\n\n"
            << impronte.error() << "\n\n"
            << "Your library has NOT been touched.\n";
        // Ending here also skips the clearing, so leftovers stay on disk when the conversion
        // fails.
        return false;
    }
    if (*impronte) err << "library: " << **impronte << "\n";
    if (auto nota = migrazioni.voci_liste()) err << "library: " << *nota << "\n";
    // Only this function may be left unset; calling an empty std::function throws, so the other
    // three must be given.
    if (migrazioni.avanzi) migrazioni.avanzi();
    return true;
}

Result<void, std::string> controlla(const configurazione::Configurazione& configurazione) {
    // A plain, case-sensitive prefix test: a scheme written in capitals is refused too.
    if (!configurazione.aggiornamenti.starts_with("https://"))
        return fail("updater: the endpoint " + configurazione.aggiornamenti + " is not https");
    return {};
}

// The hint's word 'updater' is the one controlla puts at the head of its error, so the two must
// change together.
std::string non_parte(std::string_view errore) {
    return "Tessaril Librarian could not start.\n\n" + std::string(errore) + "\n\n" +
           "If the message mentions 'updater', it is the update settings:\n" +
           "the address has to be https.\n";
}

} // namespace tessaril::avvio
