#pragma once
// The undo and redo history of the wanted contents. Nothing here locks: callers hold the target map.

#include "tessaril-core/program.h"
#include "tessaril-core/slot.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::modifiche {

// One undoable step: its one-line description and the entries the target map had, before the step, in
// the slots it touched (none: the slot was absent).
struct Passo {
    std::string descrizione;
    std::vector<std::pair<slot::Slot, std::optional<program::Program>>> contenuti;

    bool operator==(const Passo&) const = default;
};

// Puts the step's saved entries into the map and answers the step that would put back what they
// replaced: undo and redo are the same exchange, run in opposite directions.
Passo scambia(SlotMap& target, Passo passo);

// The undo and redo history of the target map.
class Modifiche {
  public:
    static constexpr std::size_t MASSIMO = 60;

    // Saves the target map's entries of `slot` (in that order) before a change; forgets what could be
    // redone, and the oldest step once there are more than MASSIMO.
    void registra(const SlotMap& target, std::string descrizione, const std::vector<slot::Slot>& slot);
    // Undoes the newest step and answers its description; none when there is nothing to undo.
    std::optional<std::string> annulla(SlotMap& target);
    // Redoes the step undone last and answers its description; none when there is nothing to redo.
    std::optional<std::string> rifai(SlotMap& target);
    void svuota();

    // What Undo and Redo would do now, for the Edit menu.
    std::optional<std::string> prossimo_annulla() const;
    std::optional<std::string> prossimo_rifai() const;

    bool operator==(const Modifiche&) const = default;

  private:
    std::deque<Passo> annulla_; // oldest first
    std::vector<Passo> rifai_;  // the step undone last is last
};

} // namespace tessaril::modifiche
