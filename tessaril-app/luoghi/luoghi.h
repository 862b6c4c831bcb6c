#pragma once
// Where things live on disk: the library root and its old location, the unit's library, the page's own
// data, the programs folder setting and the running program. The environment is read here and nowhere
// else in the application.

#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"
#include "tessaril-library/snapshot.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::luoghi {

// The home folder, in full: HOME when it is an absolute path, else USERPROFILE when it is one, else the
// user's entry in the password database. Only when none of them gives one, the working directory ".".
std::filesystem::path casa();

// "Kelv/Tessaril Librarian" in the user's data folder: XDG_DATA_HOME when it is an absolute path, else
// ".local/share" in the home folder. Computing it creates nothing.
std::filesystem::path libreria_predefinita();

// Where earlier versions kept the library: "Music/Tessaril" in the home folder.
std::filesystem::path libreria_vecchia();

// The page's local storage and cache, beside the library root so they outlive every run.
std::filesystem::path dati_pagina();

// The file that keeps the user's programs folder, in the default library root.
inline constexpr std::string_view FILE_IMPOSTAZIONI = "impostazioni.txt";
std::filesystem::path impostazioni();

// Where each export that is being built records the folder it is built in, beside the default library
// root (never among its units), so that the next start can clear away what one killed part-way left there.
std::filesystem::path esportazioni_in_corso();

// The folder the running program lies in.
std::filesystem::path cartella_del_programma();

// The certificate authorities that replace the system's trust store for HTTPS (TESSARIL_CA_FILE), when
// set and not empty.
std::optional<std::filesystem::path> file_ca();

// The folder for short-lived private files: TMPDIR when it is an absolute path, else "/tmp".
std::filesystem::path temporanea();

// The firmware catalogue's address from TESSARIL_CATALOGO_FIRMWARE, unchanged, whenever it is set and
// valid text, even empty.
std::optional<std::string> catalogo_firmware();

// An address that replaces a built-in catalogue address, used as it is whenever set (even empty): the
// pack catalogue's (TESSARIL_CATALOGO_PACK) and the archive address catalogue's
// (TESSARIL_CATALOGO_ARCHIVIO).
std::optional<std::string> catalogo_pacchi();
std::optional<std::string> catalogo_archivio();

// The address that replaces the program's own update endpoint (TESSARIL_AGGIORNAMENTI), used as it is
// whenever set (even empty).
std::optional<std::string> indirizzo_aggiornamenti();

// The archive destination as the environment gives it: TESSARIL_ARCHIVE_URL, TESSARIL_ARCHIVE_KEY
// and TESSARIL_ARCHIVE_CLASS, each none when unset. The key is a secret: it goes nowhere but the header
// that carries it.
struct ArchivioAmbiente {
    std::optional<std::string> url;
    std::optional<std::string> chiave;
    std::optional<std::string> classe;
};
ArchivioAmbiente archivio();

// The library root: the state's override when it holds one, else the default library root.
std::filesystem::path radice(stato::Stato& stato);

// The library of the current unit, under the library root. Fails while no USB serial is known, or
// when the unit's folder name is not safe to use. Touches no file but the unit registry.
Result<snapshot::Libreria, std::string> libreria(stato::Stato& stato);

} // namespace tessaril::luoghi
