#pragma once
// JSON text nested as deep as a test asks, for the limit on how deep a call may nest.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaril::test {

// N levels of `apre`, a number, N of `chiude`: annidato(2, "[", "]") is "[[1]]".
inline std::string annidato(std::size_t livelli, std::string_view apre, std::string_view chiude) {
    std::string t;
    t.reserve(livelli * (apre.size() + chiude.size()) + 1);
    for (std::size_t i = 0; i < livelli; ++i)
        t += apre;
    t += "1";
    for (std::size_t i = 0; i < livelli; ++i)
        t += chiude;
    return t;
}

} // namespace tessaril::test
