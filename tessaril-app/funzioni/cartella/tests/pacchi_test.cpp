/*
 * Checks packs from catalogue text to unpacked folder: first the functions that clean names and
 * read JSON, then the listing command, then unpacking, and last the download command that joins
 * fetching to unpacking. Most unpacking tests call apri_pacco straight on bytes in memory and a
 * temporary folder; the commands run against a loopback HTTPS server, steered by environment
 * variables and a settings file. Entries come from voce_di, which agrees with its bytes, and the
 * refusal cases then spoil the entry or the bytes. The tests for broken steps first record the
 * file calls of a good run, then repeat the run with one of those calls failing or killing the
 * process.
 */
#include "tessaril-app/funzioni/cartella/pacchi.h"

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/funzioni/cartella/esporta.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-library/oggetti.h"
#include "tests/support/child_process.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/http/server_http.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>

namespace tessaril::pacchi {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::Rotta;

// Built on the first call and kept until the process ends, so each fixture's server can hold a
// pointer to it and the tests share one set of certificates.
const test::CertificatiProva& certificati() {
    static const test::CertificatiProva c;
    return c;
}

// A pack of programs with these names, each a different sound.
std::string pacco(const std::vector<std::string>& nomi) {
    std::string bytes;
    for (std::size_t i = 0; i < nomi.size(); ++i) {
        // The second argument follows the position and starts at 1, so two programs with the same
        // name still differ in it.
        const auto p = test::programma(nomi[i], static_cast<std::uint32_t>(i + 1));
        // Programs are laid end to end with no header or separator, so the one at index k starts
        // at k * FORMAT_SIZE. Later tests depend on this to damage the third program or to cut it
        // out for comparison.
        bytes.append(reinterpret_cast<const char*>(p.bytes().data()), p.bytes().size());
    }
    return bytes;
}

// The span only points into the string, so the string must outlive it and must not be changed
// while the span is in use.
std::span<const std::uint8_t> come_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string sha(const std::string& bytes) {
    return oggetti::impronta(come_bytes(bytes)).hex();
}

// The entry that describes these bytes exactly.
Voce voce_di(const std::string& bytes, const std::string& nome = "Bass:Deep",
             const std::string& versione = "1.2") {
    // The fields are filled by position, and most are strings, so swapping two of them in Voce
    // would still compile and put values in the wrong place. The program count is a whole-number
    // division: 2552 bytes give 2, while 1000 bytes give 0.
    return Voce{"p1",
                nome,
                versione,
                "bass.pack",
                "https://127.0.0.1/bass.pack",
                sha(bytes),
                bytes.size(),
                bytes.size() / program::FORMAT_SIZE,
                "",
                "",
                ""};
}

// Looks one level deep and includes hidden entries, so a forgotten staging folder or mark shows up
// in the comparison. The set makes the result independent of directory order. A missing folder
// makes the iterator throw.
std::set<std::string> nomi_in(const fs::path& cartella) {
    std::set<std::string> nomi;
    for (const auto& e : fs::directory_iterator(cartella))
        nomi.insert(e.path().filename().string());
    return nomi;
}

// Fixture for the commands. The server, the home and the environment must be in place before a
// command is called, because the command takes no address or folder as an argument.
class Pacchi : public test::CasaFinta {
  protected:
    // The server member is built before this body runs, so its address can be written into the
    // environment. The proxy variables are given no value, since one inherited from the machine
    // could draw requests away from the loopback server.
    Pacchi() : server_(&certificati()) {
        ambiente_.imposta("TESSARIL_CA_FILE", certificati().ca().string());
        ambiente_.imposta("TESSARIL_CATALOGO_PACK", server_.url("/updates/tessaril/packs/packs.json"));
        for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ambiente_.imposta(proxy, std::nullopt);
    }

    // Chooses a programs folder of the test's own.
    fs::path scegli_cartella() {
        // The choice is made by writing the settings file directly, a heading line followed by the
        // folder's line. It has to happen before the command under test, and a test that skips it
        // gets the proposed folder instead. Calling it twice is harmless: the folder may already
        // exist and the file gets the same text.
        const fs::path cartella = casa() / "programmi";
        fs::create_directories(cartella);
        test::pianta_file(radice() / "impostazioni.txt",
                          "tessaril-impostazioni 1\ncartella " + cartella.string() + "\n");
        return cartella;
    }

    // Answers on the same path that the constructor put in the environment. A second call replaces
    // the earlier answer, which lets one test go through several catalogues.
    void catalogo(const std::string& corpo,
                  std::vector<std::pair<std::string, std::string>> intestazioni = {}) {
        server_.rotta("/updates/tessaril/packs/packs.json",
                      Rotta{200, "OK", std::move(intestazioni), corpo, {}, {}});
    }

    // Only computes the path. Nothing is created, so a test can still check that the command left
    // the home untouched.
    fs::path proposta_packs() const {
        return casa() / "Documents" / "Kelv" / "Tessaril Librarian" / "programs" / "Packs";
    }

