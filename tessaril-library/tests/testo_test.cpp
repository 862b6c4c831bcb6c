/*
 * Checks the text helpers of tessaril::testo through their results alone: cutting into lines,
 * parsing numbers, trimming, splitting, UTF-8 and control-character checks, name checks and header
 * matching. Most tests walk a table or list of inputs and stream the failing input into the
 * message, since one assertion serves many cases. An absent optional stands for refused text or a
 * missing part, which the tests keep apart from an empty but present result. No state passes
 * between tests, so they can run in any order.
 */
#include "tessaril-library/testo.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace tessaril::testo {
namespace {

// Drains a Righe into a vector of owned strings, so that a whole cut can be compared at once.
std::vector<std::string> lines(std::string_view text, bool whole_only) {
    std::vector<std::string> out;
    Righe righe(text, whole_only);
    // The loop ends on an absent line, not on an empty one, so blank lines in the middle are
    // collected too.
    while (auto l = righe.prossima())
        out.emplace_back(*l);
    return out;
}

TEST(Testo, Lines) {
    using V = std::vector<std::string>;
    // One \r goes with the \n after it, but the \r of "c\r" stays because no \n follows.
    EXPECT_EQ(lines("a\r\nb\n\nc\r", false), (V{"a", "b", "", "c\r"}));
    // With whole_only set, the last piece is dropped because no newline ended it.
    EXPECT_EQ(lines("a\r\nb\n\nc\r", true), (V{"a", "b", ""}));
    // Only one \r belongs to the line ending; the other is content.
    EXPECT_EQ(lines("a\r\r\n", false), (V{"a\r"}));
    // Empty text has no lines at all, while a lone newline is one empty line.
    EXPECT_EQ(lines("", false), V{});
    EXPECT_EQ(lines("\n", true), V{""});
}

TEST(Testo, Numbers) {
    // The edge is 2^64 - 1: one more would wrap to 0 in 64 bits, so it must be refused. The long
    // run of zeros shows that the value is limited, not the count of digits.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> unsigned_cases = {
        {"0", 0},
        {"+12", 12},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"184467440737095516150", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"00000000000000000000018446744073709551615", UINT64_MAX},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"++1", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& [text, value] : unsigned_cases)
        EXPECT_EQ(senza_segno(text), value) << text;
    // The second argument is the largest value accepted, itself included: 65535 passes and 65536
    // does not.
    EXPECT_EQ(senza_segno("65535", UINT16_MAX), 65535u);
    EXPECT_EQ(senza_segno("65536", UINT16_MAX), std::nullopt);
    EXPECT_EQ(senza_segno("9", 9), 9u);

    // The negative side reaches one further: 9223372036854775808 is accepted only with a minus, so
    // negating a parsed positive int64_t would not cover it.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> signed_cases = {
        {"-9", -9},
        {"+9", 9},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& [text, value] : signed_cases)
        EXPECT_EQ(con_segno(text), value) << text;
}

TEST(Testo, TrimSplitAndWords) {
    EXPECT_EQ(taglia(" \t12\r\n"), "12");
    // U+00A0 and U+3000 count as blanks. The literal is split because a hex escape takes every hex
    // digit after it, and would swallow the 12.
    EXPECT_EQ(taglia("\xc2\xa0"
                     "12\xe3\x80\x80"),
              "12");
    EXPECT_EQ(taglia("\xe2\x80\x8b"
                     "12"),
              "\xe2\x80\x8b"
              "12"); // a zero-width space is no white space
    EXPECT_EQ(taglia("  "), "");
    EXPECT_EQ(taglia_fine(" a b \t\xc2\xa0"), " a b");
    EXPECT_EQ(taglia_fine(" "), "");
    // Only the first space divides; the second stays in the rest.
    EXPECT_EQ(dividi("ok 003 x"),
              (std::pair<std::string_view, std::optional<std::string_view>>{"ok", "003 x"}));
    EXPECT_EQ(dividi("ok"),
              (std::pair<std::string_view, std::optional<std::string_view>>{"ok", std::nullopt}));
    // A trailing space gives an empty rest, unlike "ok" alone, which gives none.
    EXPECT_EQ(dividi("ok "), (std::pair<std::string_view, std::optional<std::string_view>>{"ok", ""}));
    EXPECT_EQ(una_riga("a\nb\n"), "a b ");
    EXPECT_EQ(ultima_parola("tessaril-impronta 2\n"), "2");
    // U+0085 separates words here, so the last word is "b" and not the whole text.
    EXPECT_EQ(ultima_parola("a\xc2\x85"
                            "b "),
              "b");
    EXPECT_EQ(ultima_parola(" \n"), "");
    EXPECT_EQ(ultima_parola("one"), "one");
}

TEST(Testo, Utf8) {
    // The last entry is U+10FFFF, the highest code point.
    for (std::string_view ok :
         {"", "plain", "caff\xc3\xa8", "\xe2\x82\xac", "\xf0\x9f\x8e\xb9", "\xf4\x8f\xbf\xbf"})
        EXPECT_TRUE(utf8_valido(ok)) << ok;
    // Refused are impossible bytes, sequences cut short, overlong forms such as C0 AF for a slash,
    // the surrogate U+D800, values above U+10FFFF and a stray continuation byte.
    for (std::string_view bad : {"\xff", "caff\xe8", "\xc3", "\xe2\x82", "\xc0\xaf", "\xe0\x80\xaf",
                                 "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\x80"})
        EXPECT_FALSE(utf8_valido(bad)) << bad;
}

