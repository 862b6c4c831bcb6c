#include "tessaril-app/luoghi/luoghi.h"

#include "tessaril-app/luoghi/registro.h"
#include "tessaril-library/testo.h"

#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

namespace tessaril::luoghi {

namespace fs = std::filesystem;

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

fs::path dati_pagina() {
    const fs::path radice = libreria_predefinita();
    return radice.parent_path() / (radice.filename().string() + " - pagina");
}

fs::path impostazioni() {
    return libreria_predefinita() / FILE_IMPOSTAZIONI;
}

fs::path cartella_del_programma() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

std::optional<fs::path> file_ca() {
    auto file = variabile("TESSARIL_CA_FILE");
    if (!file || file->empty()) return std::nullopt;
    return fs::path(std::move(*file));
}

fs::path temporanea() {
    const auto tmpdir = variabile("TMPDIR");
    return tmpdir && fs::path(*tmpdir).is_absolute() ? fs::path(*tmpdir) : fs::path("/tmp");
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
    fs::path radice = luoghi::radice(stato);
    auto cartella = registro::cartella_per(radice, serie);
    if (!cartella) return fail(std::move(cartella).error());
    return snapshot::Libreria(std::move(radice), std::move(*cartella));
}

} // namespace tessaril::luoghi
