/*
 * Installs a downloaded firmware image on the instrument by running the external tool VORNE.
 * `firmware_spedisci_entro` finds the tool and the unit's library, reads the image from the
 * library's firmware folder, validates the bytes and writes them to a private copy. Only then does
 * `vorne::aggiorna` start the tool on that copy, pass its progress to the page and turn its
 * outcome into success or a message. The order matters: the bytes read once are the ones validated
 * and copied, and the copy must outlive the tool's run.
 */
#include "tessaril-app/funzioni/firmware/firmware_flash.h"

#include "tessaril-app/funzioni/vorne/vorne.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-core/firmware.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/atomic.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessaril::vorne {

Result<void, std::string> aggiorna(const std::string& strumento, const std::filesystem::path& file,
                                   std::chrono::nanoseconds scadenza, ContestoAvanzamento& avanzamento) {
    const Progresso alla_pagina = verso_la_pagina(avanzamento.eventi);
    // The deadline is rounded up to whole milliseconds, so it is never shortened. Each progress
    // report is kept in `cella`, which becomes the command's answer, and also goes to the page.
    const Esito esito =
        esegui(strumento, {"upgrade_fw", utf8::lossy(file.string())},
               std::chrono::ceil<milliseconds>(scadenza), [&](std::uint32_t percento, std::uint64_t secondi) {
                   avanzamento.cella = percento;
                   alla_pagina(percento, secondi);
               });
    if (const auto* e = std::get_if<Errore>(&esito)) return fail(e->messaggio);
    if (const auto* n = std::get_if<NonUnaSola>(&esito))
        return fail("There is not exactly one Tessaril in update mode. VORNE listed:\n" + coda(n->resoconto));
    // A failed run is judged by the percentage found in its report. None means writing never
    // began; 37 gives "stopped at 37%", and so would 0, which is a percentage like any other; 100
    // counts as success.
    if (const auto* f = std::get_if<Fallito>(&esito)) {
        const auto fino_a = percentuale(f->resoconto);
        // Once the whole image is written the instrument finishes by itself.
        if (fino_a == 100u) return {};
        if (!fino_a) return fail("VORNE never got as far as writing. It printed:\n" + coda(f->resoconto));
        return fail("the update stopped at " + std::to_string(*fino_a) +
                    "%. The instrument is still in the bootloader: hold transpose while powering it on and "
                    "start again.\n" +
                    coda(f->resoconto));
    }
    return {};
}

} // namespace tessaril::vorne

