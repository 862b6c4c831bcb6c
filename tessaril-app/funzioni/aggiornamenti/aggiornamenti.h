#pragma once
// The program's own updates, as the page asks for them: whether a newer version is offered, and
// installing it, which ends with the new version started in place of this one. Installing is refused
// while the program is writing to the instrument: replaced mid-write, the program would leave the
// instrument half written with nobody keeping the journal.

#include "tessaril-app/aggiornatore/manifesto.h"
#include "tessaril-app/stato/applicazione.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tessaril::aggiornamenti {

inline constexpr std::string_view IN_SCRITTURA =
    "something is being written to the instrument right now. Let it finish, then update.";
inline constexpr std::string_view NESSUNO = "there is no update to install";
inline constexpr std::string_view DA_BUILD =
    "this copy of Tessaril Librarian runs from its build folder, not from an installation, so it cannot "
    "replace itself. Install it first.";

// An offered update, as the page shows it.
struct Disponibile {
    std::string versione;
    std::string versione_attuale;
    std::optional<std::string> note;
    std::optional<std::string> pubblicato;
};
void to_json(nlohmann::ordered_json& json, const Disponibile& d);

// A publication date as the page shows it: "2026-10-07 9:05:00.0 +00:00:00" — the hour without its
// leading zero, the fraction without trailing zeros but at least one digit, the offset with seconds.
std::string pubblicato(const aggiornatore::Data& data);

// Command: the offered update, or none when the running version is current.
Result<std::optional<Disponibile>, std::string> controlla_aggiornamento(applicazione::App& app);

// Command: downloads, checks and installs the offered update, then starts it in place of this program.
// Answers only when that could not be done.
Result<void, std::string> installa_aggiornamento(stato::Stato& stato, applicazione::App& app);

} // namespace tessaril::aggiornamenti
