/*
 * Keeps undo and redo as two stacks of steps, each step holding what some slots of the target map
 * contained on the other side of a change. A step is recorded before the caller changes the map.
 * Undoing or redoing exchanges its contents with the map and moves it to the other stack, where it
 * is ready to run the opposite way.
 */
#include "tessaril-app/modello/modifiche.h"

#include <utility>

namespace tessaril::modifiche {

Passo scambia(SlotMap& target, Passo passo) {
    // Programs are exchanged in place where both sides hold one: no entry of the map is made anew.
    for (auto& [slot, salvato] : passo.contenuti) {
        const auto trovato = target.find(slot);
        if (trovato != target.end() && salvato) {
            std::swap(trovato->second, *salvato);
        } else if (trovato != target.end()) {
            salvato = std::move(trovato->second);
            target.erase(trovato);
        } else if (salvato) {
            target.emplace(slot, std::move(*salvato));
            // A moved-from optional still counts as holding a value, so without the reset the
            // returned step would claim that the slot had been occupied.
            salvato.reset();
        }
    }
    return passo;
}

void Modifiche::registra(const SlotMap& target, std::string descrizione,
                         const std::vector<slot::Slot>& slot) {
    Passo passo{std::move(descrizione), {}};
    passo.contenuti.reserve(slot.size());
    for (const slot::Slot s : slot) {
        // Copied once, straight into the step.
        auto& salvato = passo.contenuti.emplace_back(s, std::nullopt).second;
        if (const auto trovato = target.find(s); trovato != target.end()) salvato.emplace(trovato->second);
    }
    // The redo steps fit the map only as it was left by the last undo; after a new change they
    // would put back contents that no longer follow from it.
    rifai_.clear();
    annulla_.push_back(std::move(passo));
    // Each call adds one step, so dropping one is enough to stay at the limit.
    if (annulla_.size() > MASSIMO) annulla_.pop_front();
}

std::optional<std::string> Modifiche::annulla(SlotMap& target) {
    if (annulla_.empty()) return std::nullopt;
    Passo passo = scambia(target, std::move(annulla_.back()));
    annulla_.pop_back();
    rifai_.push_back(std::move(passo));
    return rifai_.back().descrizione;
}

std::optional<std::string> Modifiche::rifai(SlotMap& target) {
    if (rifai_.empty()) return std::nullopt;
    Passo passo = scambia(target, std::move(rifai_.back()));
    rifai_.pop_back();
    annulla_.push_back(std::move(passo));
    return annulla_.back().descrizione;
}

void Modifiche::svuota() {
    annulla_.clear();
    rifai_.clear();
}

std::optional<std::string> Modifiche::prossimo_annulla() const {
    if (annulla_.empty()) return std::nullopt;
    return annulla_.back().descrizione;
}

std::optional<std::string> Modifiche::prossimo_rifai() const {
    if (rifai_.empty()) return std::nullopt;
    return rifai_.back().descrizione;
}

} // namespace tessaril::modifiche
