#pragma once
// The unit's library and what brings it up to date at start-up. Every command that reads or writes a
// unit's library gets its handle from `libreria`; only the start-up steps and the About sheet use the
// default library root directly.

#include "tessaril-core/result.h"
#include "tessaril-library/snapshot.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tessaril::comandi {
class Stato;
}
namespace tessaril::migrazione {
struct Resoconto;
}

namespace tessaril::scrittura {

// ---- Where the library is

// HOME, else USERPROFILE, else the working directory ".".
std::filesystem::path casa();

// "Kelv/Tessaril Librarian" in the user's data folder: XDG_DATA_HOME, else ".local/share" in the home
// folder. Computing it creates nothing.
std::filesystem::path libreria_predefinita();

// Where earlier versions kept the library: "Music/Tessaril" in the home folder.
std::filesystem::path libreria_vecchia();

// The library of the current unit, under the library root. Fails while no USB serial is known, or
// when the unit's folder name is not safe to use. Touches no file but the unit registry.
Result<snapshot::Libreria, std::string> libreria(comandi::Stato& stato);

// ---- Start-up steps
// Run once per start, in this order, on the default library root and before the state exists. Each
// answers its note for the user, or nothing; none prints.

// Moves the library from its old location, by one rename, when nothing is at the default root yet.
std::optional<std::string> migra_libreria();

// Converts the library to the current format: its report, nothing when there was nothing to do, or
// the error that must stop the start.
Result<std::optional<std::string>, std::string> migra_impronte();

// The report of a format conversion, for the user.
std::string resoconto(const migrazione::Resoconto& resoconto);

// Makes the Set List entries of every unit name sounds rather than program contents.
std::optional<std::string> migra_voci_liste();

} // namespace tessaril::scrittura
