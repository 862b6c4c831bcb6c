/*
 * Checks how an update list in JSON is read, how versions are compared and how the platform is
 * named. The helpers voce() and manifesto() paste together a JSON text, leggi() reads it for a
 * given platform, and the result is compared as a whole with an expected offer or an exact error
 * text. The cases are tables, and SCOPED_TRACE names the row that failed.
 */
#include "tessaril-app/aggiornatore/manifesto.h"

#include "tests/support/minisign_prova.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaril::aggiornatore {
namespace {

// The decoded text: the list carries it in base64 and the offer must hold it as it stands here.
const std::string FIRMA = "untrusted comment: x\nRUQ=\ntrusted comment: y\nAA==\n";
const std::string X86 = "linux-x86_64";

// The url is pasted in without JSON escaping, so it must hold no quote or backslash.
std::string voce(const std::string& url = "https://kelv.audio/p.tar.gz") {
    return R"({"url": ")" + url + R"(", "signature": ")" + test::in_base64(FIRMA) + R"("})";
}

// `campi` goes straight before "platforms", so unless it is empty it must end with a comma. The
// default platform entry is the one that offerta() describes.
std::string manifesto(const std::string& campi,
                      const std::string& piattaforme = R"("linux-x86_64": )" + voce()) {
    return "{" + campi + R"("platforms": {)" + piattaforme + "}}";
}

// Matches manifesto() with version 1.2.0 and the default entry; a change to the url or version
// there has to be made here too.
Offerta offerta(std::optional<std::string> note = std::nullopt,
                std::optional<Data> pubblicato = std::nullopt) {
    return Offerta{"1.2.0", std::move(note), pubblicato, "https://kelv.audio/p.tar.gz", FIRMA};
}

TEST(Manifesto, GivesThisPlatformsOfferOrSaysWhatIsWrong) {
    struct Caso {
        std::string nome;
        std::string testo;
        // With a value the row expects success and `errore` is not looked at; without one it
        // expects exactly that error.
        std::optional<Offerta> atteso;
        std::string errore{};
    };
    const std::string versione = R"("version": "1.2.0", )";
    // Missing and null notes both give no notes, while "" stays an empty text. The http url of
    // linux-aarch64 does no harm, as the row asks for linux-x86_64. In the "a key twice" row,
    // column 30 is the closing quote of the second "version": the first key and its value take up
    // columns 2 to 19, and the second key columns 22 to 30.
    const std::vector<Caso> casi = {
        {"everything",
         manifesto(
             R"("version": "1.2.0", "notes": "Faster reads.\nFixes.", "pub_date": "2026-10-07T09:05:00Z", )"),
         offerta("Faster reads.\nFixes.", Data{2026, 10, 7, 9, 5, 0, 0, 0})},
        {"no notes and no date", manifesto(versione), offerta()},
        {"null notes and date", manifesto(R"("version": "1.2.0", "notes": null, "pub_date": null, )"),
         offerta()},
        {"empty notes", manifesto(R"("version": "1.2.0", "notes": "", )"), offerta("")},
        {"other platforms and unknown keys",
         manifesto(R"("format": 2, "extra": {"a": [1]}, "version": "1.2.0", )",
                   R"("linux-aarch64": {"url": "http://elsewhere"}, "linux-x86_64": )"
                   R"({"size": 5, "url": "https://kelv.audio/p.tar.gz", "signature": ")" +
                       test::in_base64(FIRMA) + R"("})"),
         offerta()},
        {"no version", manifesto(""), std::nullopt, "missing field `version` in struct Manifesto"},
        {"a number as the version", manifesto(R"("version": 1, )"), std::nullopt,
         "invalid type: integer `1`, expected a string at version"},
        {"a version that is no semantic version", manifesto(R"("version": "1.2", )"), std::nullopt,
         "the version \"1.2\" is not a semantic version"},
        {"notes of another kind", manifesto(R"("version": "1.2.0", "notes": ["a"], )"), std::nullopt,
         "invalid type: sequence, expected a string at notes"},
        {"no platforms", R"({"version": "1.2.0"})", std::nullopt,
         "missing field `platforms` in struct Manifesto"},
        {"platforms as a list", R"({"version": "1.2.0", "platforms": []})", std::nullopt,
         "invalid type: sequence, expected a map at platforms"},
        {"not our platform", manifesto(versione, R"("linux-aarch64": )" + voce()), std::nullopt,
         "there is no update for this system (linux-x86_64) in it"},
        {"our platform is no map", manifesto(versione, R"("linux-x86_64": "https://x")"), std::nullopt,
         "invalid type: string \"https://x\", expected struct Piattaforma at platforms.linux-x86_64"},
        {"no url", manifesto(versione, R"("linux-x86_64": {"signature": "AA=="})"), std::nullopt,
         "missing field `url` in struct Piattaforma at platforms.linux-x86_64"},
        {"no signature", manifesto(versione, R"("linux-x86_64": {"url": "https://x"})"), std::nullopt,
         "missing field `signature` in struct Piattaforma at platforms.linux-x86_64"},
        {"an http url", manifesto(versione, R"("linux-x86_64": )" + voce("http://kelv.audio/p.tar.gz")),
         std::nullopt, "the address at platforms.linux-x86_64.url is not an https address"},
        {"a file url", manifesto(versione, R"("linux-x86_64": )" + voce("file:///etc/passwd")), std::nullopt,
         "the address at platforms.linux-x86_64.url is not an https address"},
        {"a signature that is not base64",
         manifesto(versione, R"("linux-x86_64": {"url": "https://x", "signature": "not base64"})"),
         std::nullopt, "the signature at platforms.linux-x86_64.signature is not base64"},
        {"a key twice", R"({"version": "1.2.0", "version": "1.3.0", "platforms": {}})", std::nullopt,
         "duplicate field `version` at line 1 column 30"},
        {"an error page", "<html>502</html>", std::nullopt, "it is not a list this program understands"},
        {"a sequence", "[1, 2, 3]", std::nullopt, "it is not a list this program understands"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        // The platform is passed in and not taken from piattaforma(), so the rows give the same
        // result on any machine.
        const auto letto = leggi(caso.testo, X86);
        if (caso.atteso) {
            ASSERT_TRUE(letto) << letto.error();
            EXPECT_EQ(*letto, *caso.atteso);
        } else {
            ASSERT_FALSE(letto);
            EXPECT_EQ(letto.error(), caso.errore);
        }
    }
}

// Data holds year, month, day, hour, minute, second, nanoseconds and offset in seconds. The clock
// time is not converted to UTC: "-05:30" leaves 09:05 as it is and gives -(5 * 3600 + 30 * 60) =
// -19800. Fractions are filled up or cut to nine digits, so .120 is 120000000 and .1234567891234
// is 123456789. Second 60 is accepted as a leap second, 61 is not; 2000 is a leap year, 1900 is
// not.
TEST(Manifesto, ReadsDatesAsRfc3339KeepingTheirOwnOffset) {
    const std::vector<std::pair<std::string, std::optional<Data>>> casi = {
        {"2026-10-07T09:05:00Z", Data{2026, 10, 7, 9, 5, 0, 0, 0}},
        {"2026-10-07t09:05:00z", Data{2026, 10, 7, 9, 5, 0, 0, 0}},
        {"2026-10-07T23:59:59.120+02:00", Data{2026, 10, 7, 23, 59, 59, 120000000, 7200}},
        {"2026-10-07T09:05:00-05:30", Data{2026, 10, 7, 9, 5, 0, 0, -19800}},
        {"2026-10-07T09:05:00.5-00:00", Data{2026, 10, 7, 9, 5, 0, 500000000, 0}},
        {"2026-10-07T09:05:00.000000001+23:59", Data{2026, 10, 7, 9, 5, 0, 1, 86340}},
        {"2026-10-07T09:05:00.1234567891234Z", Data{2026, 10, 7, 9, 5, 0, 123456789, 0}},
        {"2024-02-29T00:00:00Z", Data{2024, 2, 29, 0, 0, 0, 0, 0}},
        {"2000-02-29T00:00:00Z", Data{2000, 2, 29, 0, 0, 0, 0, 0}},
        {"2016-12-31T23:59:60Z", Data{2016, 12, 31, 23, 59, 60, 0, 0}},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"1900-02-29T00:00:00Z", std::nullopt},
        {"2026-04-31T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-00-01T00:00:00Z", std::nullopt},
        {"2026-01-00T00:00:00Z", std::nullopt},
        {"2026-10-07T24:00:00Z", std::nullopt},
        {"2026-10-07T09:60:00Z", std::nullopt},
        {"2026-10-07T09:05:61Z", std::nullopt},
        {"2026-10-07T09:05:00+24:00", std::nullopt},
        {"2026-10-07T09:05:00+02:60", std::nullopt},
        {"2026-10-07T09:05:00+0200", std::nullopt},
        {"2026-10-07T09:05:00", std::nullopt},
        {"2026-10-07 09:05:00Z", std::nullopt},
        {"2026-10-07T09:05Z", std::nullopt},
        {"2026-10-07T09:05:00.Z", std::nullopt},
        {"2026-10-07T9:05:00Z", std::nullopt},
        {"26-10-07T09:05:00Z", std::nullopt},
        {"2026-10-07T09:05:00Z ", std::nullopt},
        {"2026-10-07", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [testo, atteso] : casi) {
        SCOPED_TRACE(testo);
        // The date goes into the JSON unescaped, so the rows must hold no quotes or backslashes.
        const auto letto = leggi(manifesto(R"("version": "1.2.0", "pub_date": ")" + testo + R"(", )"), X86);
        if (atteso) {
            ASSERT_TRUE(letto) << letto.error();
            EXPECT_EQ(letto->pubblicato, atteso);
        } else {
            ASSERT_FALSE(letto);
            // A bad date refuses the whole list, although a missing one is fine; the empty string
            // counts as bad, not as missing.
            EXPECT_EQ(letto.error(), "the date \"" + testo + "\" at pub_date is not an RFC 3339 date");
        }
    }
}

TEST(Manifesto, ComparesSemanticVersions) {
    // Each is lower than the next.
    const std::vector<std::string> in_ordine = {
        "0.0.0",
        "0.0.1",
        "0.9.0",
        "1.0.0-0.3.7",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0-x-y-z.--",
        "1.0.0",
        "1.1.0-beta",
        "1.1.0",
        "1.9.0",
        "1.10.0",
        "2.0.0",
        "10.0.0",
        "99999999999999999999.0.0",
        "100000000000000000000.0.0",
    };
    // Neighbours are compared in both directions, so a result with the wrong sign fails too. The
    // list covers numbers compared by value (beta.2 before beta.11), numeric parts before words
    // (0.3.7 before alpha), a pre-release before its release, and 20-digit numbers that do not fit
    // in 64 bits.
    for (std::size_t i = 0; i + 1 < in_ordine.size(); ++i) {
        SCOPED_TRACE(in_ordine[i] + " < " + in_ordine[i + 1]);
        EXPECT_EQ(confronta(in_ordine[i], in_ordine[i + 1]), -1);
        EXPECT_EQ(confronta(in_ordine[i + 1], in_ordine[i]), 1);
        EXPECT_EQ(confronta(in_ordine[i], in_ordine[i]), 0);
    }
    // Whatever follows the plus sign has no part in the order. It may also have leading zeros, as
    // in "+001", whereas the pre-release "-01" is among the invalid ones below.
    EXPECT_EQ(confronta("1.0.0+build.1", "1.0.0+build.2"), 0);
    EXPECT_EQ(confronta("1.0.0-alpha+001", "1.0.0-alpha"), 0);
    EXPECT_EQ(confronta("1.0.0+20130313144700", "1.0.0"), 0);

    // An invalid version on either side gives no result at all, so a caller cannot mistake it for
    // an older or equal one.
    for (const std::string invalida :
         {"",       "1",          "1.0",       "1.0.0.0", "01.0.0", "1.00.0",   "1.0.01",
          "v1.0.0", " 1.0.0",     "1.0.0 ",    "1..0",    "1.0.0-", "1.0.0-01", "1.0.0-alpha..1",
          "1.0.0+", "1.0.0+a..b", "1.0.0+a+b", "1.0.0-é", "-1.0.0", "1.0.x",    "a.b.c"}) {
        SCOPED_TRACE(invalida);
        EXPECT_EQ(confronta(invalida, "1.0.0"), std::nullopt);
        EXPECT_EQ(confronta("1.0.0", invalida), std::nullopt);
    }
}

TEST(Manifesto, ThePlatformIsLinuxAndThisMachine) {
    EXPECT_TRUE(piattaforma().starts_with("linux-"));
#if defined(__x86_64__)
    // The exact name is checked only where the test itself is built for x86_64; elsewhere the
    // prefix must do.
    EXPECT_EQ(piattaforma(), "linux-x86_64");
#endif
}

} // namespace
} // namespace tessaril::aggiornatore