    // GoogleTest builds a new fixture for each test, so the list of received requests starts empty
    // and can be compared with exact counts.
    test::ServerHttp server_;
};

// ---- Names

TEST(NomeDiFile, KeepsPrintableAsciiAndBlanksTheRest) {
    // Each byte outside printable ASCII, and each character a file name should not hold, turns
    // into a blank; blanks at the ends are then dropped and inner ones kept. So "a\b*c?" becomes
    // "a b c " and then "a b c". The result can be empty or "..", which the caller has to deal
    // with. In the case with \0 the string is built from a C literal, so it ends before the NUL
    // and the input is really "x", line feed, "y".
    const std::vector<std::pair<std::string, std::string>> casi = {
        {"Bass:Deep 1.2", "Bass Deep 1.2"},
        {"A/B", "A B"},
        {"Caf\u00E9", "Caf"},
        {"  x  ", "x"},
        {"a  b", "a  b"},
        {"\"<>|", ""},
        {"\u00E9", ""},
        {".", "."},
        {"..", ".."},
        {"a\\b*c?", "a b c"},
        {"x\ny\0z", "x y"},
        {"\xFF\xFEok", "ok"},
        {"../etc/passwd", ".. etc passwd"},
    };
    for (const auto& [dentro, fuori] : casi)
        EXPECT_EQ(esporta::nome_di_file(dentro), fuori) << dentro;
}

TEST(NomeCartella, IsNameAndVersionMadeSafe) {
    // Either half may vanish without leaving a stray blank: a name made only of forbidden
    // characters leaves just the version "2", and an empty version leaves ".. x" with nothing
    // after it.
    const std::vector<std::pair<Voce, std::string>> casi = {
        {voce_di("", "Bass:Deep", "1.2"), "Bass Deep 1.2"},
        {voce_di("", "\"<>", "2"), "2"},
        {voce_di("", "../x", ""), ".. x"},
    };
    for (const auto& [voce, nome] : casi)
        EXPECT_EQ(nome_cartella(voce), nome) << voce.nome;
}

// ---- Reading the catalogue

TEST(Catalogo, ReadsEveryFieldAndDefaultsTheOptionalOnes) {
    // An unfamiliar format number such as 99 is accepted, and unknown fields are skipped both at
    // the top and inside an entry. The address and the fingerprint are taken as written; the
    // fingerprint is compared only when the pack is unpacked.
    const auto voci = leggi_catalogo(R"({"formato": 99, "altro": [1], "pacchi": [
        {"id": "a", "nome": "N", "versione": "1", "file": "f", "url": "https://x/f", "sha256": "ABCDEF",
         "byte": 2552, "quanti": 2, "ignota": null}]})");
    ASSERT_TRUE(voci) << voci.error();
    ASSERT_EQ(voci->size(), 1u);
    // Comparing the dumped text also fixes the names and the order of the fields, because
    // ordered_json keeps the order in which they were written. The three fields missing from the
    // input come out as empty strings.
    EXPECT_EQ(Json((*voci)[0]).dump(),
              R"({"id":"a","nome":"N","versione":"1","file":"f","url":"https://x/f","sha256":"ABCDEF",)"
              R"("byte":2552,"quanti":2,"note":"","letto_con":"","fw_minimo":""})");
}

TEST(Catalogo, RefusesTheWholeDocumentForOneFault) {
    // The required text fields without their braces, so that each case can add its own numbers.
    // Its length counts in the duplicate case: 27 characters before it, 68 here, 9 for the first
    // byte field, 11 for quanti and a comma make 116, so the second "byte" key ends at column 122.
    const std::string voce = R"("id":"a","nome":"N","versione":"1","file":"f","url":"u","sha256":"s")";
    // A wrong type and a number out of range are told apart: "1" in quotes is an invalid type,
    // while 4294967296, one more than a u32 can hold, is an invalid value. An optional field may
    // be left out but may not be null, and a repeated key is refused rather than the last one
    // winning. Positions in the list are counted from 0.
    const std::vector<std::pair<std::string, std::string>> casi = {
        {R"({"pacchi": []})", "missing field `formato` in struct Catalogo"},
        {R"({"formato": 1})", "missing field `pacchi` in struct Catalogo"},
        {R"({"formato": "1", "pacchi": []})", "invalid type: string \"1\", expected u32 at formato"},
        {R"({"formato": 4294967296, "pacchi": []})",
         "invalid value: integer `4294967296`, expected u32 at formato"},
        {R"({"formato": 1, "pacchi": {}})", "invalid type: map, expected a sequence at pacchi"},
        {R"({"formato": 1, "pacchi": [{)" + voce + R"(,"byte":-1,"quanti":1}]})",
         "invalid value: integer `-1`, expected u64 at pacchi[0].byte"},
        {R"({"formato": 1, "pacchi": [{)" + voce + R"(,"byte":1,"quanti":1.5}]})",
         "invalid type: floating point `1.5`, expected u64 at pacchi[0].quanti"},
        {R"({"formato": 1, "pacchi": [{)" + voce + R"(,"byte":1,"quanti":1,"byte":2}]})",
         "duplicate field `byte` at line 1 column 122"},
        {R"({"formato": 1, "pacchi": [{)" + voce + R"(,"byte":1}]})",
         "missing field `quanti` in struct Voce at pacchi[0]"},
        {R"({"formato": 1, "pacchi": [{)" + voce + R"(,"byte":1,"quanti":1,"note":null}]})",
         "invalid type: null, expected a string at pacchi[0].note"},
        {R"({"formato": 1, "pacchi": [7]})", "invalid type: integer `7`, expected struct Voce at pacchi[0]"},
        {R"({"formato": 1, "pacchi": []} x)", "it is not a list this program understands"},
        {R"([1, []])", "it is not a list this program understands"},
        {R"("pacchi")", "it is not a list this program understands"},
    };
    for (const auto& [testo, errore] : casi) {
        const auto voci = leggi_catalogo(testo);
        // Stops the test here on an unexpected success, because the next line reads an error that
        // would not exist.
        ASSERT_FALSE(voci) << testo;
        EXPECT_EQ(voci.error(), errore) << testo;
    }
}

// ---- The command `pacchi_disponibili`, against the loopback HTTPS server