namespace tessaril::firmware {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CARTELLA_IMMAGINI = "firmware";

const std::string NON_LETTA = "The image could not be read: ";
const std::string FUORI = "This image is not among this unit's downloads: only a file in its firmware "
                          "folder is sent to the instrument.";

std::string di_sistema(int codice) {
    return std::system_category().message(codice);
}

// The file's bytes, read once, provided it lies directly in `cartella` and is not a link. The folder
// is compared by identity, so no other path to it, nor a swap of the folder, gets another file in.
Result<std::vector<std::uint8_t>, std::string> leggi_dalla_cartella(const std::string& percorso,
                                                                    const fs::path& cartella) {
    const fs::path file(percorso);
    // The name is empty when the path ends in a slash, and "." or ".." would name a folder, so
    // these are refused. So is a zero byte: `c_str()` would stop there, and the name opened would
    // not be the name checked.
    const fs::path nome = file.filename();
    // A write's temporary file is never a download, even one left whole.
    if (percorso.find('\0') != std::string::npos || !file.is_absolute() || nome.empty() || nome == "." ||
        nome == ".." || atomic::temporary_pid(nome.native()))
        return fail(FUORI);
    // The parent folder is held open, and the file is later opened relative to it: renaming or
    // replacing the path in between cannot lead elsewhere.
    const int sopra = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sopra < 0) return fail(NON_LETTA + di_sistema(errno));
    struct stat di_sopra {};
    struct stat della_cartella {};
    // Device and inode together identify a folder, however its path is spelled. If the firmware
    // folder does not exist, `stat` fails and the file is refused as lying outside.
    const bool stessa = ::fstat(sopra, &di_sopra) == 0 && ::stat(cartella.c_str(), &della_cartella) == 0 &&
                        di_sopra.st_dev == della_cartella.st_dev && di_sopra.st_ino == della_cartella.st_ino;
    if (!stessa) {
        ::close(sopra);
        return fail(FUORI);
    }
    // O_NOFOLLOW makes a link fail with ELOOP, answered as a file from outside. O_NONBLOCK keeps a
    // pipe from waiting for a writer, so the type check below can refuse it.
    const int fd = ::openat(sopra, nome.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Saved at once, because `close` may change errno.
    const int perche = errno;
    ::close(sopra);
    if (fd < 0) return fail(perche == ELOOP ? FUORI : NON_LETTA + di_sistema(perche));
    struct stat st {};
    // A folder can be opened for reading too, so the type is checked on the open descriptor, the
    // same one the bytes are read from.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(NON_LETTA + di_sistema(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    }
    auto bytes = atomic::leggi_tutto(fd);
    ::close(fd);
    if (!bytes) return fail(NON_LETTA + bytes.error().text);
    return std::move(*bytes);
}

// A copy of the checked bytes in a folder of its own that only this user can enter: what the tool
// reads is what was checked. Folder and file are gone when the copy is dropped.
class CopiaPrivata {
  public:
    static Result<CopiaPrivata, std::string> crea(const std::string& nome,
                                                  std::span<const std::uint8_t> bytes) {
        // `mkdtemp` replaces the six X's in this very string and creates the folder with access
        // for its owner only.
        std::string modello = (luoghi::temporanea() / "tessaril-immagine.XXXXXX").string();
        if (::mkdtemp(modello.data()) == nullptr) return fail(non_preparata(di_sistema(errno)));
        // Made before the file is opened, so that on every failure below the destructor removes
        // the folder and whatever was written.
        CopiaPrivata copia(modello, fs::path(modello) / nome);
        auto fd =
            atomic::file_ops().open(copia.file_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (!fd) return fail(non_preparata(fd.error().text));
        auto scritto = atomic::write_all(*fd, bytes);
        // Closed before either result is looked at, so a failed write does not leave the
        // descriptor open. The close is checked as well, since a write error may show up only
        // then.
        auto chiuso = atomic::file_ops().close(*fd);
        if (!scritto) return fail(non_preparata(scritto.error().text));
        if (!chiuso) return fail(non_preparata(chiuso.error().text));
        return copia;
    }

    // The source's paths are emptied explicitly because its destructor takes an empty folder path
    // to mean there is nothing to delete; otherwise it would remove the copy just handed over.
    CopiaPrivata(CopiaPrivata&& altra) noexcept
        : cartella_(std::exchange(altra.cartella_, {})), file_(std::exchange(altra.file_, {})) {}
    CopiaPrivata& operator=(CopiaPrivata&&) = delete;
    // The file goes first, since `rmdir` removes only an empty folder.
    ~CopiaPrivata() {
        if (cartella_.empty()) return;
        ::unlink(file_.c_str());
        ::rmdir(cartella_.c_str());
    }

    const fs::path& file() const { return file_; }

  private:
    CopiaPrivata(fs::path cartella, fs::path file) : cartella_(std::move(cartella)), file_(std::move(file)) {}
    static std::string non_preparata(const std::string& perche) {
        return "The image could not be prepared for VORNE: " + perche;
    }

    fs::path cartella_;
    fs::path file_;
};

} // namespace

double stima_scrittura(std::uint64_t blocchi) {
    return static_cast<double>(blocchi) * 0.0053;
}

// Ten times the estimate plus three minutes, in nanoseconds: 10,000 blocks are estimated at 53
// seconds and get 710; an estimate of 0 still gets 180.
std::chrono::nanoseconds scadenza_flash(double stima) {
    return std::chrono::nanoseconds(std::llround((stima * 10.0 + 180.0) * 1e9));
}

Result<std::uint32_t, std::string> firmware_spedisci(stato::Stato& stato, applicazione::App& app,
                                                     const std::string& percorso) {
    return firmware_spedisci_entro(stato, app, percorso, scadenza_flash);
}

Result<std::uint32_t, std::string>
firmware_spedisci_entro(stato::Stato& stato, applicazione::App& app, const std::string& percorso,
                        const std::function<std::chrono::nanoseconds(double stima)>& scadenza) {
    const auto strumento = vorne::dove(app);
    if (!strumento) return fail(std::string("Cannot find VORNE, the tool that installs the firmware."));
    auto libreria = luoghi::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    auto bytes = leggi_dalla_cartella(percorso, libreria->base() / CARTELLA_IMMAGINI);
    if (!bytes) return fail(std::move(bytes).error());
    // The instrument's flash is at stake: the same checks as when the image was downloaded.
    const auto immagine = valida(*bytes);
    if (!immagine) return fail("this file is not a valid update: " + to_string(immagine.error()));
    // Keeps the download's own file name. The copy lasts until this function returns, after the
    // tool has ended.
    auto copia = CopiaPrivata::crea(fs::path(percorso).filename().string(), *bytes);
    if (!copia) return fail(std::move(copia).error());

    vorne::ContestoAvanzamento avanzamento{0, app};
    auto fatto =
        vorne::aggiorna(*strumento, copia->file(), scadenza(stima_scrittura(immagine->blocchi)), avanzamento);
    if (!fatto) return fail(std::move(fatto).error());
    // The last percentage reported while the tool ran, or 0 if none came.
    return avanzamento.cella;
}

} // namespace tessaril::firmware
