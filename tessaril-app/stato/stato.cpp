#include "tessaril-app/stato/stato.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace tessaril::stato {

// ---- Lock order

namespace detail {

namespace {
// The ordered parts this thread holds, one bit per rank, and how many lone parts.
thread_local unsigned tenuti = 0;
thread_local unsigned soli = 0;
} // namespace

void prende(Rango rango) {
    if (rango == Rango::solo) {
        assert(tenuti == 0 && soli == 0 && "a lone part of the state is taken while holding another");
        ++soli;
        return;
    }
    const unsigned bit = 1u << static_cast<unsigned>(rango);
    assert(soli == 0 && (tenuti & ~(bit - 1)) == 0 && "parts of the state locked out of order");
    tenuti |= bit;
}

void lascia(Rango rango) {
    if (rango == Rango::solo)
        --soli;
    else
        tenuti &= ~(1u << static_cast<unsigned>(rango));
}

} // namespace detail

// ---- The port

namespace {

struct Porta {
    std::mutex lock;
    // The links of every state, which a run of the tool lets go of.
    std::mutex elenco_lock;
    std::vector<std::optional<device::Device>*> link;
};

// Never destroyed: a run abandoned at its deadline may still hold it while the program exits.
Porta& la_porta() {
    static auto* porta = new Porta;
    return *porta;
}

thread_local unsigned porta_al_tool = 0;

} // namespace

std::mutex& detail::porta() {
    return la_porta().lock;
}

Stato::Stato() {
    std::lock_guard elenco(la_porta().elenco_lock);
    la_porta().link.push_back(&device_.valore_);
}

Stato::~Stato() {
    std::lock_guard elenco(la_porta().elenco_lock);
    auto& link = la_porta().link;
    link.erase(std::remove(link.begin(), link.end(), &device_.valore_), link.end());
}

PortaAlTool::PortaAlTool(const std::function<void()>& se_attende) {
    if (porta_al_tool++ > 0) return;
    detail::prende(Rango::device);
    Porta& porta = la_porta();
    if (!porta.lock.try_lock()) {
        if (se_attende) se_attende();
        porta.lock.lock();
    }
    std::lock_guard elenco(porta.elenco_lock);
    for (auto* link : porta.link)
        link->reset();
}

PortaAlTool::~PortaAlTool() {
    if (--porta_al_tool > 0) return;
    la_porta().lock.unlock();
    detail::lascia(Rango::device);
}

std::optional<program::Program> Stato::voglio(const SlotMap& cache, const SlotMap& target, slot::Slot slot) {
    if (auto voluto = target.find(slot); voluto != target.end()) return voluto->second;
    if (auto letto = cache.find(slot); letto != cache.end()) return letto->second;
    return std::nullopt;
}

} // namespace tessaril::stato
