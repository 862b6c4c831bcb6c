/*
 * Turns slot numbers and their range error into text, and narrows an unchecked 32-bit number to a
 * Slot.
 */
#include "tessaril-core/slot.h"

#include <cstdio>

namespace tessaril::slot {

std::string show(Slot slot) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03u", static_cast<unsigned>(slot));
    return buf;
}

std::string to_string(const SlotOutOfRange& error) {
    return "slot " + std::to_string(error.value) + " oltre la memoria fisica dello strumento (massimo " +
           std::to_string(error.last) + ")";
}

Result<Slot, SlotOutOfRange> check(std::uint32_t value) {
    // The comparison precedes the narrowing cast, because 65536 cast first would become 0 and
    // pass.
    if (value > LAST) return fail(SlotOutOfRange{value});
    return static_cast<Slot>(value);
}

} // namespace tessaril::slot