TEST_F(Pacchi, ListsEveryEntryWithItsFolderAndWhetherItIsThere) {
    const fs::path cartella = scegli_cartella();
    // The first two entries share name and version and so point to one folder. The byte sizes are
    // the counts times 1276, for example 3 * 1276 = 3828, and the last entry lists no programs at
    // all.
    catalogo(R"({"formato": 1, "pacchi": [
        {"id":"1","nome":"Bass:Deep","versione":"1.2","file":"f","url":"u","sha256":"s","byte":3828,"quanti":3},
        {"id":"2","nome":"Bass:Deep","versione":"1.2","file":"g","url":"u","sha256":"s","byte":3828,"quanti":3},
        {"id":"3","nome":"Pads","versione":"2","file":"h","url":"u","sha256":"s","byte":2552,"quanti":2},
        {"id":"4","nome":"Vuoto","versione":"0","file":"i","url":"u","sha256":"s","byte":0,"quanti":0}]})");
    const fs::path bass = cartella / "Packs" / "Bass Deep 1.2";
    // Entries count by their ending, in either case, and without being opened: the files hold a
    // single byte and one match is a folder. What lies inside that folder is not counted.
    fs::create_directories(bass / "sub.TESSARIL");
    test::pianta_file(bass / "a.TESSARIL", "x");
    test::pianta_file(bass / "b.tessaril", "x");
    test::pianta_file(bass / "sub.TESSARIL" / "c.tessaril", "x"); // not its own entry
    fs::create_directories(cartella / "Packs" / "Pads 2");
    // Only this file counts here. "note.txt" has another ending and "tessaril" has no dot before
    // it, so the folder reaches 1 of the 2 programs listed.
    test::pianta_file(cartella / "Packs" / "Pads 2" / "a.tessaril", "x");
    test::pianta_file(cartella / "Packs" / "Pads 2" / "note.txt", "x");
    test::pianta_file(cartella / "Packs" / "Pads 2" / "tessaril", "x");

    const auto stati = pacchi_disponibili();
    ASSERT_TRUE(stati) << stati.error();
    ASSERT_EQ(stati->size(), 4u);
    EXPECT_EQ((*stati)[0].voce.id, "1");
    EXPECT_TRUE((*stati)[0].locale) << "two program files and a folder named like one make three";
    EXPECT_EQ((*stati)[0].cartella, bass);
    EXPECT_EQ((*stati)[1].cartella, bass) << "entries are neither sorted nor merged";
    EXPECT_TRUE((*stati)[1].locale);
    EXPECT_FALSE((*stati)[2].locale) << "one program file short";
    EXPECT_FALSE((*stati)[3].locale) << "no folder: not there, even for no programs";
    EXPECT_EQ(
        Json((*stati)[2]).dump(),
        R"({"voce":{"id":"3","nome":"Pads","versione":"2","file":"h","url":"u","sha256":"s","byte":2552,)"
        R"("quanti":2,"note":"","letto_con":"","fw_minimo":""},"locale":false,"cartella":")" +
            (cartella / "Packs" / "Pads 2").string() + R"("})");
    // The whole listing costs one request, however many entries it has: whether a pack is there is
    // decided from the disk, and the packs' own addresses are not fetched.
    ASSERT_EQ(server_.ricevute().size(), 1u);
    EXPECT_EQ(server_.ricevute()[0].metodo, "GET");
}

TEST_F(Pacchi, WithNoFolderChosenPointsIntoTheProposalAndCreatesNothing) {
    catalogo(
        R"({"formato":1,"pacchi":[{"id":"1","nome":"A","versione":"1","file":"f","url":"u","sha256":"s","byte":0,"quanti":0}]})");
    const auto stati = pacchi_disponibili();
    ASSERT_TRUE(stati) << stati.error();
    EXPECT_EQ((*stati)[0].cartella, proposta_packs() / "A 1");
    EXPECT_FALSE((*stati)[0].locale);
    // Listing works out where a pack would go but must not make the folder; that is left to the
    // unpacking.
    EXPECT_FALSE(fs::exists(casa() / "Documents"));
}

TEST_F(Pacchi, ReadsTheCharacterSetTheAnswerDeclares) {
    // The byte E9 is é in ISO-8859-1 but not valid UTF-8 on its own. The answer therefore has to
    // be converted with the declared character set before the JSON is parsed, and the note comes
    // back as UTF-8.
    catalogo("{\"formato\":1,\"pacchi\":[{\"id\":\"1\",\"nome\":\"A\",\"versione\":\"1\",\"file\":\"f\","
             "\"url\":\"u\","
             "\"sha256\":\"s\",\"byte\":0,\"quanti\":0,\"note\":\"caf\xE9\"}]}",
             {{"Content-Type", "application/json; charset=ISO-8859-1"}});
    const auto stati = pacchi_disponibili();
    ASSERT_TRUE(stati) << stati.error();
    EXPECT_EQ((*stati)[0].voce.note, "caf\u00E9");
}

TEST_F(Pacchi, FailuresOfTheListAreTold) {
    struct Caso {
        std::string nome;
        // Runs just before the command and changes what the server or the environment offers it.
        std::function<void()> prepara;
        std::string inizio; // the error text begins so
    };
    // The cases share one fixture, each replacing the route set by the one before. The last one
    // empties the address variable and nothing sets it back, so a case added after it would no
    // longer reach the server.
    const std::vector<Caso> casi = {
        {"503 with the standard phrase",
         [this] {
             server_.rotta("/updates/tessaril/packs/packs.json", Rotta{503, "Busy", {}, "", {}, {}});
         },
         "the pack list answered 503 Service Unavailable"},
        {"a document of another shape", [this] { catalogo(R"({"pacchi":[]})"); },
         "the pack list is not shaped as expected: missing field `formato` in struct Catalogo"},
        {"text that is not UTF-8", [this] { catalogo("{\"x\":\"\xFF\"}"); },
         "The pack list could not be read: the answer is not valid text in the character set it declares"},
        {"an error page", [this] { catalogo("<html>Maintenance</html>"); },
         "the pack list is not shaped as expected: it is not a list this program understands"},
        {"a body longer than the length its answer declares",
         [this] {
             // With a declared length of 20 only `{"formato": 1, "pacc` is read, which is not
             // complete JSON. Had the whole body been read, the complaint would have been about a
             // field missing from the entry, so the expected text shows where reading stopped.
             Rotta r{200, "OK", {}, R"({"formato": 1, "pacchi": [{"id": "1"}]})", std::size_t{20}, {}};
             server_.rotta("/updates/tessaril/packs/packs.json", r);
         },
         "the pack list is not shaped as expected: it is not a list this program understands"},
        {"a compressed body, never asked for",
         [this] { server_.rotta("/updates/tessaril/packs/packs.json", test::compressa()); },
         "The pack list could not be read: the answer came compressed, and this program reads only plain "
         "text"},
        {"a sequence for the whole list", [this] { catalogo(R"([{"formato": 1}])"); },
         "the pack list is not shaped as expected: it is not a list this program understands"},
        {"an empty address is used as it is, the built-in one not tried",
         [this] { ambiente_.imposta("TESSARIL_CATALOGO_PACK", ""); }, "The pack list could not be reached: "},
    };
    for (const auto& c : casi) {
        c.prepara();
        const auto stati = pacchi_disponibili();
        ASSERT_FALSE(stati) << c.nome;
        // rfind with position 0 looks only at the start of the text, so this means "begins with".
        // The rest of the message can hold details from the system or the transfer library that
        // vary between machines.
        EXPECT_EQ(stati.error().rfind(c.inizio, 0), 0u) << c.nome << ": " << stati.error();
    }
}

// ---- Checks and unpacking

