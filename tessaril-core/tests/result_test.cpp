/*
 * Checks two forms of Result that are easy to break: one whose value and error have the same type,
 * and one with no value at all.
 */
#include "tessaril-core/result.h"

#include <gtest/gtest.h>
#include <string>

namespace tessaril {
namespace {

// Only fail marks a string as the error; a string returned plainly is the value.
Result<std::string, std::string> pick(bool good) {
    if (good) return std::string("value");
    return fail(std::string("why"));
}

TEST(Result, SameTypeForValueAndErrorStaysUnambiguous) {
    auto good = pick(true);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, "value");
    auto bad = pick(false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "why");
    EXPECT_EQ(bad.value_or("fallback"), "fallback");
}

TEST(Result, VoidCarriesOnlyTheError) {
    Result<void, int> ok;
    EXPECT_TRUE(ok);
    Result<void, int> bad = fail(7);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), 7);
}

} // namespace
} // namespace tessaril
