/*
 * Checks the firmware list from text to answer. The first tests give leggi_catalogo literal
 * documents and pin the entries written back or the exact error, and check how the address is
 * chosen from the environment. The parameterised fixture then points that address at a loopback
 * server and runs the whole command over plain HTTP and over HTTPS. Error positions and byte
 * counts are compared literally, so editing a sample document, even its spaces, means recomputing
 * them.
 */
#include "tessaril-app/funzioni/firmware/firmware_catalogo.h"

#include "tessaril-app/tests/casa_finta.h"
#include "tests/support/http/server_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::firmware {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::CertificatiProva;
using test::Rotta;
using test::ServerHttp;

// The reader's fixed words for text that is not a document of the expected kind, held as a string
// so that the table below can use it as an expected error.
const std::string NON_CAPITO(json_stretto::NON_CAPITO);

// Made on first use and shared from then on, so a run that touches only the plain HTTP tests never
// creates the certificates.
const CertificatiProva& certificati() {
    static const CertificatiProva c;
    return c;
}

const std::string VOCE_A = R"({"versione": "1.1.9", "file": "tessaril-1.1.9.bin", "url": "https://x/a.bin",
 "sha256": "AB", "byte": 1024, "record": 2, "blocchi": 32, "secondi_stimati": 0.5, "note": "fixes"})";
const std::string VOCE_A_USCITA =
    R"({"versione":"1.1.9","file":"tessaril-1.1.9.bin","url":"https://x/a.bin","sha256":"AB","byte":1024,)"
    R"("record":2,"blocchi":32,"secondi_stimati":0.5,"note":"fixes"})";

// The prefix is 14 characters long, and the expected columns include it. A number's fault is
// reported at the character after it: in {"byte":1.0, the comma is the 12th character, hence
// column 14 + 12 = 26.
std::string con_voce(const std::string& voce) {
    return R"({"firmware": [)" + voce + "]}";
}

// One document and its outcome. When `uscita` is set the reading must succeed and `errore` is not
// looked at.
struct CasoLettura {
    std::string nome;
    std::string testo;
    // The entries as answered to the page, or the reader's description of the fault.
    std::optional<std::string> uscita;
    // Compared whole, position included.
    std::string errore;
};

