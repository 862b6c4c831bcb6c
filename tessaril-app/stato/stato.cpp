#include "tessaril-app/stato/stato.h"

#include <cassert>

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

std::optional<program::Program> Stato::voglio(const SlotMap& cache, const SlotMap& target, slot::Slot slot) {
    if (auto voluto = target.find(slot); voluto != target.end()) return voluto->second;
    if (auto letto = cache.find(slot); letto != cache.end()) return letto->second;
    return std::nullopt;
}

} // namespace tessaril::stato
