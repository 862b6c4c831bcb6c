/*
 * Checks how a count of seconds since 1970 in UTC is turned into three texts, for file names,
 * manifests and readers, and how the current time is obtained. A Fermo object stops the clock that
 * adesso reads for as long as it lives, and such objects can be nested.
 */
#include "tessaril-library/orologio.h"

#include <chrono>
#include <gtest/gtest.h>
#include <limits>

namespace tessaril::orologio {
namespace {

struct Caso {
    Istante t;
    const char* file;
    const char* iso;
    const char* user;
};

TEST(Orologio, Texts) {
    // Negative times must round down: -1 is the last second of 31 December 1969, not a negative
    // second of 1 January. The year is padded to four characters, sign included, so the year
    // before 0 reads -001, while years above 9999 simply grow longer.
    const Caso casi[] = {
        {0, "1970-01-01_00-00-00", "1970-01-01T00:00:00.000Z", "01-01-1970 00:00"},
        {-1, "1969-12-31_23-59-59", "1969-12-31T23:59:59.000Z", "31-12-1969 23:59"},
        {1700000000, "2023-11-14_22-13-20", "2023-11-14T22:13:20.000Z", "14-11-2023 22:13"},
        {951782400, "2000-02-29_00-00-00", "2000-02-29T00:00:00.000Z", "29-02-2000 00:00"},
        {951868800, "2000-03-01_00-00-00", "2000-03-01T00:00:00.000Z", "01-03-2000 00:00"},
        {4102444800, "2100-01-01_00-00-00", "2100-01-01T00:00:00.000Z", "01-01-2100 00:00"},
        {4107542400, "2100-03-01_00-00-00", "2100-03-01T00:00:00.000Z", "01-03-2100 00:00"}, // after 28 Feb
        {253402300799, "9999-12-31_23-59-59", "9999-12-31T23:59:59.000Z", "31-12-9999 23:59"},
        {253402300800, "10000-01-01_00-00-00", "10000-01-01T00:00:00.000Z", "01-01-10000 00:00"},
        {-62135596800, "0001-01-01_00-00-00", "0001-01-01T00:00:00.000Z", "01-01-0001 00:00"},
        {-62167219200, "0000-01-01_00-00-00", "0000-01-01T00:00:00.000Z", "01-01-0000 00:00"},
        {-62198755200, "-001-01-01_00-00-00", "-001-01-01T00:00:00.000Z", "01-01--001 00:00"},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(per_nome_file(c.t), c.file);
        EXPECT_EQ(iso8601(c.t), c.iso);
        EXPECT_EQ(leggibile(c.t), c.user);
    }
}

TEST(Orologio, ExtremesStayInRange) {
    for (Istante t : {std::numeric_limits<Istante>::min(), std::numeric_limits<Istante>::max()}) {
        // The last underscore plus the eight characters of HH-MM-SS make 9. The search runs from
        // the end, so the length of the year does not matter.
        const std::string text = per_nome_file(t);
        // Month to second keep their two digits whatever the year.
        EXPECT_EQ(text.size() - text.rfind('_'), 9u) << text;
    }
    EXPECT_EQ(per_nome_file(std::numeric_limits<Istante>::max()), "292277026596-12-04_15-30-07");
}

TEST(Orologio, AdessoIsTheSystemClockOrTheStoppedOne) {
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const Istante now = adesso();
    EXPECT_GE(now, before);
    // The five seconds allow for a slow machine between the two readings of the clock.
    EXPECT_LE(now, before + 5);
    {
        Fermo stopped(1700000000);
        EXPECT_EQ(adesso(), 1700000000);
        {
            Fermo inner(42);
            EXPECT_EQ(adesso(), 42);
        }
        // When the inner object goes, the outer stopped time returns, not the system clock.
        EXPECT_EQ(adesso(), 1700000000);
    }
    EXPECT_GE(adesso(), now);
}

} // namespace
} // namespace tessaril::orologio
