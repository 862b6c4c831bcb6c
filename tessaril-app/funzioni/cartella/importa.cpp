#include "tessaril-app/funzioni/cartella/importa.h"

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/funzioni/cartella/esporta.h"
#include "tessaril-core/estensione.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/file_programma.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::importa {

namespace fs = std::filesystem;

namespace {

// The stem of the copy's name: the dropped file's own while its name shows in a listing; else that stem
// without the blanks at its ends and the dots it begins with, or, when that leaves nothing, the program's
// own name made safe, so that the copy is never hidden nor nameless.
std::string radice_della_copia(const fs::path& originale, const program::Program& programma) {
    const std::string stem = utf8::lossy(originale.stem().string());
    if (!testo::nome_nascosto(originale.filename().native())) return stem;
    std::string_view visibile = testo::taglia(stem);
    while (visibile.starts_with('.'))
        visibile = testo::taglia(visibile.substr(1));
    if (!visibile.empty()) return std::string(visibile);
    const std::string nome = esporta::nome_di_file(programma.name());
    return nome.empty() ? "Program" : nome;
}

// "{stem} ({n}).tessaril", the stem cut short (never inside a character) where the whole would be longer than
// a name may be: the program's name comes from the stem's beginning, which stays.
std::string nome_numerato(std::string_view stem, unsigned n) {
    const std::string fine = " (" + std::to_string(n) + ").tessaril";
    std::size_t tiene = std::min(stem.size(), atomic::LONGEST_NAME - fine.size());
    while (tiene > 0 && tiene < stem.size() && (static_cast<unsigned char>(stem[tiene]) & 0xC0) == 0x80)
        --tiene;
    return std::string(stem.substr(0, tiene)) + fine;
}

// The copy of `originale` in `imports`: under its own name (one that shows, see `radice_della_copia`),
// else `nome_numerato` with the first n from 2 whose name is free. Each copy is written whole under
// a temporary name and renamed into place only where nothing is (a file, a folder, a link even to nowhere),
// so a run killed part-way leaves no cut copy under a name the user sees. None when no copy could be made,
// or when the copy would land in the library through a link.
std::optional<fs::path> copia(const fs::path& imports, const fs::path& originale,
                              const program::Program& programma) {
    // The copy takes the dropped file's name: one that would not show as it is makes no new file.
    if (!testo::si_legge_com_e(originale.filename().native())) return std::nullopt;
    // Made first: a file in its place would fail every name with EEXIST. The copies are new files, so it is
    // enough that the folder is nothing of the library.
    if (const auto nella = cartella::nella_libreria(imports);
        !nella || *nella || !atomic::create_folders(imports))
        return std::nullopt;
    const std::string stem = radice_della_copia(originale, programma);
    const bool propria = !testo::nome_nascosto(originale.filename().native());
    for (unsigned n = 1;; ++n) {
        fs::path file = n > 1     ? imports / nome_numerato(stem, n)
                        : propria ? imports / originale.filename()
                                  : imports / (stem + ".tessaril");
        const auto fatto = atomic::scrivi_nuovo(file, programma.bytes(), atomic::Folder::user);
        if (fatto) return file;
        if (fatto.error().code != EEXIST) return std::nullopt;
    }
}

// True when the file, its links resolved, lies in the user folder, its links resolved too: a path through
// ".." or a link can name a place elsewhere, whose file the user keeps only by its copy.
bool nella_cartella(const fs::path& file, const fs::path& utente) {
    std::error_code ec;
    const fs::path vero = fs::canonical(file, ec);
    if (ec) return false;
    const fs::path vero_utente = fs::canonical(utente, ec);
    return !ec && cartella::dentro(vero, vero_utente);
}

} // namespace

sfoglia::Locale importa_file(stato::Stato& stato, const std::vector<std::string>& percorsi) {
    SlotMap programmi = *stato.cartella();
    std::uint32_t prossimo = programmi.empty() ? 0 : std::uint32_t(programmi.rbegin()->first) + 1;
    const fs::path imports = esporta::cartella_import();
    const fs::path utente = imports.parent_path();

    sfoglia::Locale locale;
    locale.cartella = std::to_string(percorsi.size()) + " dropped file" + (percorsi.size() == 1 ? "" : "s");
    for (const std::string& testo : percorsi) {
        const auto percorso = cartella::percorso_di(testo);
        if (!percorso || !ha_estensione(*percorso, "tessaril") ||
            prossimo > std::numeric_limits<std::uint16_t>::max()) {
            ++locale.saltati;
            continue;
        }
        // Read once, before any copy: only a regular file holding one valid record is taken or copied.
        auto programma = file_programma::leggi_programma(*percorso);
        if (!programma) {
            ++locale.saltati;
            continue;
        }
        fs::path letto = *percorso;
        if (!nella_cartella(*percorso, utente))
            if (auto copiato = copia(imports, *percorso, *programma)) letto = std::move(*copiato);

        if (const auto nome = file_programma::nome_dal_file(letto); nome && *nome != programma->name()) {
            file_programma::Rinominato rinominato{std::nullopt, utf8::lossy(letto.filename().string()),
                                                  programma->name(), *nome, false};
            if (programma->set_name(*nome)) {
                rinominato.accorciato = !utf8::lossy(letto.stem().string()).ends_with(*nome);
                locale.rinominati.push_back(std::move(rinominato));
            }
        }
        programmi.insert_or_assign(static_cast<std::uint16_t>(prossimo++), std::move(*programma));
    }
    locale.righe = sfoglia::righe_di(programmi);
    *stato.cartella() = std::move(programmi);
    // The pane keeps the sub-folder rows of the folder it showed; one of them may hold the new copies, so
    // their counts are taken again.
    const auto mostrata = *stato.cartella_percorso();
    if (mostrata) locale.cartelle = sfoglia::sottocartelle(*mostrata);
    return locale;
}

} // namespace tessaril::importa
