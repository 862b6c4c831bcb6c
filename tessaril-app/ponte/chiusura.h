#pragma once
// Quitting without losing work. A request to quit (the Quit item, the window's close button) ends the
// program at once when nothing would be lost; otherwise the shell asks the page, which asks the user and
// ends the program through the command `esci`. A page that never takes a request up (not loaded yet, or
// not answering) cannot keep the window open: the next request ends the program.

#include "tessaril-app/stato/applicazione.h"
#include "tessaril-app/stato/eventi.h"
#include "tessaril-app/stato/stato.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace tessaril::chiusura {

// The id the page hears with the event "menu" when a request to quit needs its question.
inline constexpr const char* ID_ESCI = "esci";

// What quitting now would lose: changes to the programs not written yet, and whether a write is under way;
// with them, the numbers of the Set Lists changed here and not written, which the library keeps.
struct Sospeso {
    std::size_t da_scrivere = 0;
    bool in_scrittura = false;
    std::vector<std::uint8_t> liste;

    bool operator==(const Sospeso&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Sospeso& sospeso);

// None when quitting now would lose nothing.
std::optional<Sospeso> in_sospeso(stato::Stato& stato);

// The requests to quit and the page's taking them up.
class Chiusura {
  public:
    // A request to quit: true when the program may end now, because nothing would be lost or because the
    // page never took up the last request. Otherwise the page is asked, and the answer is false.
    bool chiedi(stato::Stato& stato, eventi::Eventi& eventi);
    // The page has taken the request up and asks the user: a later request asks it again.
    void sentita();

  private:
    std::mutex lock_;
    bool in_attesa_ = false;
};

// The page's answer to a request to quit. Without `forza` it ends the program only when nothing would be
// lost, and otherwise answers what would be, for the page's question; with `forza` it ends the program.
// A write under way is cut short then: its journal tells the next write which slots are in doubt.
std::optional<Sospeso> esci(stato::Stato& stato, applicazione::App& app, Chiusura& chiusura, bool forza);

} // namespace tessaril::chiusura
