#pragma once
// Firmware update files made for a test: records of a command byte, a little-endian address and length,
// and their data, laid out as the tests need them, valid or not.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tessaril::test::immagini {

using Bytes = std::vector<std::uint8_t>;

// One record: its head and `length` data bytes of `fill` (fewer when `data` says so, to cut a file short).
inline Bytes record(std::uint32_t address, std::uint32_t length, std::uint8_t command = 1, long data = -1,
                    std::uint8_t fill = 0xA5) {
    Bytes b{command};
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    b.resize(b.size() + (data < 0 ? length : static_cast<std::size_t>(data)), fill);
    return b;
}

inline Bytes file(std::initializer_list<Bytes> records) {
    Bytes out;
    for (const auto& r : records)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// A valid file of `records` records of `length` bytes each, one after another from `start`, their data
// `fill`: inside the flash window as long as records x length fits between `start` and its end.
inline Bytes valid(std::size_t records, std::uint32_t length, std::uint8_t fill = 0xA5,
                   std::uint32_t start = 0x08020000) {
    Bytes out;
    for (std::size_t i = 0; i < records; ++i) {
        const auto r = record(start + static_cast<std::uint32_t>(i) * length, length, 1, -1, fill);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

} // namespace tessaril::test::immagini
