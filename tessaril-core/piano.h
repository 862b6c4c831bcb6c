#pragma once
// The write plan: what writing one slot map (the wanted programs) over another (the programs as they are)
// involves, slot by slot, and how long it should take.

#include "tessaril-core/program.h"
#include "tessaril-core/result.h"
#include "tessaril-core/slot.h"

#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tessaril::piano {

// Seconds one slot write takes on the instrument.
inline constexpr double SECONDI_PER_SLOT = 0.155;

// The slot must be written; `diff` says which parts change.
struct Cambia {
    program::Diff diff;
    bool operator==(const Cambia&) const = default;
};
// Both maps hold the same program: nothing to write.
struct Uguale {
    bool operator==(const Uguale&) const = default;
};
// Only the first map has the slot: it keeps what it holds.
struct SoloAttuale {
    bool operator==(const SoloAttuale&) const = default;
};
using Stato = std::variant<Cambia, Uguale, SoloAttuale>;

struct Voce {
    std::string nome_attuale; // empty when only the second map has the slot
    std::string nome_nuovo;   // the current name again when only the first map has the slot
    slot::Slot slot;
    bool sovrascrive; // written over a program that has a name
    Stato stato;

    // The parts that change when the slot must be written; null otherwise.
    const program::Diff* cambia() const {
        const auto* c = std::get_if<Cambia>(&stato);
        return c ? &c->diff : nullptr;
    }
    bool operator==(const Voce&) const = default;
};

class Piano {
  public:
    // Fails, with no plan, when either map holds a slot beyond the memory. The slots of `in_dubbio`, whose
    // contents are not known for sure, are written even where both maps hold the same program.
    static Result<Piano, slot::SlotOutOfRange> nuovo(const SlotMap& attuale, const SlotMap& voluto,
                                                     const std::set<slot::Slot>& in_dubbio = {});

    // One entry per slot of either map, in ascending slot order.
    const std::vector<Voce>& voci() const { return voci_; }
    // The entries to write, in slot order.
    std::vector<Voce> da_scrivere() const;
    double secondi_stimati() const;

  private:
    std::vector<Voce> voci_;
};

} // namespace tessaril::piano
