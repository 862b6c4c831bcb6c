#pragma once
// Valid program records for tests: deterministic sound bytes from a seed, made through the real parser.

#include "tessaril-core/le.h"
#include "tessaril-core/program.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tessaril::test {

// The raw 1276 bytes of a valid record: the sound is a function of `seed` alone.
inline program::Bytes programma_grezzo(std::uint32_t seed, std::uint32_t save_counter = 1) {
    program::Bytes bytes(program::FORMAT_SIZE);
    std::uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    le::write<std::uint32_t>(bytes, program::FORMAT_WORD_AT, program::FORMAT_WORD);
    bytes[program::VOICING_AT] = static_cast<std::uint8_t>(seed % 4);
    bytes[program::ARP1_AT] = static_cast<std::uint8_t>(seed & 1);
    bytes[program::ARP2_AT] = static_cast<std::uint8_t>((seed >> 1) & 1);
    for (std::size_t i = 0; i < program::NAME_SIZE + program::TAGS_SIZE; ++i)
        bytes[program::NAME_AT + i] = 0;
    le::write<std::uint32_t>(bytes, program::SAVE_COUNTER_AT, save_counter);
    le::write<std::uint32_t>(bytes, program::SAVE_COUNTER_AGAIN_AT, save_counter);
    return bytes;
}

// A program named `name` (empty: an unnamed program) whose sound depends only on `seed`.
inline program::Program programma(std::string_view name, std::uint32_t seed, std::uint32_t save_counter = 1,
                                  std::uint64_t tags = 0) {
    auto parsed = program::parse(programma_grezzo(seed, save_counter));
    if (!parsed) throw std::logic_error("test program does not parse: " + program::to_string(parsed.error()));
    program::Program p = std::move(*parsed);
    if (auto named = p.set_name(name); !named)
        throw std::invalid_argument("test program name: " + named.error());
    p.set_tags(tags);
    return p;
}

} // namespace tessaril::test
