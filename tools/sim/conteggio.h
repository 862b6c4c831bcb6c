#pragma once
// What the simulated instrument counts of the requests it receives (well-formed ones by kind, anything
// else as `other`), and the one line its control channel answers "counts" with: the simulator writes it,
// the tests' fixture reads it back.

#include <optional>
#include <string>
#include <string_view>

namespace tessaril::sim {

struct Conteggio {
    unsigned total = 0;
    unsigned load = 0;
    unsigned read = 0;
    unsigned write = 0;
    unsigned save = 0;
    unsigned calibration = 0;
    unsigned other = 0;

    bool operator==(const Conteggio&) const = default;
};

// "total=… load=… read=… write=… save=… calibration=… other=…"
inline std::string in_testo(const Conteggio& c) {
    return "total=" + std::to_string(c.total) + " load=" + std::to_string(c.load) +
           " read=" + std::to_string(c.read) + " write=" + std::to_string(c.write) +
           " save=" + std::to_string(c.save) + " calibration=" + std::to_string(c.calibration) +
           " other=" + std::to_string(c.other);
}

// The counts of such a line; none when a key is missing or its value is no number.
inline std::optional<Conteggio> da_testo(std::string_view testo) {
    const auto valore = [&](std::string_view chiave) -> std::optional<unsigned> {
        const auto at = testo.find(std::string(chiave) + "=");
        if (at == std::string_view::npos) return std::nullopt;
        unsigned n = 0;
        bool cifre = false;
        for (std::size_t i = at + chiave.size() + 1; i < testo.size() && testo[i] >= '0' && testo[i] <= '9';
             ++i) {
            n = n * 10 + static_cast<unsigned>(testo[i] - '0');
            cifre = true;
        }
        if (!cifre) return std::nullopt;
        return n;
    };
    Conteggio c;
    for (auto [chiave, campo] : {std::pair<std::string_view, unsigned*>{"total", &c.total},
                                 {"load", &c.load},
                                 {"read", &c.read},
                                 {"write", &c.write},
                                 {"save", &c.save},
                                 {"calibration", &c.calibration},
                                 {"other", &c.other}}) {
        const auto n = valore(chiave);
        if (!n) return std::nullopt;
        *campo = *n;
    }
    return c;
}

} // namespace tessaril::sim
