#pragma once
// Instrument contents for the editing tests: a full, realistic memory and a state loaded as after a read.

#include "tessaril-app/stato/stato.h"
#include "tests/support/programmi.h"

#include <array>
#include <cstdint>
#include <string>

namespace tessaril::test {

// 500 programs as an instrument holds them: mostly named, with tags and differing save counters, and
// the unnamed ones (slots 7, 57, 107, ... 457) free for insertions. The Default State sits at 000.
inline SlotMap strumento_pieno(std::uint32_t seme = 1) {
    static const std::array<const char*, 8> parole = {"Pad",   "Bass",  "Lead",  "Keys",
                                                      "Drone", "Pluck", "Brass", "Fx"};
    SlotMap mappa;
    for (unsigned s = 0; s < 500; ++s) {
        const std::uint32_t suono = seme * 1000 + s;
        std::string nome;
        if (s == 0)
            nome = "Default State";
        else if (s % 50 != 7)
            nome = std::string(parole[(s + seme) % parole.size()]) + " " + std::to_string(s);
        const std::uint64_t tag = (std::uint64_t{1} << (s % 30)) | (s % 3 == 0 ? std::uint64_t{1} << 17 : 0);
        mappa.insert_or_assign(static_cast<slot::Slot>(s), programma(nome, suono, 1 + s % 97, tag));
    }
    return mappa;
}

// The state right after reading `strumento`: both maps equal to it, the history empty.
inline void carica(stato::Stato& stato, const SlotMap& strumento) {
    *stato.cache() = strumento;
    *stato.target() = strumento;
    stato.modifiche()->svuota();
}

// Folder programs under the keys the commands name them by.
inline void apri_cartella(stato::Stato& stato, const SlotMap& programmi) {
    *stato.cartella() = programmi;
}

} // namespace tessaril::test
