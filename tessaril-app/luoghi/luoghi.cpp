/*
 * Works out paths and addresses from the environment, the password database and the application
 * state, without storing any of them: each call reads its sources again. A variable that is unset
 * or not valid UTF-8 counts as absent, and one used as a base folder must also be absolute, or the
 * next source is tried. The page's data, the export records and the settings file all derive from
 * `libreria_predefinita`, so they stay put when the user picks another root. Only `radice` and
 * `libreria` follow that choice.
 */
#include "tessaril-app/luoghi/luoghi.h"

#include "tessaril-app/luoghi/registro.h"
#include "tessaril-library/testo.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessaril::luoghi {

namespace fs = std::filesystem;

namespace {

// An environment variable that is set and is valid text.
std::optional<std::string> variabile(const char* nome) {
    const char* valore = std::getenv(nome);
    if (valore == nullptr || !testo::utf8_valido(valore)) return std::nullopt;
    return std::string(valore);
}

// An environment variable that holds a full path. A relative or empty one would name a place that
// depends on the folder the program was started in.
std::optional<fs::path> percorso_assoluto(const char* nome) {
    auto valore = variabile(nome);
    if (!valore || !fs::path(*valore).is_absolute()) return std::nullopt;
    return fs::path(std::move(*valore));
}

// The home folder of the user running the program, as the password database records it.
std::optional<fs::path> casa_dell_utente() {
    // `sysconf` may answer -1 when it has no figure to suggest, so the buffer then starts at 4096
    // bytes.
    const long suggerita = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> spazio(suggerita > 0 ? static_cast<std::size_t>(suggerita) : 4096);
    passwd voce{};
    passwd* trovata = nullptr;
    int errore = 0;
    // ERANGE means the entry did not fit, so the buffer doubles: 4096, 8192 and so on until it
    // reaches 1 MiB. If that is still too small, the error remains and no home is given. A user
    // without an entry gives no error but a null `trovata`.
    while ((errore = ::getpwuid_r(::getuid(), &voce, spazio.data(), spazio.size(), &trovata)) == ERANGE &&
           spazio.size() < (1u << 20))
        spazio.resize(spazio.size() * 2);
    if (errore != 0 || trovata == nullptr || trovata->pw_dir == nullptr) return std::nullopt;
    // `pw_dir` points into `spazio`, so the path is copied before the buffer goes.
    fs::path casa(trovata->pw_dir);
    if (!casa.is_absolute()) return std::nullopt;
    return casa;
}

} // namespace

fs::path casa() {
    if (auto home = percorso_assoluto("HOME")) return std::move(*home);
    if (auto profilo = percorso_assoluto("USERPROFILE")) return std::move(*profilo);
    if (auto utente = casa_dell_utente()) return std::move(*utente);
    return ".";
}

fs::path libreria_predefinita() {
    auto dati = percorso_assoluto("XDG_DATA_HOME");
    return (dati ? std::move(*dati) : casa() / ".local" / "share") / "Kelv" / "Tessaril Librarian";
}

fs::path libreria_vecchia() {
    return casa() / "Music" / "Tessaril";
}

fs::path dati_pagina() {
    const fs::path radice = libreria_predefinita();
    // Adds to the last name to make a sibling folder: ".../Kelv/Tessaril Librarian" gives
    // ".../Kelv/Tessaril Librarian - pagina".
    return radice.parent_path() / (radice.filename().string() + " - pagina");
}

fs::path esportazioni_in_corso() {
    const fs::path radice = libreria_predefinita();
    return radice.parent_path() / (radice.filename().string() + " - esportazioni");
}

fs::path impostazioni() {
    return libreria_predefinita() / FILE_IMPOSTAZIONI;
}

fs::path cartella_del_programma() {
    std::error_code ec;
    // If the link cannot be read, nothing is thrown and the answer is an empty path.
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

std::optional<fs::path> file_ca() {
    auto file = variabile("TESSARIL_CA_FILE");
    // An empty value counts as unset here, unlike in the address variables below.
    if (!file || file->empty()) return std::nullopt;
    return fs::path(std::move(*file));
}

fs::path temporanea() {
    auto tmpdir = percorso_assoluto("TMPDIR");
    return tmpdir ? std::move(*tmpdir) : fs::path("/tmp");
}

std::optional<std::string> catalogo_firmware() {
    return variabile("TESSARIL_CATALOGO_FIRMWARE");
}

std::optional<std::string> catalogo_pacchi() {
    return variabile("TESSARIL_CATALOGO_PACK");
}

std::optional<std::string> catalogo_archivio() {
    return variabile("TESSARIL_CATALOGO_ARCHIVIO");
}

std::optional<std::string> indirizzo_aggiornamenti() {
    return variabile("TESSARIL_AGGIORNAMENTI");
}

ArchivioAmbiente archivio() {
    return {variabile("TESSARIL_ARCHIVE_URL"), variabile("TESSARIL_ARCHIVE_KEY"),
            variabile("TESSARIL_ARCHIVE_CLASS")};
}

fs::path radice(stato::Stato& stato) {
    std::optional<fs::path> scelta = *stato.radice();
    return scelta ? std::move(*scelta) : libreria_predefinita();
}

Result<snapshot::Libreria, std::string> libreria(stato::Stato& stato) {
    std::string serie = *stato.serie();
    if (serie.empty()) return fail(std::string("read the instrument first, so we know which unit this is"));
    // The qualified name is needed, because the local `radice` hides the function. It is moved
    // from only after `cartella_per` has used it.
    fs::path radice = luoghi::radice(stato);
    auto cartella = registro::cartella_per(radice, serie);
    if (!cartella) return fail(std::move(cartella).error());
    return snapshot::Libreria(std::move(radice), std::move(*cartella));
}

} // namespace tessaril::luoghi
