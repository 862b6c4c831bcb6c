#pragma once
// The simulated tool's Set List file, 2000 bytes, in a layout of its own; the program relies only on the
// name slots:
//   0..3       "VSL1"
//   16n..16n+15 the name of list n (n = 1..9): ASCII, then zeros (none when it is 16 characters long)
//   160..1959  the entries: list n, entry e (0..99) as a u16 little-endian at 160 + ((n-1)·100 + e)·2
// A fresh file has no names, 7 in each list's entry 0 (which the program never changes, so a test sees
// it carried through) and 1, the unset entry, everywhere else.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaril::vorne_finta {

inline constexpr std::size_t DIMENSIONE = 2000;
inline constexpr std::size_t LISTE = 9;
inline constexpr std::size_t VOCI = 100;
inline constexpr std::size_t NOME = 16;
inline constexpr std::array<std::uint8_t, 4> FIRMA = {'V', 'S', 'L', '1'};

inline std::size_t posto_voce(std::size_t lista, std::size_t voce) {
    return 160 + ((lista - 1) * VOCI + voce) * 2;
}

inline std::uint16_t voce(const std::vector<std::uint8_t>& file, std::size_t lista, std::size_t n) {
    const std::size_t at = posto_voce(lista, n);
    return static_cast<std::uint16_t>(file[at] | (file[at + 1] << 8));
}

inline void metti_voce(std::vector<std::uint8_t>& file, std::size_t lista, std::size_t n, std::uint16_t v) {
    const std::size_t at = posto_voce(lista, n);
    file[at] = static_cast<std::uint8_t>(v & 0xFF);
    file[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The name up to its first zero byte.
inline std::string nome(const std::vector<std::uint8_t>& file, std::size_t lista) {
    std::string testo;
    for (std::size_t i = 0; i < NOME && file[NOME * lista + i] != 0; ++i)
        testo += static_cast<char>(file[NOME * lista + i]);
    return testo;
}

inline std::vector<std::uint8_t> file_nuovo() {
    std::vector<std::uint8_t> file(DIMENSIONE, 0);
    std::copy(FIRMA.begin(), FIRMA.end(), file.begin());
    for (std::size_t lista = 1; lista <= LISTE; ++lista)
        for (std::size_t n = 0; n < VOCI; ++n)
            metti_voce(file, lista, n, n == 0 ? 7 : 1);
    return file;
}

} // namespace tessaril::vorne_finta