TEST(FirmwareCatalogo, ReadsStrictlyAndWritesEveryKeyInOrder) {
    // Some cases sit right at a limit. 18446744073709551615 is the largest 64-bit length and is
    // accepted, while one more is read as a floating point number and refused. In the deep nesting
    // the outer object is level 1, so the 64th bracket opens level 65; 22 characters come before
    // the brackets, hence column 22 + 64 = 86. Duplicate keys are refused even under a key that is
    // otherwise ignored.
    const std::vector<CasoLettura> casi = {
        {"two entries, keys in any order, other keys ignored",
         R"({"altro": [1, {"x": null}], "firmware": [)" + VOCE_A +
             R"(, {"note": "", "byte": 18446744073709551615, "file": "b", "versione": "1.2.0", "url": "u",
                   "sha256": "cd", "record": 0, "blocchi": 0, "secondi_stimati": 65, "nuova": true}]})",
         "[" + VOCE_A_USCITA +
             R"(,{"versione":"1.2.0","file":"b","url":"u","sha256":"cd","byte":18446744073709551615,)"
             R"("record":0,"blocchi":0,"secondi_stimati":65.0,"note":""}])",
         ""},
        {"no entries", R"( {"firmware": []} )", "[]", ""},
        {"an entry without notes answers them empty",
         con_voce(R"({"versione":"1","file":"f","url":"u","sha256":"s","byte":1,"record":1,"blocchi":1,
                      "secondi_stimati":1})"),
         R"([{"versione":"1","file":"f","url":"u","sha256":"s","byte":1,"record":1,"blocchi":1,)"
         R"("secondi_stimati":1.0,"note":""}])",
         ""},
        {"an entry as a sequence of its values", con_voce(R"(["1", "f", "u", "s", 1, 1, 1, 2.5])"),
         R"([{"versione":"1","file":"f","url":"u","sha256":"s","byte":1,"record":1,"blocchi":1,)"
         R"("secondi_stimati":2.5,"note":""}])",
         ""},
        {"a sequence too short", con_voce(R"(["1", "f", "u", "s", 1, 1, 1])"), std::nullopt,
         "invalid length 7, expected struct Voce with 8 or 9 elements at firmware[0], line 1 column 43"},
        {"a missing count", con_voce(R"({"versione":"1","file":"f","url":"u","sha256":"s","byte":1,"record":1,
                                         "secondi_stimati":1})"),
         std::nullopt, "missing field `blocchi` at firmware[0], line 2 column 61"},
        {"a negative length", con_voce(R"({"versione":"1","file":"f","url":"u","sha256":"s","byte":-1})"),
         std::nullopt, "invalid value: integer `-1`, expected u64 at firmware[0].byte, line 1 column 74"},
        {"a fractional length", con_voce(R"({"versione":"1","file":"f","url":"u","sha256":"s","byte":1.5})"),
         std::nullopt,
         "invalid type: floating point `1.5`, expected u64 at firmware[0].byte, line 1 column 75"},
        {"a whole length written with a fraction", con_voce(R"({"byte":1.0,"versione":"1"})"), std::nullopt,
         "invalid type: floating point `1.0`, expected u64 at firmware[0].byte, line 1 column 26"},
        {"a length past 64 bits", con_voce(R"({"byte":18446744073709551616})"), std::nullopt,
         "invalid type: floating point `1.8446744073709552e+19`, expected u64 at firmware[0].byte, line 1 "
         "column 43"},
        {"null notes",
         con_voce(R"({"versione":"1","file":"f","url":"u","sha256":"s","byte":1,"record":1,"blocchi":1,
                      "secondi_stimati":1,"note":null})"),
         std::nullopt, "invalid type: null, expected a string at firmware[0].note, line 2 column 53"},
        {"a number as the version", con_voce(R"({"versione":1})"), std::nullopt,
         "invalid type: integer `1`, expected a string at firmware[0].versione, line 1 column 28"},
        {"no firmware key", R"({"firmwares": []})", std::nullopt,
         "missing field `firmware` at line 1 column 17"},
        {"firmware not a list", R"({"firmware": {}})", std::nullopt,
         "invalid type: map, expected a sequence at firmware, line 1 column 15"},
        {"not a map", R"("firmware")", std::nullopt, NON_CAPITO},
        {"a sequence", R"([[]])", std::nullopt, NON_CAPITO},
        {"a key given twice in an entry", con_voce(R"({"versione":"1","versione":"2"})"), std::nullopt,
         "duplicate field `versione` at line 1 column 40"},
        {"a key given twice in the document", R"({"firmware": [], "firmware": []})", std::nullopt,
         "duplicate field `firmware` at line 1 column 27"},
        {"a key given twice where nothing is read", R"({"firmware": [], "x": {"a": 1, "a": 2}})",
         std::nullopt, "duplicate field `a` at line 1 column 34"},
        {"bytes after the document", R"({"firmware": []}})", std::nullopt, NON_CAPITO},
        {"an error page", "<html>Not here</html>", std::nullopt, NON_CAPITO},
        {"nothing at all", "", std::nullopt, NON_CAPITO},
        {"not UTF-8", con_voce("{\"versione\":\"\xFF\"}"), std::nullopt, NON_CAPITO},
        {"nested too deep", R"({"firmware": [], "x": )" + std::string(100, '[') + std::string(100, ']') + "}",
         std::nullopt, "nested deeper than 64 levels at line 1 column 86"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        const auto letto = leggi_catalogo(caso.testo);
        if (caso.uscita) {
            // ASSERT, because the next line dereferences the result; it also means that the first
            // failure ends the test and later cases do not run.
            ASSERT_TRUE(letto) << letto.error();
            // Writing the entries back as text pins the order of the keys, the notes filled in as
            // empty, and the seconds as a fraction: 65 comes back as 65.0.
            EXPECT_EQ(Json(letto->firmware).dump(), *caso.uscita);
        } else {
            ASSERT_FALSE(letto);
            EXPECT_EQ(letto.error(), caso.errore);
        }
    }
}

TEST(FirmwareCatalogo, TheAddressIsTheVariableUnchangedElseTheMakersHost) {
    test::Ambiente ambiente;
    // Removed explicitly, so that a value set on the machine running the tests cannot change the
    // result.
    ambiente.imposta("TESSARIL_CATALOGO_FIRMWARE", std::nullopt);
    EXPECT_EQ(indirizzo_catalogo(), "https://kelv.audio/updates/tessaril/firmware/firmware.json");
    // The leading space is deliberate: the value must come back untrimmed.
    ambiente.imposta("TESSARIL_CATALOGO_FIRMWARE", " http://127.0.0.1:1/c.json");
    EXPECT_EQ(indirizzo_catalogo(), " http://127.0.0.1:1/c.json");
    // Set but empty is not the same as unset: it is used as it is and does not fall back to the
    // default.
    ambiente.imposta("TESSARIL_CATALOGO_FIRMWARE", "");
    EXPECT_EQ(indirizzo_catalogo(), "");
    // A lone UTF-8 lead byte makes the value invalid text, and then the default address is used.
    ambiente.imposta("TESSARIL_CATALOGO_FIRMWARE", "http://x/\xC3");
    EXPECT_EQ(indirizzo_catalogo(), "https://kelv.audio/updates/tessaril/firmware/firmware.json");
}

// The command against the loopback server, on plain HTTP and on HTTPS with the test authority.
class Disponibili : public testing::TestWithParam<bool> {
  protected:
    // A null certificate pointer gives a plain HTTP server. The variables are set in the body
    // because the catalogue's address comes from the server, which must exist first.
    Disponibili() : server_(GetParam() ? &certificati() : nullptr) {
        // For HTTPS the client is pointed at the test authority; for HTTP the variable is removed,
        // so nothing set outside reaches the test.
        ambiente_.imposta("TESSARIL_CA_FILE",
                          GetParam() ? std::optional(certificati().ca().string()) : std::nullopt);
        ambiente_.imposta("TESSARIL_CATALOGO_FIRMWARE", server_.url("/firmware.json"));
    }
    // The path is the one the constructor put into the catalogue's address; changing either alone
    // would make requests miss the route.
    void servi(Rotta rotta) { server_.rotta("/firmware.json", std::move(rotta)); }

