#pragma once
// The parts of the start-up that do not need the window: the three start-up migrations and their
// texts on standard error, the clearing of what killed runs left, the check of the shell's settings, and
// the text of a start that failed.

#include "tessaril-app/avvio/configurazione.h"
#include "tessaril-core/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::migrazione {
struct Resoconto;
}

namespace tessaril::avvio {

// ---- The migrations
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

// What runs killed part-way left behind, when the process they were made for no longer runs: the
// temporary files of writes in every folder of the library that is written to (the root; each unit's
// folder, its "snapshots", "snapshots-interrotti", "giornali", "curve", "firmware", "setlists" and
// "objects" folders and every folder inside "objects"), the Set List tool's work files and the marked
// staging folders beside the root. In each folder of `accanto`, folders beside the library that the user
// fills or that hold the installed program ("Imports", "Exports", "Packs"), only what
// `atomic::remove_abandoned_in_user_folder` takes. Nothing else is removed, no link is followed, and no
// folder is made.
void sgombera_avanzi(const std::filesystem::path& radice, const std::vector<std::filesystem::path>& accanto);

// ---- Running them

struct Migrazioni {
    // The library's old location moved in: an optional note.
    std::function<std::optional<std::string>()> libreria;
    // The library format brought up to date: a report, nothing, or an error text.
    std::function<Result<std::optional<std::string>, std::string>()> impronte;
    // Set List entries of the older form brought up to date: an optional note.
    std::function<std::optional<std::string>()> voci_liste;
    // Then, when given, what runs that ended part-way left behind is cleared away.
    std::function<void()> avanzi;
};

// Runs the migrations in order and writes what they report, then clears the leftovers. False when the
// library format could not be brought up to date: its text is written and the program must end at once
// with status 1.
bool migra(const Migrazioni& migrazioni, std::ostream& err);

// The shell's services refuse settings they cannot work with, before anything starts.
Result<void, std::string> controlla(const configurazione::Configurazione& configurazione);

// Written to standard error when the shell could not start; the program then ends with status 1.
std::string non_parte(std::string_view errore);

} // namespace tessaril::avvio
