/*
 * Checks the Program record: parsing of its fixed 1276-byte format, the fields read and written at
 * fixed offsets, and the comparison that sorts differences into name, tags and sound. Most tests
 * build raw bytes, change a few at known offsets, parse them and look at the result through the
 * accessors. The offsets written as plain numbers pin the layout, so moving a field breaks these
 * tests even if the constants move with it.
 */
#include "tessaril-core/le.h"
#include "tessaril-core/program.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tessaril::program {
namespace {

using test::programma;
using test::programma_grezzo;

// Parses bytes that a test expects to be valid. The check is an EXPECT because the ASSERT macros
// can only be used in functions that return void.
Program parsed(const Bytes& bytes) {
    auto p = parse(bytes);
    EXPECT_TRUE(p) << to_string(p.error());
    return *p;
}

// Replaces only the format word of an otherwise good record, so a refusal can come from nothing
// else.
Bytes with_word(std::uint32_t word) {
    Bytes b = programma_grezzo(1);
    le::write<std::uint32_t>(b, FORMAT_WORD_AT, word);
    return b;
}

struct Refused {
    const char* what;
    Bytes bytes;
    ProgramError error;
    std::string text;
};

TEST(ProgramParse, RefusesEveryRecordThatIsNotTheKnownFormat) {
    // Size is judged before the format word: the 1275 and 1277 byte records are all zeros, yet the
    // error names their size. The version 0 word has its own error instead of falling under
    // unknown versions, and unknown words are shown as eight hex digits.
    const std::vector<Refused> cases = {
        {"empty",
         {},
         WrongSize{0},
         "a 0 byte Program: we do not know this format (the only one we know is 1276)"},
        {"one short", Bytes(1275, 0), WrongSize{1275},
         "a 1275 byte Program: we do not know this format (the only one we know is 1276)"},
        {"one long", Bytes(1277, 0), WrongSize{1277},
         "a 1277 byte Program: we do not know this format (the only one we know is 1276)"},
        {"zero word", with_word(0), UnknownVersion{0}, "unknown Program version: 0x00000000"},
        {"other word", with_word(0x12345678), UnknownVersion{0x12345678},
         "unknown Program version: 0x12345678"},
        {"high word", with_word(0xFFFFFFFE), UnknownVersion{0xFFFFFFFE},
         "unknown Program version: 0xFFFFFFFE"},
        {"word in the other byte order", with_word(VERSION_ZERO_WORD), VersionZero{},
         "a version 0 Program: a withdrawn format that was never released, so it does not come from an "
         "instrument. We do not convert it: it is refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = parse(c.bytes);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), c.error);
        EXPECT_EQ(to_string(p.error()), c.text);
    }
}

TEST(ProgramParse, KeepsTheBytesExactly) {
    const Bytes raw = programma_grezzo(42, 7);
    const Program p = parsed(raw);
    EXPECT_EQ(Bytes(p.bytes().begin(), p.bytes().end()), raw);
    // Bytes 4 to 7 are the format word; its first and last bytes are pinned here so that a change
    // of byte order is noticed.
    EXPECT_EQ(p.bytes()[4], 0x55);
    EXPECT_EQ(p.bytes()[7], 0xE7);
}

TEST(ProgramFields, SaveCounterIsWrittenTwiceAndReadFromTheStart) {
    Bytes raw = programma_grezzo(3, 0x01020304);
    // Makes the two copies disagree, to show that the one at the start is read and that parsing
    // accepts the mismatch.
    le::write<std::uint32_t>(raw, SAVE_COUNTER_AGAIN_AT, 99);
    Program p = parsed(raw);
    EXPECT_EQ(p.save_counter(), 0x01020304u);

    p.set_save_counter(0xA1B2C3D4);
    EXPECT_EQ(p.save_counter(), 0xA1B2C3D4u);
    EXPECT_EQ(le::read<std::uint32_t>(p.bytes(), 0), 0xA1B2C3D4u);
    // The second copy sits in the last four bytes, 1272 to 1275. Setting the counter replaces the
    // 99 there, so both copies agree again.
    EXPECT_EQ(le::read<std::uint32_t>(p.bytes(), 1272), 0xA1B2C3D4u);
    EXPECT_EQ(p.bytes()[0], 0xD4); // little-endian
}

TEST(ProgramFields, TagsLiveAtTheirOffsetLittleEndian) {
    Program p = programma("", 5);
    // Only the lowest and highest bits are set, so they land in the first and last of the eight
    // tag bytes: 0x01 at 1262 and 0x80 at 1269.
    p.set_tags(0x8000000000000001ull);
    EXPECT_EQ(p.tags(), 0x8000000000000001ull);
    EXPECT_EQ(p.bytes()[1262], 0x01);
    EXPECT_EQ(p.bytes()[1269], 0x80);
}

TEST(ProgramFields, NameReadsUpToTheFirstNulDecodedLossily) {
    struct Case {
        const char* what;
        std::string field; // written at the name offset, the rest of the 16 bytes left zero
        std::string name;
    };
    // Texts with a NUL inside need an explicit length, or the string would stop there. Each
    // invalid sequence reads as U+FFFD, the bytes EF BF BD: once for the lone FF and once for the
    // C3 that lacks its second byte. The literals are split before B because B is a hex digit and
    // would be taken into the escape.
    const std::vector<Case> cases = {
        {"unnamed", "", ""},
        {"short", "Pad", "Pad"},
        {"sixteen characters, no terminator", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {"garbage after the NUL", std::string("AB\0xyz", 6), "AB"},
        {"first byte zero hides the rest", std::string("\0Hidden", 7), ""},
        {"invalid UTF-8",
         "A\xFF"
         "B\xC3",
         "A\xEF\xBF\xBD"
         "B\xEF\xBF\xBD"},
        {"valid UTF-8 from elsewhere", "caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes raw = programma_grezzo(9);
        std::copy(c.field.begin(), c.field.end(), raw.begin() + NAME_AT);
        EXPECT_EQ(parsed(raw).name(), c.name);
    }
}

TEST(ProgramSetName, AcceptsPrintableAsciiUpToSixteenBytes) {
    Program p = programma("Old name", 1);
    ASSERT_TRUE(p.set_name("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(p.name(), "ABCDEFGHIJKLMNOP");
    // Sixteen characters fill the whole field, so readers must stop at its end and not rely on a
    // NUL.
    EXPECT_NE(p.bytes()[NAME_AT + 15], 0); // no terminator

    ASSERT_TRUE(p.set_name("Hi"));
    EXPECT_EQ(p.name(), "Hi");
    // A shorter name has to clear the rest of the field. Leftover letters would not show in
    // name(), but diff compares all sixteen bytes and would report a change.
    for (std::size_t i = 2; i < NAME_SIZE; ++i)
        EXPECT_EQ(p.bytes()[NAME_AT + i], 0) << i;

    // Both ends of the accepted range, space (0x20) and 0x7F.
    ASSERT_TRUE(p.set_name(" ~\x7F"));
    EXPECT_EQ(p.name(), " ~\x7F");

    ASSERT_TRUE(p.set_name(""));
    for (std::size_t i = 0; i < NAME_SIZE; ++i)
        EXPECT_EQ(p.bytes()[NAME_AT + i], 0) << i;
    EXPECT_EQ(p.name(), "");
}

TEST(ProgramSetName, RefusalsNameTheReasonAndLeaveTheNameAlone) {
    struct Case {
        const char* what;
        std::string text;
        std::string reason;
    };
    // Length is checked before characters, so a tab followed by sixteen letters is reported as 17
    // characters. The limit is 16 bytes but the message counts characters: nine two-byte letters
    // make 18 bytes and are refused as 9 characters. A control character is shown as an escape, an
    // accented letter as itself and an invalid byte as U+FFFD.
    const std::vector<Case> cases = {
        {"17 ASCII characters", "ABCDEFGHIJKLMNOPQ", "17 caratteri, il massimo e' 16"},
        {"length first, even with bad characters", "\tABCDEFGHIJKLMNOP", "17 caratteri, il massimo e' 16"},
        {"length counts characters, limit counts bytes",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9",
         "9 caratteri, il massimo e' 16"},
        {"tab", "A\tB", "carattere non ammesso: '\\t'"},
        {"carriage return", "\r", "carattere non ammesso: '\\r'"},
        {"line feed", "x\n", "carattere non ammesso: '\\n'"},
        {"NUL", std::string("a\0b", 3), "carattere non ammesso: '\\0'"},
        {"escape", "\x1B[0m", "carattere non ammesso: '\\u{1b}'"},
        {"C1 control", "\xC2\x85", "carattere non ammesso: '\\u{85}'"},
        {"accented letter", "Caf\xC3\xA9", "carattere non ammesso: '\xC3\xA9'"},
        {"invalid UTF-8", "A\xFF", "carattere non ammesso: '\xEF\xBF\xBD'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Program p = programma("Keep me", 2);
        const Program before = p;
        auto r = p.set_name(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.reason);
        EXPECT_EQ(to_string(ProgramError{InvalidName{r.error()}}), "invalid name: " + c.reason);
        // Compares the whole record, so a refused name may not leave a partial write in any field.
        EXPECT_EQ(p, before);
    }
}

TEST(ProgramFields, ArpeggiatorsReadOnlyWhenBothBytesAreFlags) {
    struct Case {
        std::uint8_t one, two;
        std::optional<std::pair<bool, bool>> reading;
    };
    // Only 0 and 1 count as flags. One byte with another value makes the whole reading empty, even
    // when the other is valid, so 2 is not taken for true.
    const std::vector<Case> cases = {
        {0, 0, std::pair{false, false}}, {1, 0, std::pair{true, false}}, {0, 1, std::pair{false, true}},
        {1, 1, std::pair{true, true}},   {2, 1, std::nullopt},           {0, 255, std::nullopt},
    };
    for (const auto& c : cases) {
        Bytes raw = programma_grezzo(4);
        raw[ARP1_AT] = c.one;
        raw[ARP2_AT] = c.two;
        EXPECT_EQ(parsed(raw).arpeggiatori(), c.reading) << int(c.one) << "," << int(c.two);
    }
}

// A set of byte offsets to alter, with the flags and the text that the difference must give.
struct Change {
    const char* what;
    std::vector<std::size_t> offsets; // bytes flipped in the second program
    Diff diff;
    std::string shown;
};

TEST(ProgramDiff, FlagsFollowTheFieldMapAndIdentitiesAgree) {
    // Save counters (0 to 3 and 1272 to 1275) and bytes 1230 to 1237 never count as a difference.
    // The name field is compared as raw bytes, so a change at 1261 counts even behind the NUL.
    // What is left, including 1270 and 1271 after the tags, is sound. No row touches the format
    // word, since parse would refuse the result. The text puts sound first, although the struct
    // puts it last.
    const std::vector<Change> cases = {
        {"save counters only", {0, 3, 1272, 1275}, {}, "identico"},
        {"uncounted field only", {1230, 1237}, {}, "identico"},
        {"name", {1246}, {.name = true}, "nome"},
        {"name garbage after the NUL", {1261}, {.name = true}, "nome"},
        {"tags", {1262, 1269}, {.tags = true}, "tag"},
        {"first sound byte after the format word", {8}, {.sound = true}, "suono"},
        {"voicing", {152}, {.sound = true}, "suono"},
        {"arpeggiator 2", {962}, {.sound = true}, "suono"},
        {"last byte before the uncounted field", {1229}, {.sound = true}, "suono"},
        {"between the uncounted field and the name", {1238, 1245}, {.sound = true}, "suono"},
        {"sound bytes after the tags", {1270}, {.sound = true}, "suono"},
        {"sound bytes after the tags, second", {1271}, {.sound = true}, "suono"},
        {"all three", {1271, 1250, 1265}, {true, true, true}, "suono + nome + tag"},
        {"sound and tags", {500, 1262}, {.tags = true, .sound = true}, "suono + tag"},
        {"name and tags", {1246, 1262}, {.name = true, .tags = true}, "nome + tag"},
    };
    const Bytes base = programma_grezzo(11);
    const Program a = parsed(base);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes changed = base;
        for (auto at : c.offsets)
            changed[at] ^= 0x01;
        const Program b = parsed(changed);
        EXPECT_EQ(a.diff(b), c.diff);
        // The comparison must give the same flags in both directions.
        EXPECT_EQ(b.diff(a), c.diff);
        EXPECT_EQ(to_string(a.diff(b)), c.shown);
        // Ties the two ways of comparing together: content bytes are equal exactly when no flag is
        // set, and sound bytes exactly when the sound flag is clear. A field handled differently
        // by diff and by these functions fails here.
        EXPECT_EQ(a.content_bytes() == b.content_bytes(), !c.diff.any());
        EXPECT_EQ(a.sound_bytes() == b.sound_bytes(), !c.diff.sound);
    }
}

TEST(ProgramIdentities, ZeroExactlyTheirFields) {
    // The counter, the uncounted bytes, the name and the tags are given non-zero values, so that
    // blanking them is visible.
    Bytes raw = programma_grezzo(12, 0xFFFFFFFF);
    std::fill_n(raw.begin() + 1230, 8, 0xAA);
    Program p = parsed(raw);
    ASSERT_TRUE(p.set_name("Name"));
    p.set_tags(~0ull);

    const Bytes content = p.content_bytes();
    const Bytes sound = p.sound_bytes();
    // Fields are zeroed in place, not removed, so each remaining byte keeps its offset and can be
    // compared by index.
    ASSERT_EQ(content.size(), FORMAT_SIZE);
    ASSERT_EQ(sound.size(), FORMAT_SIZE);
    for (std::size_t i = 0; i < FORMAT_SIZE; ++i) {
        const bool counter = i < 4 || i >= 1272;
        const bool uncounted = i >= 1230 && i < 1238;
        // Covers the 16 name bytes and the 8 tag bytes together. Only the sound bytes blank them;
        // the content bytes keep them.
        const bool label = i >= 1246 && i < 1270;
        // The conditional binds more loosely than ||, so this expects zero if either flag holds
        // and the original byte otherwise.
        EXPECT_EQ(content[i], counter || uncounted ? 0 : p.bytes()[i]) << i;
        EXPECT_EQ(sound[i], counter || uncounted || label ? 0 : p.bytes()[i]) << i;
    }
}

TEST(ProgramCopy, IsDeep) {
    Program a = programma("One", 1);
    // Renaming the copy must leave the original alone; the plan tests rely on this when they copy
    // a whole map and rename programs in the copy.
    Program b = a;
    ASSERT_TRUE(b.set_name("Two"));
    EXPECT_EQ(a.name(), "One");
    EXPECT_FALSE(a == b);
}

} // namespace
} // namespace tessaril::program
