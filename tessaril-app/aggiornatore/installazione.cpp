#include "tessaril-app/aggiornatore/installazione.h"

#include "tessaril-app/processi/lancio.h"
#include "tessaril-app/processi/vettore.h"
#include "tessaril-library/atomic.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tessaril::aggiornatore {

namespace fs = std::filesystem;

namespace {

std::string testo_errno(int codice) {
    return std::system_category().message(codice);
}

// Unpacking.

using Lettore = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Scrittore = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Besides our own checks of every entry, the extraction itself refuses what would land outside the
// folder. Owners, ACLs, extended attributes and file flags of the package are never applied.
constexpr int MODO_ESTRAZIONE = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

std::string non_leggibile(archive* a) {
    const char* perche = archive_error_string(a);
    return "the update package could not be unpacked: " + std::string(perche ? perche : "unknown error");
}

std::string non_scritto(const fs::path& cartella, archive* a) {
    const char* perche = archive_error_string(a);
    return "the update could not be written into " + cartella.string() + ": " +
           std::string(perche ? perche : "unknown error");
}

bool e_gzip(std::string_view pacchetto) {
    return pacchetto.size() >= 2 && static_cast<unsigned char>(pacchetto[0]) == 0x1f &&
           static_cast<unsigned char>(pacchetto[1]) == 0x8b;
}

bool esce_dalla_cartella(std::string_view nome) {
    if (nome.empty() || nome.front() == '/') return true;
    for (std::size_t inizio = 0; inizio <= nome.size();) {
        const std::size_t fine = std::min(nome.find('/', inizio), nome.size());
        if (nome.substr(inizio, fine - inizio) == "..") return true;
        inizio = fine + 1;
    }
    return false;
}

} // namespace

// Only plain files and folders, each inside the folder: a link, a device, a fifo or a socket could
// reach or stand for something outside it.
Result<void, std::string> ammessa(archive_entry* voce) {
    const char* nome = archive_entry_pathname(voce);
    if (!nome) return fail(std::string("the update package holds an entry whose name cannot be read"));
    const auto tipo = archive_entry_filetype(voce);
    if (archive_entry_hardlink(voce) || archive_entry_symlink(voce) || (tipo != AE_IFREG && tipo != AE_IFDIR))
        return fail("the update package holds " + std::string(nome) +
                    ", which is neither a file nor a folder");
    if (esce_dalla_cartella(nome))
        return fail("the update package holds " + std::string(nome) + ", which lies outside its folder");
    return {};
}

