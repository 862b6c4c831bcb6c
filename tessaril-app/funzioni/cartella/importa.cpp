#include "tessaril-app/funzioni/cartella/importa.h"

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/funzioni/cartella/esporta.h"
#include "tessaril-core/estensione.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/file_programma.h"
#include "tessaril-library/testo.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <optional>

namespace tessaril::importa {

namespace fs = std::filesystem;

namespace {

// Puts the record's bytes in a new file of its own; the error code when the file could not be made whole.
Result<void, int> nuovo_file(const fs::path& file, const program::Program& programma) {
    auto& ops = atomic::file_ops();
    const auto fd = ops.open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (!fd) return fail(fd.error().code);
    auto scritto = atomic::write_all(*fd, programma.bytes());
    if (scritto) scritto = atomic::flush(*fd);
    const auto chiuso = ops.close(*fd);
    if (scritto && !chiuso) scritto = fail(chiuso.error());
    if (scritto) return {};
    // Only ever our own new file: a cut copy would read as a bad program later.
    (void)ops.unlink(file);
    return fail(scritto.error().code);
}

// The copy of `originale` in `imports`: under its own name, else "{stem} ({n}).tessaril" with the first n
// from 2 whose name is free. Each name is taken with an exclusive create, so nothing that is there (a
// file, a folder, a link even to nowhere) is ever replaced. None when no copy could be made.
std::optional<fs::path> copia(const fs::path& imports, const fs::path& originale,
                              const program::Program& programma) {
    // The copy takes the dropped file's name: one that would not show as it is makes no new file.
    if (!testo::si_legge_com_e(originale.filename().native())) return std::nullopt;
    if (!atomic::create_folders(imports)) return std::nullopt;
    const std::string stem = utf8::lossy(originale.stem().string());
    for (unsigned n = 1;; ++n) {
        fs::path file = n == 1 ? imports / originale.filename()
                               : imports / (stem + " (" + std::to_string(n) + ").tessaril");
        const auto fatto = nuovo_file(file, programma);
        if (fatto) return file;
        if (fatto.error() != EEXIST) return std::nullopt;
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
