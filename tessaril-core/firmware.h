#pragma once
// Checks that a firmware update file is well formed for the instrument: records that each write a block
// of bytes inside the application flash window, none outside it and no two on the same bytes.

#include "tessaril-core/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tessaril::firmware {

// The application flash window, [WINDOW_START, WINDOW_END). Below it lives the code that receives updates.
inline constexpr std::uint32_t WINDOW_START = 0x08020000;
inline constexpr std::uint64_t WINDOW_END = 0x08080000;
inline constexpr std::uint8_t COMMAND_WRITE = 1;
inline constexpr std::size_t HEAD_SIZE = 9; // command, address, length
inline constexpr std::uint32_t BLOCK_SIZE = 32;

struct Record {
    std::size_t posizione; // of its data in the file
    std::uint32_t indirizzo;
    std::uint32_t lunghezza;
    std::uint8_t comando;
    bool operator==(const Record&) const = default;
};

// The summary of a valid file.
struct Immagine {
    std::vector<Record> record;            // in file order
    std::vector<std::size_t> non_multipli; // numbers of the records whose length is not a multiple of 32
    std::uint64_t totale;                  // bytes of data
    std::uint64_t fine;                    // highest address + length
    std::uint64_t blocchi;                 // 32-byte blocks, each record rounded up
    std::uint32_t inizio;                  // lowest address
};

struct Empty {
    bool operator==(const Empty&) const = default;
};
struct Truncated {
    std::size_t record;
    std::uint64_t needed;
    std::uint64_t there;
    bool operator==(const Truncated&) const = default;
};
struct UnknownCommand {
    std::uint8_t command;
    std::size_t record;
    bool operator==(const UnknownCommand&) const = default;
};
struct OutOfWindow {
    std::uint32_t address;
    std::uint32_t length;
    std::size_t record;
    bool operator==(const OutOfWindow&) const = default;
};
struct Overlap {
    std::size_t first; // the lower address
    std::size_t second;
    bool operator==(const Overlap&) const = default;
};
using FirmwareError = std::variant<Empty, Truncated, UnknownCommand, OutOfWindow, Overlap>;

std::string to_string(const FirmwareError& error);

// Reads only the bytes given; the first problem found is the answer.
Result<Immagine, FirmwareError> valida(std::span<const std::uint8_t> file);

} // namespace tessaril::firmware
