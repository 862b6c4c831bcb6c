/*
 * Compares two slot maps and lists what has to be written. A first pass covers the slots of the
 * current map, a second adds those found only in the wanted one, and a sort merges both by slot.
 * The list of writes and the time estimate both rest on Voce::cambia being non-null.
 */
#include "tessaril-core/piano.h"

#include <algorithm>

namespace tessaril::piano {

Result<Piano, slot::SlotOutOfRange> Piano::nuovo(const SlotMap& attuale, const SlotMap& voluto,
                                                 const std::set<slot::Slot>& in_dubbio) {
    Piano piano;
    piano.voci_.reserve(std::max(attuale.size(), voluto.size()));

    for (const auto& [numero, prima] : attuale) {
        if (auto s = slot::check(numero); !s) return fail(s.error());
        // Starts as a slot only the current map has; the state is replaced when the wanted map has
        // it too.
        Voce v{prima.name(), {}, numero, false, SoloAttuale{}};
        if (const auto dopo = voluto.find(numero); dopo != voluto.end()) {
            v.nome_nuovo = dopo->second.name();
            const program::Diff d = prima.diff(dopo->second);
            if (d.any() || in_dubbio.contains(numero)) {
                // What a slot in doubt holds may differ in every part.
                v.stato = Cambia{d.any() ? d : program::Diff{true, true, true}};
                // Set only when the program being replaced has a name, so writing over a nameless
                // one is not flagged.
                v.sovrascrive = !v.nome_attuale.empty();
            } else {
                v.stato = Uguale{};
            }
        } else {
            v.nome_nuovo = v.nome_attuale;
        }
        piano.voci_.push_back(std::move(v));
    }

    for (const auto& [numero, dopo] : voluto) {
        // Slots in both maps already have their entry from the first pass.
        if (attuale.contains(numero)) continue;
        if (auto s = slot::check(numero); !s) return fail(s.error());
        piano.voci_.push_back(Voce{{}, dopo.name(), numero, false, Cambia{{true, true, true}}});
    }

    std::stable_sort(piano.voci_.begin(), piano.voci_.end(),
                     [](const Voce& a, const Voce& b) { return a.slot < b.slot; });
    return piano;
}

std::vector<Voce> Piano::da_scrivere() const {
    std::vector<Voce> out;
    std::copy_if(voci_.begin(), voci_.end(), std::back_inserter(out),
                 [](const Voce& v) { return v.cambia(); });
    return out;
}

double Piano::secondi_stimati() const {
    // Counts the slots to write, so 10 of them give 1.55 seconds.
    const auto n = std::count_if(voci_.begin(), voci_.end(), [](const Voce& v) { return v.cambia(); });
    return SECONDI_PER_SLOT * static_cast<double>(n);
}

} // namespace tessaril::piano
