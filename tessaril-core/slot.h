#pragma once
// Slot numbers of the instrument's program memory, and the slot map every layer keys programs by.

#include "tessaril-core/program.h"
#include "tessaril-core/result.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace tessaril::slot {

using Slot = std::uint16_t;
inline constexpr Slot LAST = 499;
inline constexpr std::size_t COUNT = 500;

// Three digits with leading zeros: 7 -> "007".
std::string show(Slot slot);

struct SlotOutOfRange {
    std::uint32_t value;
    std::uint16_t last = LAST;
    bool operator==(const SlotOutOfRange&) const = default;
};

std::string to_string(const SlotOutOfRange& error);

// The range check callers make before treating a number as a slot.
Result<Slot, SlotOutOfRange> check(std::uint32_t value);

} // namespace tessaril::slot

namespace tessaril {
using SlotMap = std::map<slot::Slot, program::Program>;
}