struct CasoControllo {
    std::string nome;
    std::string bytes;
    // Receives an entry that already matches the bytes. An empty function therefore means that the
    // bytes alone must cause the refusal.
    std::function<void(Voce&)> ritocca;
    // Compared as a beginning, so a case may stop where a detail from the program reader follows.
    std::string errore;
};

TEST(ApriPacco, ChecksEverythingBeforeWritingAnything) {
    test::TempDir dir;
    const std::string due = pacco({"A", "B"});
    const std::string mille(1000, 'x');
    std::string rotto = pacco({"A", "B", "C", "D", "E"});
    // Damages one byte in the program at index 2, the third. XOR with a value other than zero is
    // certain to change it. The entry is made later from these damaged bytes, so length and
    // fingerprint agree and only reading the program can fail.
    rotto[2 * program::FORMAT_SIZE + program::FORMAT_WORD_AT] ^= 0x55;
    // Where a case has two faults, the expected text settles which check speaks first. 2551 bytes
    // are also no whole number of programs, yet the length is reported; an empty pack listed with
    // 1 program reports the count, not the emptiness.
    const std::vector<CasoControllo> casi = {
        {"one byte short", due.substr(1), [&](Voce& v) { v.byte = due.size(); },
         "it arrived 2551 bytes long, the list says 2552. Stopped here."},
        {"another fingerprint", due,
         [](Voce& v) { v.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"; },
         "the fingerprint does not match. Expected 0123456789abcdef\u2026, got " + sha(due).substr(0, 16) +
             "\u2026. Either the download is damaged or the file is not the one that was published."},
        {"a short fingerprint", due, [](Voce& v) { v.sha256 = "abc"; },
         "the fingerprint does not match. Expected abc\u2026, got " + sha(due).substr(0, 16) +
             "\u2026. Either the download is damaged or the file is not the one that was published."},
        {"not whole programs", mille, [](Voce&) {},
         "this is not a pack: 1000 bytes is not a whole number of Programs (1276 bytes each)."},
        {"another count", due, [](Voce& v) { v.quanti = 3; },
         "it holds 2 Programs, the list says 3. Stopped here."},
        {"empty", "", [](Voce&) {}, "this pack is empty"},
        {"empty, one program listed", "", [](Voce& v) { v.quanti = 1; },
         "it holds 0 Programs, the list says 1. Stopped here."},
        {"the third of five unreadable", rotto, [](Voce&) {}, "Program 3 of 5 in this pack cannot be read: "},
        {"a name that makes no folder", due,
         [](Voce& v) {
             // With an empty version the folder name would be "..", and "Packs/.." is the folder
             // above, which the unpacking would then try to replace.
             v.nome = "..";
             v.versione = "";
         },
         "this pack's name and version make no folder name: \u201C..\u201D"},
        // Such names would all become the same folder "a b 1.2", each download replacing the last.
        // A folder the folder pane, as any file manager, would hide.
        {"a hidden name", due,
         [](Voce& v) {
             v.nome = ".nascosto";
             v.versione = "";
         },
         "this pack's name and version make no folder name: \u201C.nascosto\u201D"},
        {"a name with a line feed", due, [](Voce& v) { v.nome = "a\nb"; },
         "this pack's name and version make no folder name: \u201Ca\nb 1.2\u201D"},
        {"a name with a NUL", due, [](Voce& v) { v.nome = std::string("a\0b", 3); },
         "this pack's name and version make no folder name: \u201C" + std::string("a\0b", 3) + " 1.2\u201D"},
        {"a name with a delete", due, [](Voce& v) { v.nome = "ab\x7F"; },
         "this pack's name and version make no folder name: \u201Cab\x7F 1.2\u201D"},
        {"a name with a version holding a tab", due, [](Voce& v) { v.versione = "1.\t2"; },
         "this pack's name and version make no folder name: \u201CBass:Deep 1.\t2\u201D"},
        {"a name with a right-to-left override", due, [](Voce& v) { v.nome = "fw\u202Egpj"; },
         "this pack's name and version make no folder name: \u201Cfw\u202Egpj 1.2\u201D"},
        {"a name with a version holding a left-to-right mark", due, [](Voce& v) { v.versione = "1.\u200E2"; },
         "this pack's name and version make no folder name: \u201CBass:Deep 1.\u200E2\u201D"},
        {"a name with a control character beyond ASCII", due, [](Voce& v) { v.nome = "a\u009Bb"; },
         "this pack's name and version make no folder name: \u201Ca\u009Bb 1.2\u201D"},
        // A later unpacking would take such a folder for one that a killed run left.
        {"a name like an unpacking's staging folder", due,
         [](Voce& v) { v.versione = "1.incompleto.999999"; },
         "this pack's name and version make no folder name: \u201CBass Deep 1.incompleto.999999\u201D"},
        {"a name like a write's temporary file", due,
         [](Voce& v) {
             // Name and version are judged joined together: neither half is the whole of ".fw
             // 1.2.tmp", which starts with a dot and ends in ".tmp".
             v.nome = ".fw";
             v.versione = "1.2.tmp";
         },
         "this pack's name and version make no folder name: \u201C.fw 1.2.tmp\u201D"},
    };
    for (const auto& c : casi) {
        // The entry has to be made before ritocca runs, since making it afterwards would wipe out
        // the fault the case sets.
        Voce v = voce_di(c.bytes);
        c.ritocca(v);
        const auto aperto = apri_pacco(v, come_bytes(c.bytes), dir / "Packs");
        ASSERT_FALSE(aperto) << c.nome;
        EXPECT_EQ(aperto.error().rfind(c.errore, 0), 0u) << c.nome << ": " << aperto.error();
        // The folder did not exist before the call, so finding it here would mean that something
        // was written ahead of a check.
        EXPECT_FALSE(fs::exists(dir / "Packs")) << c.nome << ": not even the Packs folder is made";
    }
}

TEST(ApriPacco, AFingerprintInCapitalsMatches) {
    test::TempDir dir;
    const std::string due = pacco({"A", "B"});
    Voce v = voce_di(due);
    // Turns the hex letters into capitals and leaves the digits alone. The cast to unsigned char
    // is needed because toupper is undefined for negative values.
    for (auto& c : v.sha256)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(apri_pacco(v, come_bytes(due), dir / "Packs"));
}

TEST(ApriPacco, NamesEachProgramFileByPositionAndSafeName) {
    test::TempDir dir;
    // The number in front keeps files apart even when names are equal or empty. A name that cleans
    // down to nothing drops the underscore too, giving "P002.tessaril", and the slashes in
    // "../../x" become blanks, so the file cannot land in another folder.
    const std::string bytes = pacco({"A/B", "", "Pad", "   ", "../../x"});
    // Neither "a" nor "Packs" exists yet, so the unpacking has to create the parent folders as
    // well.
    const auto aperto = apri_pacco(voce_di(bytes), come_bytes(bytes), dir / "a" / "Packs");
    ASSERT_TRUE(aperto) << aperto.error();
    EXPECT_EQ(aperto->cartella, dir / "a" / "Packs" / "Bass Deep 1.2");
    EXPECT_EQ(aperto->quanti, 5u);
    EXPECT_EQ(nomi_in(aperto->cartella),
              (std::set<std::string>{"P001_A B.tessaril", "P002.tessaril", "P003_Pad.tessaril",
                                     "P004.tessaril", "P005_.. .. x.tessaril"}));
    // The file must be the pack's own bytes unchanged: the third program starts at 2 * 1276 = 2552
    // and runs for 1276 bytes.
    EXPECT_EQ(test::leggi_file(aperto->cartella / "P003_Pad.tessaril"),
              bytes.substr(2 * program::FORMAT_SIZE, program::FORMAT_SIZE));
    EXPECT_EQ(nomi_in(dir / "a" / "Packs"), std::set<std::string>{"Bass Deep 1.2"})
        << "no staging folder left";
    EXPECT_EQ(Json(*aperto).dump(), R"({"cartella":")" + aperto->cartella.string() + R"(","quanti":5})");
}

// Every pack folder name the system takes is unpacked: the staging folder and its mark are named to fit. One
// too long for the system is refused in plain words before anything is made.
TEST(ApriPacco, AFolderNameAsLongAsTheSystemAllowsIsUnpackedAndALongerOneRefused) {
    test::TempDir dir;
    const std::string bytes = pacco({"Pad"});
    std::set<std::string> attesi;
    // These are lengths of the whole folder name, with 255 as the longest. Adding ".incompleto."
    // and a process number to the name would not always fit: 248 + 12 is already 260, so long
    // names need a shorter staging name.
    for (const std::size_t lunghezza :
         {std::size_t(228), std::size_t(232), std::size_t(248), std::size_t(255)}) {
        SCOPED_TRACE(lunghezza);
        const std::string nome = std::string(lunghezza - 2, 'N');
        const auto aperto = apri_pacco(voce_di(bytes, nome, "1"), come_bytes(bytes), dir / "Packs");
        ASSERT_TRUE(aperto) << aperto.error();
        // The rounds share one Packs folder, so the expected set grows, and each round also checks
        // that the earlier packs are still there.
        attesi.insert(nome + " 1");
        EXPECT_EQ(nomi_in(dir / "Packs"), attesi) << "no staging folder or mark left";
        EXPECT_EQ(nomi_in(aperto->cartella), std::set<std::string>{"P001_Pad.tessaril"});
    }
    // The refusal gets a folder of its own, so that the emptiness check below can notice even a
    // new Packs folder.
    test::TempDir vuota;
    // 254 letters, a blank and a digit make 256 characters, one more than the limit.
    const std::string troppo = std::string(254, 'N') + " 1";
    const auto rifiutato =
        apri_pacco(voce_di(bytes, std::string(254, 'N'), "1"), come_bytes(bytes), vuota / "Packs");
    ASSERT_FALSE(rifiutato);
    EXPECT_EQ(rifiutato.error(),
              "this pack's name and version make a folder name too long for the system: \u201C" + troppo +
                  "\u201D");
    EXPECT_TRUE(fs::is_empty(vuota.path()));
}

TEST(ApriPacco, TheThousandthProgramIsNumberedOnFourDigits) {
    test::TempDir dir;
    // Three digits are the least width, not a fixed one: 999 gives "P999" and 1000 gives "P1000",
    // with no cut and no clash. Empty names keep the file names down to the number.
    std::vector<std::string> nomi(1000, "");
    const std::string bytes = pacco(nomi);
    const auto aperto = apri_pacco(voce_di(bytes), come_bytes(bytes), dir.path());
    ASSERT_TRUE(aperto) << aperto.error();
    EXPECT_TRUE(fs::exists(aperto->cartella / "P999.tessaril"));
    EXPECT_TRUE(fs::exists(aperto->cartella / "P1000.tessaril"));
}

TEST(ApriPacco, ReplacesAnEarlierFolderWhole) {
    test::TempDir dir;
    // The earlier folder holds a file of the user's, a subfolder and an old file with the same
    // name as a new one. All must go: the new folder takes its place and is not merged into it.
    const fs::path cartella = dir / "Bass Deep 1.2";
    fs::create_directories(cartella / "sotto");
    test::pianta_file(cartella / "mio.txt", "dell'utente");
    test::pianta_file(cartella / "P001_A.tessaril", "vecchio");
    const std::string bytes = pacco({"A", "B"});
    const auto aperto = apri_pacco(voce_di(bytes), come_bytes(bytes), dir.path());
    ASSERT_TRUE(aperto) << aperto.error();
    EXPECT_EQ(nomi_in(cartella), (std::set<std::string>{"P001_A.tessaril", "P002_B.tessaril"}));
    // The folder that was swapped out must be deleted too, not left beside the new one under its
    // staging name.
    EXPECT_EQ(nomi_in(dir.path()), std::set<std::string>{"Bass Deep 1.2"});
}

TEST(ApriPacco, ALinkInPlaceOfThePackFolderIsReplacedAndWhatItLeadsToKept) {
    test::TempDir dir;
    fs::create_directories(dir / "altrove");
    test::pianta_file(dir / "altrove" / "prezioso.txt", "resta");
    fs::create_directories(dir / "Packs");
    // The replacement has to act on the link itself. Following it would swap or empty the folder
    // it leads to, which belongs to someone else.
    fs::create_directory_symlink(dir / "altrove", dir / "Packs" / "Bass Deep 1.2");
    const std::string bytes = pacco({"A"});
    const auto aperto = apri_pacco(voce_di(bytes), come_bytes(bytes), dir / "Packs");
    ASSERT_TRUE(aperto) << aperto.error();
    EXPECT_FALSE(fs::is_symlink(aperto->cartella));
    EXPECT_EQ(nomi_in(aperto->cartella), std::set<std::string>{"P001_A.tessaril"});
    EXPECT_EQ(nomi_in(dir / "altrove"), std::set<std::string>{"prezioso.txt"});
    EXPECT_EQ(test::leggi_file(dir / "altrove" / "prezioso.txt"), "resta");
}

TEST(ApriPacco, TwoUnpackingsOfOnePackTakeTurns) {
    test::TempDir dir;
    const std::string bytes = pacco({"A", "B", "C"});
    // Each result starts as a failure, so a thread that never stored its own would be noticed. The
    // vector does not grow afterwards, so the threads can each write to their own element without
    // a lock.
    std::vector<Result<Aperto, std::string>> esiti(4, fail(std::string("not run")));
    std::vector<std::thread> fili;
    // All four run in one process, so the process number in a staging folder's name cannot tell
    // them apart. They have to wait for one another.
    for (auto& esito : esiti)
        fili.emplace_back([&] { esito = apri_pacco(voce_di(bytes), come_bytes(bytes), dir.path()); });
    for (auto& f : fili)
        f.join();
    for (const auto& esito : esiti)
        EXPECT_TRUE(esito) << esito.error();
    EXPECT_EQ(nomi_in(dir.path()), std::set<std::string>{"Bass Deep 1.2"});
    EXPECT_EQ(nomi_in(dir / "Bass Deep 1.2"),
              (std::set<std::string>{"P001_A.tessaril", "P002_B.tessaril", "P003_C.tessaril"}));
}

// A program killed while it unpacks leaves its staging folder; the next unpacking of any pack removes it,
// but not the folder of a process that still runs, nor a folder of the user's that merely has such a name.
TEST(ApriPacco, TheStagingFolderOfAKilledUnpackingIsRemovedByTheNext) {
    test::TempDir dir;
    const std::string bytes = pacco({"A", "B", "C"});
    test::FileOpsGuasti contate;
    {
        // A trial run in a folder of its own, just to record the file calls. The real run unpacks
        // the same bytes into an equally empty folder, so a position in this log points to the
        // same call there.
        test::TempDir prova;
        atomic::ScopedFileOps usa(contate);
        ASSERT_TRUE(apri_pacco(voce_di(bytes), come_bytes(bytes), prova.path()));
    }
    // Killed as it writes the last program.
    std::size_t n = 0;
    // Keeps the last match, counted from 1 because kill_at counts that way: a write at index 7 of
    // the log gives 8.
    for (std::size_t i = 0; i < contate.log().size(); ++i)
        if (contate.log()[i] == "write") n = i + 1;
    // The kill ends the whole process, so the unpacking runs in a child, and what it had written
    // stays on disk for the test to look at.
    const auto fine = test::run_in_child([&] {
        test::FileOpsGuasti ops;
        ops.kill_at(n);
        atomic::ScopedFileOps usa(ops);
        return static_cast<bool>(apri_pacco(voce_di(bytes), come_bytes(bytes), dir.path()));
    });
    ASSERT_TRUE(fine.killed);
    const std::set<std::string> lasciati = nomi_in(dir.path());
    const auto lasciata = std::find_if(lasciati.begin(), lasciati.end(), [](const std::string& nome) {
        return nome.starts_with("Bass Deep 1.2.incompleto.");
    });
    ASSERT_NE(lasciata, lasciati.end());
    EXPECT_EQ(nomi_in(dir / *lasciata).size(), 3u) << "the last program not yet written";

    // Must stay alive until the last check, because its process number stands for an unpacking
    // still at work.
    const test::RunningChild in_corso;
    const std::string suo = "Bass Deep 1.2.incompleto." + std::to_string(in_corso.pid());
    // Takes the dead child's number from the end of the leftover's name, so "Bass Deep
    // 1.2.incompleto.4321" would give "4321". A check of the process alone would let this folder
    // be deleted; it must be kept because no unpacking made it.
    const std::string dell_utente = "Pads 2.incompleto." + lasciata->substr(lasciata->rfind('.') + 1);
    fs::create_directories(dir / suo);
    fs::create_directories(dir / dell_utente);
    test::pianta_file(dir / dell_utente / "mio.tessaril", "mio");
    // Unpacking another pack clears it away.
    const std::string altri = pacco({"D"});
    // Uses another name and version on purpose: the cleaning must find leftovers of other packs,
    // not only those of the pack being unpacked.
    const auto aperto = apri_pacco(voce_di(altri, "Pads", "3"), come_bytes(altri), dir.path());
    ASSERT_TRUE(aperto) << aperto.error();
    EXPECT_EQ(nomi_in(dir.path()), (std::set<std::string>{"Pads 3", suo, dell_utente}));
    EXPECT_EQ(test::leggi_file(dir / dell_utente / "mio.tessaril"), "mio");
}

// A failure at any step of the unpacking leaves the earlier folder as it was and no staging folder.
TEST(ApriPacco, AFailedStepKeepsTheEarlierFolder) {
    struct Caso {
        std::string chiamata; // the file call that fails, counted from its first use
        std::string inizio;
    };
    // The write error begins with a path that changes from run to run, so its expected beginning
    // is empty and matches anything. For that case the check on the system's error text below does
    // the work.
    const std::vector<Caso> casi = {
        {"mkdir", "The folder could not be prepared: "},
        {"write", ""}, // "{path}: {error}"
        {"rename_exchange", "The folder that is already there could not be replaced: "},
    };
    const std::string bytes = pacco({"A", "B"});
    // Puts an earlier folder in place. Both the trial and the failing runs need it, because the
    // exchange happens only when there is something to replace.
    const auto con_il_vecchio = [](const fs::path& packs) {
        fs::create_directories(packs / "Bass Deep 1.2");
        test::pianta_file(packs / "Bass Deep 1.2" / "vecchio.tessaril", "v");
    };
    // The calls a successful unpacking over an earlier folder makes, to find the one to fail.
    test::TempDir prova;
    con_il_vecchio(prova.path());
    test::FileOpsGuasti contate;
    {
        atomic::ScopedFileOps usa(contate);
        ASSERT_TRUE(apri_pacco(voce_di(bytes), come_bytes(bytes), prova.path()));
    }
    for (const auto& c : casi) {
        test::TempDir dir;
        con_il_vecchio(dir.path());
        const fs::path cartella = dir / "Bass Deep 1.2";
        // The last such call: the staging folder is the last folder made, the last program the last write.
        std::size_t n = 0;
        for (std::size_t i = 0; i < contate.log().size(); ++i)
            if (contate.log()[i] == c.chiamata) n = i + 1;
        // Zero means that the trial run never made this call, in which case nothing would fail
        // below and the case would prove nothing.
        ASSERT_NE(n, 0u) << c.chiamata;

        test::FileOpsGuasti guaste;
        // The same error is used for each call, whatever it is, so one search for "No space left
        // on device" shows that the system's reason reaches the message.
        guaste.fail_at(n, ENOSPC);
        // Declared after guaste and so destroyed before it: the replacement is taken out while the
        // object it refers to still exists.
        atomic::ScopedFileOps usa(guaste);
        const auto aperto = apri_pacco(voce_di(bytes), come_bytes(bytes), dir.path());
        ASSERT_FALSE(aperto) << c.chiamata;
        EXPECT_EQ(aperto.error().rfind(c.inizio, 0), 0u) << aperto.error();
        EXPECT_NE(aperto.error().find("No space left on device"), std::string::npos) << aperto.error();
        // Neither a staging folder nor a second copy may remain, and the next check shows that the
        // old contents were not touched.
        EXPECT_EQ(nomi_in(dir.path()), std::set<std::string>{"Bass Deep 1.2"}) << c.chiamata;
        EXPECT_EQ(nomi_in(cartella), std::set<std::string>{"vecchio.tessaril"}) << c.chiamata;
    }
}

// ---- The command `pacco_scarica`

TEST_F(Pacchi, DownloadsChecksAndUnpacksIntoTheChosenFolder) {
    const fs::path cartella = scegli_cartella();
    const std::string bytes = pacco({"A", "B", "C"});
    server_.rotta("/p/bass.pack", Rotta{200, "OK", {}, bytes, {}, {}});
    Voce v = voce_di(bytes);
    // Reaches the server by host name, so the certificate has to be valid for "localhost" as well.
    // No catalogue is served in this test: the download works from the entry it is given.
    v.url = server_.url("/p/bass.pack", "localhost");
    const auto aperto = pacco_scarica(v);
    ASSERT_TRUE(aperto) << aperto.error();
    EXPECT_EQ(aperto->cartella, cartella / "Packs" / "Bass Deep 1.2");
    EXPECT_EQ(aperto->quanti, 3u);
    EXPECT_TRUE(completa(aperto->cartella, 3));
}

TEST_F(Pacchi, WithNoFolderChosenUnpacksIntoTheProposal) {
    const std::string bytes = pacco({"A"});
    server_.rotta("/p/a.pack", Rotta{200, "OK", {}, bytes, {}, {}});
    Voce v = voce_di(bytes);
    v.url = server_.url("/p/a.pack");
    const auto aperto = pacco_scarica(v);
    ASSERT_TRUE(aperto) << aperto.error();
    // Here the proposed folder does not exist yet and has to be made, unlike in the listing, which
    // only names it.
    EXPECT_EQ(aperto->cartella, proposta_packs() / "Bass Deep 1.2");
}

// "Packs" a link into the library, in the chosen folder or the proposed one: no pack replaces anything of
// it, whatever its name; nor where "Packs" holds the library, a pack named as the library's root.
TEST_F(Pacchi, NoPackIsUnpackedIntoTheLibrary) {
    const fs::path unita = radice() / "8D7A3B2C1E0F";
    test::pianta_file(unita / "snapshots" / "2026-01-01_10-00-00.txt", "backup");
    const std::string bytes = pacco({"A"});
    struct Caso {
        bool scelta;
        // Where the "Packs" link leads. Together with nome it decides which folder of the library
        // a replacement would hit.
        fs::path dove;
        std::string nome;
    };
    // The case without a chosen folder has to come first, because scegli_cartella writes a
    // settings file that stays for the later rounds. In the third case Packs leads to the
    // library's parent and the pack bears the root's name, so the target is the library itself.
    for (const Caso& caso : {Caso{false, unita, "snapshots"}, Caso{true, unita, "snapshots"},
                             Caso{true, radice().parent_path(), radice().filename().string()}}) {
        SCOPED_TRACE(caso.nome);
        const fs::path packs = caso.scelta ? scegli_cartella() / "Packs" : proposta_packs();
        fs::create_directories(packs.parent_path());
        // Removes the link left by the round before, not what it points to. In the first round
        // there is nothing to remove, which is no error.
        fs::remove(packs);
        fs::create_directory_symlink(caso.dove, packs);
        // The path comes back with the link unresolved, so it looks harmless and the refusal has
        // to come from apri_pacco.
        ASSERT_EQ(dove_vanno(), packs);
        // The empty version makes the folder name exactly the name given, for instance
        // "snapshots", which already exists in the library.
        const auto aperto = apri_pacco(voce_di(bytes, caso.nome, ""), come_bytes(bytes), dove_vanno());
        ASSERT_FALSE(aperto);
        EXPECT_EQ(aperto.error(), (packs / caso.nome).string() + std::string(cartella::VERSO_LA_LIBRERIA));
        EXPECT_EQ(test::leggi_file(unita / "snapshots" / "2026-01-01_10-00-00.txt"), "backup");
        EXPECT_EQ(nomi_in(unita), std::set<std::string>{"snapshots"});
    }
}

// A bind mount shows the library's folders under other paths with no link to resolve: they are known by
// what they are. Mounted in a child with a mount namespace of its own, so nothing reaches the machine's.
TEST_F(Pacchi, TheLibraryIsKnownUnderABindMountToo) {
    const fs::path unita = radice() / "8D7A3B2C1E0F";
    test::pianta_file(unita / "snapshots" / "2026-01-01_10-00-00.txt", "backup");
    const std::string bytes = pacco({"A"});
    const fs::path scelta = scegli_cartella();
    const fs::path packs = scelta / "Packs";
    const fs::path sulla_radice = casa() / "radice";
    const fs::path sopra = casa() / "sopra";
    // A bind mount needs an existing folder to cover, so these are made beforehand.
    for (const fs::path& cartella : {packs, scelta / "Exports", sulla_radice, sopra})
        fs::create_directories(cartella);
    // Failed expectations inside the child would not reach this process, so the child gathers its
    // outcomes as text and the parent compares them.
    const std::string detto = test::answer_from_child([&]() -> std::string {
        // A new namespace alone is not enough: where "/" is shared, mounts would still spread to
        // the machine, so the whole tree is made private first. Both calls need privileges that a
        // test run may lack.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "no mount namespace: " + std::string(std::strerror(errno));
        const std::vector<std::pair<fs::path, fs::path>> montaggi = {{unita, packs},
                                                                     {unita, scelta / "Exports"},
                                                                     {radice(), sulla_radice},
                                                                     {radice().parent_path(), sopra}};
        for (const auto& [cosa, dove] : montaggi)
            if (::mount(cosa.c_str(), dove.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return "no bind mount: " + std::string(std::strerror(errno));
        std::string detto;
        const auto aperto = apri_pacco(voce_di(bytes, "snapshots", ""), come_bytes(bytes), packs);
        detto += (aperto ? std::string("unpacked") : aperto.error()) + "\n";
        detto += test::leggi_file(unita / "snapshots" / "2026-01-01_10-00-00.txt") + "\n";
        // One path shows the library's root, the other the folder that holds it. Both choices must
        // be refused, though neither path contains the library's own.
        for (const fs::path& dove : {sulla_radice, sopra}) {
            const auto scelto = cartella::cartella_scegli(dove.string());
            detto += (scelto ? std::string("chosen") : scelto.error()) + "\n";
        }
        // The test never creates this last folder, so the answer has to come from the folder above
        // it, which shows the library's contents. True is printed as "1".
        const auto nella = cartella::nella_libreria(scelta / "Exports" / "2026-01-01_10-00-00 all");
        detto += nella ? std::to_string(*nella) : nella.error().text;
        return detto;
    });
    // Only the two setup failures begin with "no "; the outcome of the unpacking begins with a
    // path or with "unpacked". A machine that forbids mounting skips the test instead of failing
    // it.
    if (detto.starts_with("no ")) GTEST_SKIP() << detto;
    const std::string scelta_rifiutata =
        "That folder is the library that keeps your backups, lies inside it or "
        "holds it: please choose a folder apart from the library.\n";
    EXPECT_EQ(detto, (packs / "snapshots").string() + std::string(cartella::VERSO_LA_LIBRERIA) +
                         "\nbackup\n" + scelta_rifiutata + scelta_rifiutata + "1");
    EXPECT_EQ(nomi_in(unita), std::set<std::string>{"snapshots"});
    // Seen from the parent the mounts do not exist, so this looks at the real folder beneath and
    // shows that nothing was written there.
    EXPECT_TRUE(fs::is_empty(packs));
}

TEST_F(Pacchi, DownloadFailuresAreToldAndWriteNothing) {
    const fs::path cartella = scegli_cartella();
    const std::string bytes = pacco({"A"});
    // Made without certificates, so it speaks plain HTTP. It serves a good pack, which means that
    // a download by mistake would succeed and be noticed.
    test::ServerHttp in_chiaro;
    in_chiaro.rotta("/p", Rotta{200, "OK", {}, bytes, {}, {}});
    server_.rotta("/manca", Rotta{404, "Nope", {}, "", {}, {}});
    server_.rotta("/verso-http", test::redirect(in_chiaro.url("/p")));
    // The pack is followed by one more mebibyte, so the transfer has to be stopped at the 1276
    // bytes the entry declares instead of being read to its end.
    server_.rotta("/lungo", Rotta{200, "OK", {}, bytes + std::string(1 << 20, 'x'), {}, {}});
    Rotta non_http;
    non_http.grezza = bytes;
    server_.rotta("/non-http", non_http);
    // A thousand headers of a thousand characters each add up to about a megabyte ahead of a body
    // that is itself fine.
    Rotta teste{200, "OK", {}, bytes, {}, {}};
    for (int i = 0; i < 1000; ++i)
        teste.intestazioni.emplace_back("X-Riga-" + std::to_string(i), std::string(1000, 'a'));
    server_.rotta("/teste", teste);
    // Every failure of the transfer names the pack.
    const std::string non_raggiunto =
        "It could not be downloaded: the pack “Bass:Deep 1.2” could not be reached: ";
    struct Caso {
        std::string url;
        std::string inizio;
        // How many requests the plain server may have received so far. It is one server for the
        // whole loop, so the count adds up, and 0 throughout means that neither a direct address
        // nor a redirect got there.
        std::size_t richieste_in_chiaro;
    };
    // The scheme is compared exactly, so even "HTTPS" in capitals is refused. The phrase for 404
    // is the standard one, not the "Nope" the server sends. The last address relies on nothing
    // listening on port 1.
    const std::vector<Caso> casi = {
        {in_chiaro.url("/p"), "a pack can only be downloaded over https", 0},
        {"HTTPS" + server_.url("/p").substr(5), "a pack can only be downloaded over https", 0},
        {server_.url("/manca"), "the download answered 404 Not Found", 0},
        {server_.url("/verso-http"),
         non_raggiunto + "the server sent it on to an address that may not be followed", 0},
        {server_.url("/lungo"),
         "The download of the pack “Bass:Deep 1.2” stopped: it is longer than the 1276 bytes declared for it",
         0},
        {server_.url("/non-http"), non_raggiunto + "the server's answer was not HTTP", 0},
        {server_.url("/teste"), non_raggiunto + "the answer's headers are too large to read", 0},
        {"https://127.0.0.1:1/p", non_raggiunto + "no connection could be made to the server", 0},
    };
    for (const auto& c : casi) {
        Voce v = voce_di(bytes);
        v.url = c.url;
        const auto aperto = pacco_scarica(v);
        ASSERT_FALSE(aperto) << c.url;
        EXPECT_EQ(aperto.error().rfind(c.inizio, 0), 0u) << c.url << ": " << aperto.error();
        EXPECT_EQ(in_chiaro.ricevute().size(), c.richieste_in_chiaro) << c.url;
    }
    // Checked once after the loop, because a folder made by any of the cases would still be there.
    EXPECT_FALSE(fs::exists(cartella / "Packs"));
}

} // namespace
} // namespace tessaril::pacchi
