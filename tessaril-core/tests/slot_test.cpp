/*
 * Checks how slot numbers are shown and that the range check stops at 499, keeping the refused
 * value in the error.
 */
#include "tessaril-core/slot.h"

#include <gtest/gtest.h>

namespace tessaril::slot {
namespace {

TEST(Slot, ShownWithThreeDigits) {
    EXPECT_EQ(show(0), "000");
    EXPECT_EQ(show(7), "007");
    EXPECT_EQ(show(42), "042");
    EXPECT_EQ(show(LAST), "499");
}

TEST(Slot, RangeCheckRefusesBeyondTheMemory) {
    EXPECT_EQ(*check(0), 0);
    EXPECT_EQ(*check(499), 499);
    // 65536 would become 0 if it were cut to 16 bits before the comparison, so the check has to
    // see the full 32-bit value.
    for (std::uint32_t value : {500u, 65535u, 65536u, 0xFFFFFFFFu}) {
        auto r = check(value);
        ASSERT_FALSE(r) << value;
        EXPECT_EQ(r.error(), (SlotOutOfRange{value, 499}));
    }
    EXPECT_EQ(to_string(check(500).error()),
              "slot 500 oltre la memoria fisica dello strumento (massimo 499)");
    EXPECT_EQ(to_string(SlotOutOfRange{70000}),
              "slot 70000 oltre la memoria fisica dello strumento (massimo 499)");
}

} // namespace
} // namespace tessaril::slot
