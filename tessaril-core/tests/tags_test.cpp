/*
 * Covers three small helpers with tables of inputs and expected results: a 64-bit set of tags, the
 * test for a path's extension, and the UTF-8 decoder that replaces bad bytes. The extension test
 * builds on the same lossy decoding, as its last rows show.
 */
#include "tessaril-core/estensione.h"
#include "tessaril-core/tags.h"
#include "tessaril-core/utf8.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tessaril {
namespace {

using Ids = std::vector<std::string>;

TEST(Tags, KnownIdsComeOutInBitOrder) {
    struct Case {
        tags::Tags set;
        Ids ids;
    };
    const std::vector<Case> cases = {
        {0, {}},
        {(1ull << 0) | (1ull << 16) | (1ull << 28), {"type.pad", "attr.arp", "type.sequence"}},
        {1ull << 40, {}},
        {(1ull << 29) | (1ull << 30) | (1ull << 63), {"type.modular"}},
        {1ull << 15, {"type.accordion"}},
        {1ull << 27, {"attr.complex"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tags::known_ids(c.set), c.ids) << std::hex << c.set;
    // Bits without a known id are passed over without an error, so a full set of 64 bits gives
    // just 30 names.
    EXPECT_EQ(tags::known_ids(~0ull).size(), 30u);
}

TEST(Tags, SetTouchesOnlyItsBit) {
    // Bit 40 has no known id. It must survive each change to another bit, or editing one tag would
    // wipe tags this program cannot name.
    tags::Tags t = 1ull << 40;
    tags::set(t, 63, true);
    EXPECT_EQ(t, (1ull << 40) | (1ull << 63));
    tags::set(t, 0, true);
    tags::set(t, 63, false);
    EXPECT_EQ(t, (1ull << 40) | 1ull);
    tags::set(t, 0, true);  // already set
    tags::set(t, 5, false); // already clear
    EXPECT_EQ(t, (1ull << 40) | 1ull);
    EXPECT_EQ(tags::known_ids(t), Ids{"type.pad"});
}

TEST(Estensione, MatchesTheLastExtensionIgnoringAsciiCase) {
    struct Case {
        const char* path;
        const char* ext;
        bool match;
    };
    // Only the last path component counts, and a trailing slash is ignored. A dot at the very
    // start of the name does not begin an extension, so ".tessaril" has none while "..tessaril"
    // has one. "x." has an empty extension, which is different from "x", which has none.
    const std::vector<Case> cases = {
        {"a.tessaril", "tessaril", true},
        {"A.TESSARIL", "tessaril", true},
        {"Lead.TesSaRil", "tessaril", true},
        {"/home/u/My Pads/007_Pad.tessaril", "tessaril", true},
        {"dir.d/file.tessaril/", "tessaril", true},
        {"x.tessaril.bak", "tessaril", false},
        {"tessaril", "tessaril", false},
        {".tessaril", "tessaril", false},
        {"dir/.tessaril", "tessaril", false},
        {"..tessaril", "tessaril", true},
        {".x.tessaril", "tessaril", true},
        {"dir.tessaril/file", "tessaril", false},
        {"a.tessarill", "tessaril", false},
        {"a.tessari", "tessaril", false},
        {"x.", "", true},
        {"x.", "tessaril", false},
        {"x", "", false},
        {"..", "", false},
        {"setlists.TXT", "txt", true},
        {"a.t\xC3\x8At", "t\xC3\xAAt", false}, // only A-Z fold
        {"a.t\xC3\xAAt", "t\xC3\xAAt", true},
        {"a.t\xFFt", "t\xEF\xBF\xBDt", true}, // compared after lossy decoding
        {"a.t\xFFt", "txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ha_estensione(c.path, c.ext), c.match) << c.path << " / " << c.ext;
}

TEST(Utf8, InvalidSequencesBecomeOneReplacementEach) {
    struct Case {
        std::string bytes;
        std::u32string code_points;
    };
    const char32_t R = utf8::REPLACEMENT;
    // E2 82 is a good start of a longer sequence, so both bytes share one replacement. In E0 80 80
    // the second byte is already out of range: E0 gets one replacement and each stray 80 another,
    // three in all.
    const std::vector<Case> cases = {
        {"abc", U"abc"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9", U"\u00E9\u20AC\U0001F3B9"},
        {"\xFF", {R}},
        {"\xE2\x82", {R}},                  // truncated at the end: one replacement
        {"\xE2\x82z", {R, U'z'}},           // truncated before an ASCII byte
        {"\xE0\x80\x80", {R, R, R}},        // overlong
        {"\xED\xA0\x80", {R, R, R}},        // surrogate
        {"\xF4\x90\x80\x80", {R, R, R, R}}, // above U+10FFFF
        {"\xC0\xAF", {R, R}},
        {"\x80", {R}},
    };
    for (const auto& c : cases) {
        const auto decoded = utf8::decode_lossy(c.bytes);
        EXPECT_EQ(std::u32string(decoded.begin(), decoded.end()), c.code_points) << c.bytes;
    }
    EXPECT_EQ(utf8::lossy("A\xFF\xC3\xA9"), "A\xEF\xBF\xBD\xC3\xA9");
}

} // namespace
} // namespace tessaril