    test::Ambiente ambiente_;
    ServerHttp server_;
};

Rotta con(int stato, std::string ragione, std::string corpo) {
    Rotta r;
    r.stato = stato;
    r.ragione = std::move(ragione);
    r.corpo = std::move(corpo);
    return r;
}

// The text for a body that is no JSON at all: fixed words, never the parser's, which would quote the body.
std::string non_capito(std::size_t byte) {
    // `byte` is the size of the body as received, not of what its sender meant to send.
    return "the firmware list is not readable (it is not a list this program understands). The server "
           "answered " +
           std::to_string(byte) + " bytes that are not a catalogue — most likely an error page.";
}

TEST_P(Disponibili, AnswersTheListOrTheSentenceForEachFailure) {
    const std::string html = "<html><body>Maintenance</body></html>";
    struct Caso {
        std::string nome;
        Rotta rotta;
        // One field serves both outcomes, because the loop below folds the answer and the error
        // into a single string.
        std::string atteso; // the answer's JSON or the error text
    };
    // The byte counts follow from the bodies: {"firmware": []} is 16 characters, and the space and
    // x after it make 18. The last body is 8 * 1048576 + 1 = 8388609 spaces, one past the limit.
    // The bad entry comes after a good one, to show that no partial list is answered.
    const std::vector<Caso> casi = {
        {"the list", con(200, "OK", con_voce(VOCE_A)), "[" + VOCE_A_USCITA + "]"},
        {"404", con(404, "Not Found", html), "the firmware list answered 404 Not Found"},
        {"an error page with 200", con(200, "OK", html), non_capito(html.size())},
        {"bytes after the document", con(200, "OK", R"({"firmware": []} x)"), non_capito(18)},
        {"a body longer than the length its answer declares",
         [] {
             auto r = con(200, "OK", R"({"firmware": [{"versione": "1.2.0", "file": "x.bin"}]})");
             // The client reads only the 20 bytes announced, which end in the middle of the first
             // key of the entry, so the list is cut and unreadable.
             r.lunghezza_dichiarata = 20;
             return r;
         }(),
         non_capito(20)},
        {"a compressed body, never asked for", test::compressa(), non_capito(36)},
        {"one bad entry refuses the whole list",
         con(200, "OK", R"({"firmware": [)" + VOCE_A + R"(, {"byte": 1}]})"),
         "the firmware list is not readable (missing field `versione` at firmware[1], line 2 column 112). "
         "The "
         "server "
         "answered 206 bytes that are not a catalogue — most likely an error page."},
        {"past 8 MiB", con(200, "OK", std::string((8 << 20) + 1, ' ')),
         "The firmware list download stopped: it is longer than 8388608 bytes"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        servi(caso.rotta);
        const auto r = firmware_disponibili();
        // An unexpected success or failure shows up as a readable difference between the two
        // texts.
        EXPECT_EQ(r ? Json(*r).dump() : r.error(), caso.atteso);
    }
    // Checked after the loop: the requests received match the number of cases, so no answer was
    // reused and none was asked for twice.
    EXPECT_EQ(server_.ricevute().size(), casi.size()) << "one request per call, nothing kept";
}

TEST_P(Disponibili, AnEmptyAddressIsUsedAsItIsAndReachesNothing) {
    // Overrides the address set by the constructor. The server stays up, so its empty list of
    // requests shows that no other address led to it.
    ambiente_.imposta("TESSARIL_CATALOGO_FIRMWARE", "");
    const auto r = firmware_disponibili();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("The firmware list could not be reached: ")) << r.error();
    EXPECT_TRUE(server_.ricevute().empty());
}

// Calls scarica_catalogo directly because it takes the time-out as an argument, which keeps the
// test short.
TEST_P(Disponibili, ASilentServerIsUnreachableAtTheTimeOut) {
    Rotta lenta = con(200, "OK", con_voce(VOCE_A));
    // Far longer than the time-out, so an answer can never arrive in time.
    lenta.pausa_prima = 60s;
    servi(lenta);
    const auto inizio = std::chrono::steady_clock::now();
    const auto r = scarica_catalogo(server_.url("/firmware.json"), 300ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The firmware list could not be reached: it took longer than 300 milliseconds");
    // A wide margin for slow machines, yet well under the 60 seconds of the pause: it fails if the
    // call waits for the server instead of giving up.
    EXPECT_LT(std::chrono::steady_clock::now() - inizio, 10s);
}

// Runs each test of the fixture twice, with false for HTTP and true for HTTPS. The suffixes make
// the two runs distinguishable by name in reports and filters.
INSTANTIATE_TEST_SUITE_P(HttpEHttps, Disponibili, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

} // namespace
} // namespace tessaril::firmware
