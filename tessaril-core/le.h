#pragma once
// Little-endian reads and writes at a byte offset: the instrument's records and update files store every
// number this way. Callers check the bounds first.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessaril::le {

template <class T> T read(std::span<const std::uint8_t> bytes, std::size_t at) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(bytes[at + i]) << (8 * i);
    return value;
}

template <class T> void write(std::span<std::uint8_t> bytes, std::size_t at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace tessaril::le