namespace {

// Read and execute bits as packed, never set-id or sticky bits nor writing by others; the owner may
// always write, so that the folder can be replaced and removed by the next update.
void permessi_sobri(archive_entry* voce) {
    const mode_t propri = archive_entry_filetype(voce) == AE_IFDIR ? 0700 : 0600;
    archive_entry_set_perm(voce, (archive_entry_perm(voce) & 0755) | propri);
}

Result<void, std::string> copia_dati(archive* lettore, archive* scrittore, const fs::path& cartella) {
    for (;;) {
        const void* blocco = nullptr;
        size_t lunghezza = 0;
        la_int64_t posizione = 0;
        const int letto = archive_read_data_block(lettore, &blocco, &lunghezza, &posizione);
        if (letto == ARCHIVE_EOF) return {};
        if (letto < ARCHIVE_WARN) return fail(non_leggibile(lettore));
        if (archive_write_data_block(scrittore, blocco, lunghezza, posizione) < ARCHIVE_WARN)
            return fail(non_scritto(cartella, scrittore));
    }
}

// Every entry of the package, checked, into the working folder.
Result<void, std::string> estrai(std::string_view pacchetto, const fs::path& cartella) {
    Lettore lettore(archive_read_new(), &archive_read_free);
    Scrittore scrittore(archive_write_disk_new(), &archive_write_free);
    if (!lettore || !scrittore)
        return fail(std::string("the update package could not be unpacked: out of memory"));
    archive_read_support_filter_gzip(lettore.get());
    archive_read_support_format_tar(lettore.get());
    archive_write_disk_set_options(scrittore.get(), MODO_ESTRAZIONE);
    if (archive_read_open_memory(lettore.get(), pacchetto.data(), pacchetto.size()) != ARCHIVE_OK)
        return fail(non_leggibile(lettore.get()));
    for (;;) {
        archive_entry* voce = nullptr;
        const int letto = archive_read_next_header(lettore.get(), &voce);
        if (letto == ARCHIVE_EOF) break;
        if (letto < ARCHIVE_WARN) return fail(non_leggibile(lettore.get()));
        if (auto ok = ammessa(voce); !ok) return ok;
        permessi_sobri(voce);
        if (archive_write_header(scrittore.get(), voce) < ARCHIVE_WARN)
            return fail(non_scritto(cartella, scrittore.get()));
        if (auto ok = copia_dati(lettore.get(), scrittore.get(), cartella); !ok) return ok;
        if (archive_write_finish_entry(scrittore.get()) < ARCHIVE_WARN)
            return fail(non_scritto(cartella, scrittore.get()));
    }
    // Folder permissions are set last, here.
    if (archive_write_close(scrittore.get()) < ARCHIVE_WARN)
        return fail(non_scritto(cartella, scrittore.get()));
    return {};
}

// The extraction works on names relative to the working folder (so that absolute names can be refused
// outright), and libarchive may change folder while it checks a name. The working folder is shared by
// every thread of the process, so the extraction runs on a thread of its own that first takes a private
// working folder: the new folder, through the descriptor opened on it as soon as it was made.
Result<void, std::string> estrai_da_sola(std::string_view pacchetto, int cartella_fd,
                                         const fs::path& cartella) {
    Result<void, std::string> esito;
    try {
        std::thread lavoro([&] {
            if (::unshare(CLONE_FS) != 0 || ::fchdir(cartella_fd) != 0) {
                esito = fail("the update package could not be unpacked: " + testo_errno(errno));
                return;
            }
            esito = estrai(pacchetto, cartella);
        });
        lavoro.join();
    } catch (const std::exception& e) {
        return fail("the update package could not be unpacked: " + std::string(e.what()));
    }
    return esito;
}

// Installing.

std::string non_scrivibile(const fs::path& installata, const std::string& perche) {
    return "the application folder " + installata.string() + " cannot be written: " + perche;
}

// The new folder must carry the program, runnable, and the installation mark.
Result<void, std::string> completa(const fs::path& nuova) {
    const std::string programma = "bin/" + std::string(ESEGUIBILE);
    struct stat st;
    if (::lstat((nuova / programma).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("the update package holds no program " + programma);
    if ((st.st_mode & S_IXUSR) == 0)
        return fail("the program " + programma + " in the update package is not executable");
    if (::lstat((nuova / SEGNO).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("the update package holds no " + std::string(SEGNO));
    return {};
}

} // namespace

std::optional<fs::path> installata(const fs::path& cartella_programma) {
    if (cartella_programma.filename() != "bin") return std::nullopt;
    const fs::path cartella = cartella_programma.parent_path();
    std::error_code ec;
    if (!fs::is_regular_file(cartella / SEGNO, ec)) return std::nullopt;
    return cartella;
}

Result<void, std::string> spacchetta(std::string_view pacchetto, const fs::path& cartella) {
    if (!e_gzip(pacchetto)) return fail(std::string("the update package is not a tar.gz file"));
    const int fd = ::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail("the folder " + cartella.string() + " cannot be opened: " + testo_errno(errno));
    auto esito = estrai_da_sola(pacchetto, fd, cartella);
    ::close(fd);
    return esito;
}

namespace {

// The maker's tool is the user's to put in the installed folder: a package that brings none keeps the
// one the user put there, rather than dropping it with the old folder.
Result<void, std::string> tieni_strumento(const fs::path& installata, const fs::path& staging) {
    const fs::path vecchio = installata / STRUMENTO;
    const fs::path nuovo = staging / STRUMENTO;
    struct stat st;
    if (::lstat(nuovo.c_str(), &st) == 0 || errno != ENOENT) return {};
    if (::lstat(vecchio.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::error_code ec;
    fs::create_directory(nuovo.parent_path(), ec);
    if (!ec) fs::copy_file(vecchio, nuovo, ec);
    if (ec) return fail(non_scrivibile(installata, ec.message()));
    return {};
}

// An installed folder is the owner's to change and everyone's to run, whatever the package packed and the
// umask says: its folders and programs 0755, its other files 0644. Nothing in it is a link.
Result<void, std::string> apri_a_tutti(const fs::path& installata, const fs::path& nuova) {
    std::error_code ec;
    const auto apri = [&](const fs::path& percorso) {
        const fs::file_status stato = fs::symlink_status(percorso, ec);
        if (ec) return;
        const bool eseguibile =
            fs::is_directory(stato) || (stato.permissions() & fs::perms::owner_exec) != fs::perms::none;
        if (fs::is_directory(stato) || fs::is_regular_file(stato))
            fs::permissions(percorso, eseguibile ? fs::perms(0755) : fs::perms(0644), ec);
    };
    apri(nuova);
    for (fs::recursive_directory_iterator voce(nuova, ec), fine; !ec && voce != fine; voce.increment(ec))
        apri(voce->path());
    if (ec) return fail(non_scrivibile(installata, ec.message()));
    return {};
}

} // namespace

Result<fs::path, std::string> installa(std::string_view pacchetto, const fs::path& installata) {
    struct stat st;
    if (::lstat(installata.c_str(), &st) != 0) return fail(non_scrivibile(installata, testo_errno(errno)));
    if (!S_ISDIR(st.st_mode)) return fail(non_scrivibile(installata, testo_errno(ENOTDIR)));
    // The new folder is made beside the old one, so both must be on the same file system for the swap.
    const fs::path sopra = installata.has_parent_path() ? installata.parent_path() : fs::path(".");
    if (::faccessat(AT_FDCWD, sopra.c_str(), W_OK, AT_EACCESS) != 0)
        return fail(non_scrivibile(installata, testo_errno(errno)));

    // The new folder is built under the staging name with the mark that makes it ours to remove, and
    // only marked leftovers of updates that ended part-way are cleared first: a folder that merely has
    // such a name is the user's.
    auto staging = atomic::StagedDir::prepara(installata);
    if (!staging && staging.error().code == EEXIST)
        return fail(non_scrivibile(installata, "something that is not the updater's stands at " +
                                                   atomic::staging_path(installata).string() +
                                                   ". Move it away, then update again."));
    if (!staging) return fail(non_scrivibile(installata, atomic::to_string(staging.error())));
    if (auto fatto = spacchetta(pacchetto, staging->path()); !fatto) return fail(std::move(fatto).error());
    if (auto ok = completa(staging->path()); !ok) return fail(std::move(ok).error());
    if (auto tenuto = tieni_strumento(installata, staging->path()); !tenuto)
        return fail(std::move(tenuto).error());
    if (auto aperta = apri_a_tutti(installata, staging->path()); !aperta)
        return fail(std::move(aperta).error());
    // One step: the installed folder is the old one or the new one, never a mix. There is no fallback
    // that removes the old folder first, since a failure half-way would leave no program at all.
    if (auto scambiato = std::move(*staging).scambia(); !scambiato)
        return fail(non_scrivibile(installata, atomic::to_string(scambiato.error())));
    return installata / "bin" / ESEGUIBILE;
}

Result<void, std::string> rilancia(const fs::path& eseguibile, const std::vector<std::string>& argomenti) {
    // The program itself, started anew: it keeps the whole environment, its archive key included. Only
    // a NUL is refused.
    auto v = vettore::Vettore::di(eseguibile.string(), argomenti, vettore::Ambiente::intero);
    if (!v) return fail(std::string("the new version could not be started: an argument holds a NUL"));
    // In a session of its own, so that it outlives this process.
    if (auto partito = lancio::avvia(*v, lancio::Staccato{}); !partito)
        return fail("the new version could not be started: " + testo_errno(partito.error()));
    return {};
}

} // namespace tessaril::aggiornatore