TEST(Testo, ControlCharacters) {
    // Bytes from 0x80 up pass, even U+0085 or a lone 0x80, so this check covers neither valid
    // UTF-8 nor the control characters beyond ASCII.
    for (std::string_view ok : {"", "plain text", "~", "caff\xc3\xa8", "\xc2\x85", "\x80"})
        EXPECT_TRUE(senza_controlli(ok)) << ok;
    // The explicit length keeps the NUL inside the view; built from the bare literal, it would end
    // at "a".
    for (std::string_view bad : std::vector<std::string_view>{std::string_view("a\0b", 3), "\x01", "a\tb",
                                                              "a\nb", "\r", "\x1b[0m", "\x1f", "\x7f"})
        EXPECT_FALSE(senza_controlli(bad)) << bad;
}

TEST(Testo, WhatWouldNotShowAsWritten) {
    // Neighbours of every refused range, other characters of the same blocks, letters of right-to-left
    // scripts, and a mark cut short.
    for (std::string_view ok :
         {"", "plain", " ~", "caff\u00E8", "\u00A0", "\u00A1", "\u061B", "\u061D", "\u05D0\u0627", "\u200D",
          "\u2010", "\u2029", "\u202F", "\u2065", "\u206A", "\u2014", "\u20AC", "a\xE2\x80", "\xE2\x80"})
        EXPECT_TRUE(si_legge_com_e(ok)) << ok;
    EXPECT_FALSE(si_legge_com_e(std::string_view("a\0b", 3)));
    // Control characters, from ASCII and beyond it.
    for (std::string_view bad : {"\x01", "a\tb", "a\nb", "\r", "\x1b[0m", "\x1f", "\x7f", "\u0080",
                                 "a\u0085b", "\u009B31m", "\u009F"})
        EXPECT_FALSE(si_legge_com_e(bad)) << bad;
    // Text-direction marks, embeddings, overrides and isolates, one of them after a cut character.
    for (std::string_view bad :
         {"x\u061Cy", "\u200E", "ab\u200F", "\u202A", "\u202B", "\u202C", "\u202D", "x\u202Eslissaret.exe",
          "\u2066", "\u2067", "\u2068", "ab\u2069", "\xE2\u202E"})
        EXPECT_FALSE(si_legge_com_e(bad)) << bad;
}

// A name for a file or folder shows in a listing when it is neither empty nor hidden nor edged with blanks.
TEST(Testo, NamesThatWouldNotShowInAListing) {
    for (std::string_view ok : {"Pad", "a b", "nome.tessaril", "x.", "caff\u00E8", "1.2"})
        EXPECT_EQ(nome_nascosto(ok), std::nullopt) << ok;
    const std::string vuoto = "the name cannot be empty";
    const std::string punto = "the name cannot begin with a dot, which would hide it";
    const std::string bordi = "the name cannot begin or end with blanks";
    const std::string segni = "the name cannot hold control characters or text-direction marks";
    // Blanks alone count as an empty name, not as blank edges, so that reason comes first.
    const std::vector<std::pair<std::string_view, std::string>> casi = {
        {"", vuoto},           {"   ", vuoto},      {"\u00A0\t", vuoto}, {".nascosto", punto},
        {".", punto},          {"..", punto},       {"nome ", bordi},    {" nome", bordi},
        {"nome\u3000", bordi}, {"a\u202Eb", segni}, {"a\nb", segni},
    };
    for (const auto& [nome, perche] : casi)
        EXPECT_EQ(nome_nascosto(nome), std::optional<std::string_view>(perche)) << nome;
}

// A header-then-keys file: the lines after a matching first line, or none.
TEST(Testo, LinesAfterTheHeader) {
    using V = std::vector<std::string>;
    // Blanks around the header are ignored, and a last line without a newline still counts. A
    // header alone gives an empty list, while a wrong first line, or an invalid UTF-8 byte even
    // after a good header, gives none.
    const std::vector<std::pair<std::string, std::optional<V>>> casi = {
        {"tessaril-x 1\nchiave valore\n", V{"chiave valore"}},
        {"  tessaril-x 1 \r\na\nb", V{"a", "b"}},
        {"tessaril-x 1", V{}},
        {"tessaril-x 2\nchiave valore\n", std::nullopt},
        {"chiave valore\ntessaril-x 1\n", std::nullopt},
        {"", std::nullopt},
        {"tessaril-x 1\n\xFF\n", std::nullopt},
    };
    for (const auto& [testo, attese] : casi) {
        auto righe = dopo_intestazione(testo, "tessaril-x 1");
        // ASSERT leaves the test on a mismatch, so past the next line both optionals hold a value
        // and can be dereferenced.
        ASSERT_EQ(righe.has_value(), attese.has_value()) << testo;
        if (!righe) continue;
        V lette;
        while (auto l = righe->prossima())
            lette.emplace_back(*l);
        EXPECT_EQ(lette, *attese) << testo;
    }
}

} // namespace
} // namespace tessaril::testo
