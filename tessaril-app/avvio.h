#pragma once
// The parts of the start-up that do not need the window: the three start-up migrations with their
// texts on standard error, the check of the shell's settings, and the text of a start that failed.

#include "tessaril-app/configurazione.h"
#include "tessaril-core/result.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tessaril::avvio {

struct Migrazioni {
    // The library's old location moved in: an optional note.
    std::function<std::optional<std::string>()> libreria;
    // The library format brought up to date: a report, nothing, or an error text.
    std::function<Result<std::optional<std::string>, std::string>()> impronte;
    // Set List entries of the older form brought up to date: an optional note.
    std::function<std::optional<std::string>()> voci_liste;
};

// Runs the migrations in order and writes what they report. False when the library format could not be
// brought up to date: its text is written and the program must end at once with status 1.
bool migra(const Migrazioni& migrazioni, std::ostream& err);

// The shell's services refuse settings they cannot work with, before anything starts.
Result<void, std::string> controlla(const configurazione::Configurazione& configurazione);

// Written to standard error when the shell could not start; the program then ends with status 1.
std::string non_parte(std::string_view errore);

} // namespace tessaril::avvio
