/*
 * Checks valida, which walks a firmware file record by record and returns either a summary of the
 * image or the first reason to refuse it. Malformed files are compared both by error value and by
 * the full message. Accepted files are compared by their record list, totals and address range.
 * The support helpers build the input, so a record can declare a length that differs from the data
 * it carries.
 */
#include "tessaril-core/firmware.h"

#include "tests/support/immagini_firmware.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tessaril::firmware {
namespace {

using test::immagini::Bytes;
using test::immagini::file;
using test::immagini::record;

// One refused file with the structured error and its text; both are compared, so a change of
// wording or of the numbers in it shows up here.
struct Refused {
    const char* what;
    Bytes bytes;
    FirmwareError error;
    std::string text;
};

// Overlaps are looked for in address order but reported by position in the file, lower address
// first. With records at 0x08030000, 0x08020010 and 0x08020000 the pair is therefore 2 and 1. When
// two pairs collide, the one at the lower addresses is named. Records at the same address keep
// their file order.
TEST(FirmwareValida, RefusesMalformedFilesWithTheirReason) {
    // A record has a 9-byte head, and a head cut short is reported before its command is looked
    // at. For missing data the counts leave the head out, hence 64 needed and 40 there. The
    // window's end is exclusive at 0x08080000, so 33 bytes at 0x0807FFE0 end one byte too far. At
    // 0xFFFFFFF0 a 32-byte record would end at 0x10 in 32-bit arithmetic, and must still be
    // refused. An empty record is also refused when it starts below the window.
    const std::vector<Refused> cases = {
        {"empty", {}, Empty{}, "the file is empty"},
        {"8 bytes", Bytes(8, 1), Truncated{0, 9, 8},
         "the file ends halfway through record 0: 9 bytes are needed, 8 are there"},
        {"head cut after a good record", file({record(0x08020000, 32), Bytes{1, 0, 0}}), Truncated{1, 9, 3},
         "the file ends halfway through record 1: 9 bytes are needed, 3 are there"},
        {"short head with an unknown command is still short", Bytes{2, 0, 0, 0, 0}, Truncated{0, 9, 5},
         "the file ends halfway through record 0: 9 bytes are needed, 5 are there"},
        {"data past the end", record(0x08020000, 64, 1, 40), Truncated{0, 64, 40},
         "the file ends halfway through record 0: 64 bytes are needed, 40 are there"},
        {"huge declared length", record(0x08020000, 0xFFFFFFFF, 1, 3), Truncated{0, 0xFFFFFFFF, 3},
         "the file ends halfway through record 0: 4294967295 bytes are needed, 3 are there"},
        {"command 2", file({record(0x08020000, 32), record(0x08020020, 32, 2)}), UnknownCommand{2, 1},
         "record 1 has command 2, which we do not know: this file is not a valid update for this instrument"},
        {"command 0", record(0x08020000, 32, 0), UnknownCommand{0, 0},
         "record 0 has command 0, which we do not know: this file is not a valid update for this instrument"},
        {"starts below the window", record(0x0801FFF0, 16), OutOfWindow{0x0801FFF0, 16, 0},
         "record 0 writes 16 bytes at 0x0801FFF0, outside the 0x08020000-0x0807FFFF window. Below it lives "
         "the "
         "code that receives the update"},
        {"starts below the window, empty", record(0x0801FFF0, 0), OutOfWindow{0x0801FFF0, 0, 0},
         "record 0 writes 0 bytes at 0x0801FFF0, outside the 0x08020000-0x0807FFFF window. Below it lives "
         "the "
         "code that receives the update"},
        {"ends one past the window", file({record(0x08020000, 4), record(0x0807FFE0, 33)}),
         OutOfWindow{0x0807FFE0, 33, 1},
         "record 1 writes 33 bytes at 0x0807FFE0, outside the 0x08020000-0x0807FFFF window. Below it lives "
         "the "
         "code that receives the update"},
        {"address that would wrap", record(0xFFFFFFF0, 32), OutOfWindow{0xFFFFFFF0, 32, 0},
         "record 0 writes 32 bytes at 0xFFFFFFF0, outside the 0x08020000-0x0807FFFF window. Below it lives "
         "the "
         "code that receives the update"},
        {"second starts inside the first", file({record(0x08020000, 64), record(0x08020020, 32)}),
         Overlap{0, 1}, "records 0 and 1 overlap"},
        {"lower address named first whatever the file order",
         file({record(0x08030000, 32), record(0x08020010, 32), record(0x08020000, 32)}), Overlap{2, 1},
         "records 2 and 1 overlap"},
        {"same address", file({record(0x08020000, 32), record(0x08020000, 32)}), Overlap{0, 1},
         "records 0 and 1 overlap"},
        {"first pair in address order",
         file({record(0x08040000, 64), record(0x08040010, 8), record(0x08020000, 64), record(0x08020010, 8)}),
         Overlap{2, 3}, "records 2 and 3 overlap"},
        {"empty record inside another", file({record(0x08020000, 64), record(0x08020010, 0)}), Overlap{0, 1},
         "records 0 and 1 overlap"},
        {"empty record at the start of a later one", file({record(0x08020000, 64), record(0x08020000, 0)}),
         Overlap{0, 1}, "records 0 and 1 overlap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = valida(c.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(to_string(r.error()), c.text);
    }
}

TEST(FirmwareValida, SummarisesAValidFile) {
    auto one = valida(record(0x08020000, 32));
    ASSERT_TRUE(one) << to_string(one.error());
    // The first number is where the data begins in the file, just after the 9-byte head.
    EXPECT_EQ(one->record, (std::vector<Record>{{9, 0x08020000, 32, 1}}));
    EXPECT_TRUE(one->non_multipli.empty());
    EXPECT_EQ(one->totale, 32u);
    EXPECT_EQ(one->fine, 0x08020020u);
    EXPECT_EQ(one->blocchi, 1u);
    EXPECT_EQ(one->inizio, 0x08020000u);

    // Out of address order, touching, an odd length, an empty record and one ending at the window's end.
    const Bytes bytes = file({record(0x08030000, 33), record(0x0807FFC0, 64), record(0x08020000, 0x10000),
                              record(0x08050000, 0), record(0x08030021, 1)});
    auto img = valida(bytes);
    ASSERT_TRUE(img) << to_string(img.error());
    ASSERT_EQ(img->record.size(), 5u);
    EXPECT_EQ(img->record[0], (Record{9, 0x08030000, 33, 1}));
    EXPECT_EQ(img->record[1], (Record{9 + 33 + 9, 0x0807FFC0, 64, 1}));
    // The last record carries a single data byte, so its data starts at the last byte of the file.
    EXPECT_EQ(img->record[4].posizione, bytes.size() - 1);
    // These are indices into the record list, here the records of 33 and 1 bytes; the empty record
    // is not listed.
    EXPECT_EQ(img->non_multipli, (std::vector<std::size_t>{0, 4}));
    EXPECT_EQ(img->totale, 33u + 64 + 0x10000 + 0 + 1);
    // The highest end address, one past the last byte written: 0x0807FFC0 + 64. It comes from
    // record 1, so it does not depend on file order.
    EXPECT_EQ(img->fine, 0x08080000u);
    // Blocks are 32 bytes and each record is rounded up by itself: 33 bytes take 2, 64 take 2,
    // 0x10000 take 0x800, none take 0 and 1 takes 1.
    EXPECT_EQ(img->blocchi, 2u + 2 + 0x800 + 0 + 1);
    EXPECT_EQ(img->inizio, 0x08020000u);
}

// An empty record may sit on the exclusive end of the window, where a record with data would be
// refused. Order matters when an empty record shares an address with a full one: placed first in
// the file it is accepted, placed second it counts as an overlap.
TEST(FirmwareValida, EmptyRecordsCountNoBlock) {
    auto img = valida(record(0x08080000, 0)); // at the very end of the window: writes nothing there
    ASSERT_TRUE(img) << to_string(img.error());
    EXPECT_EQ(img->blocchi, 0u);
    EXPECT_EQ(img->totale, 0u);
    EXPECT_TRUE(img->non_multipli.empty());

    // An empty record sharing the start of a later non-empty one sorts first and touches nothing.
    EXPECT_TRUE(valida(file({record(0x08020000, 0), record(0x08020000, 64)})));
}

} // namespace
} // namespace tessaril::firmware
