/*
 * Checks three stages of sending a calibration reading to an archive: building the JSON document,
 * choosing the destination, and the upload itself. The document tests call the builder with fixed
 * values, while the rest share a fixture holding a fake home, an instrument state and a loopback
 * server. An upload test sets an address and key, stores a reading, plants the server's answer and
 * calls invia_curve, then checks the outcome and the requests received. The marker inviata.txt
 * links one upload to the next: when it holds the reading's fingerprint, the document goes light,
 * without the data.
 */
#include "tessaril-app/funzioni/firmware/invio_curve.h"

#include "tessaril-app/funzioni/cartella/archivio.h"
#include "tessaril-app/funzioni/firmware/calibrazione.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-library/oggetti.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/http/proxy_connect.h"
#include "tests/support/http/server_http.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::invio {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::Rotta;
using namespace std::chrono_literals;

// A distinctive text, so that searching bodies, results and error messages for it shows whether
// the key got anywhere but its header.
constexpr const char* CHIAVE = "segreto-4f1c9e";
constexpr const char* CHIAVE_A_CAPO =
    "the archive key holds a line break or another control character, so nothing was sent";

// Built once at first use and kept until the program ends, because the servers are handed its
// address and must not outlive it.
const test::CertificatiProva& certificati() {
    static const test::CertificatiProva c;
    return c;
}

// A unit "U1" registered with the serial number TS-0001 for the board CUR, and
// an archive on loopback.
class Archivio : public test::CasaFinta {
  protected:
    Archivio() : server_(&certificati()) {
        // The server presents a certificate made for the tests, so the client has to be pointed at
        // the authority that goes with it.
        ambiente_.imposta("TESSARIL_CA_FILE", certificati().ca().string());
        ambiente_.imposta("TESSARIL_CATALOGO_ARCHIVIO", server_.url("/updates/tessaril/archivio.json"));
        // Unset first, so that settings of the machine running the tests neither pick the
        // destination nor route the loopback requests through a proxy.
        for (const char* nome : {"TESSARIL_ARCHIVE_URL", "TESSARIL_ARCHIVE_KEY", "TESSARIL_ARCHIVE_CLASS",
                                 "http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ambiente_.imposta(nome, std::nullopt);
        // The serial number is found through the board: the state says CUR, and the unit whose uid
        // is CUR is U1. Tests rewrite this file to break that chain at one link.
        test::pianta_file(radice() / "unita.txt",
                          "tessaril-unita 1\nunit U1\n  seriale TS-0001\n  uid CUR\n");
        *stato_.serie() = "CUR";
    }

    fs::path unita() const { return radice() / "U1"; }
    fs::path curve() const { return unita() / "curve"; }

    // Sets the address and the key together, since an address without a key makes the choice pass
    // on to the next source.
    void archivio_da_ambiente(const std::string& percorso = "/archivio") {
        ambiente_.imposta("TESSARIL_ARCHIVE_URL", server_.url(percorso, "localhost"));
        ambiente_.imposta("TESSARIL_ARCHIVE_KEY", CHIAVE);
    }

    // A stored reading of 46,080 bytes; answers its fingerprint.
    std::string lettura(std::uint8_t riempi = 0) {
        // The size follows from the format name calib-8x6x40x6f32-le: 8 x 6 x 40 = 1,920 points,
        // each of 6 floats of 4 bytes, gives 46,080.
        const std::vector<std::uint8_t> bytes(46080, riempi);
        // The file is named after the fingerprint of its content, so a different fill byte makes a
        // different reading and the same one writes the same file again.
        const std::string impronta = oggetti::impronta(bytes).hex();
        fs::create_directories(curve());
        test::pianta_file(curve() / (impronta + ".calib"),
                          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return impronta;
    }

    // A later call for the same path takes the place of the earlier answer, which lets one test
    // change the archive's reply between uploads.
    void risponde(Rotta rotta, const std::string& percorso = "/archivio") {
        server_.rotta(percorso, std::move(rotta));
    }

    // Leaves out requests for other paths, because the address catalogue is served by the same
    // server and would spoil the counts.
    std::vector<test::Ricevuta> al_archivio() const {
        std::vector<test::Ricevuta> fuori;
        for (auto& r : server_.ricevute())
            if (r.percorso == "/archivio") fuori.push_back(r);
        return fuori;
    }

    stato::Stato stato_;
    test::ServerHttp server_;
};

// Tests that need a reply cut short or stalled take this one and change its declared length or its
// pause.
Rotta json(const std::string& corpo, int stato = 200, const std::string& ragione = "OK") {
    return Rotta{stato, ragione, {{"Content-Type", "application/json"}}, corpo, std::nullopt, {}};
}

// ---- The document

TEST(Documento, IsCompactWithItsKeysInOrder) {
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
    // Compared as raw text and not as parsed JSON, so the order of the keys and the lack of white
    // space count too. The byte count is that of the data passed in, here 4, and the fingerprint
    // is copied as given: "abc" goes through unchanged.
    EXPECT_EQ(
        documento("TS-0001", 1773480600, "abc", bytes, 0.1f, true),
        R"({"versione_formato":2,"invio_id":")" + invio_id("TS-0001", 1773480600, "abc") +
            R"(","seriale":"TS-0001","letto_il":"2026-03-14T09:30:00.000Z",)"
            R"("programma":{"nome":"tessaril-librarian","versione":"1.0.0","modo":"cliente"},)"
            R"("strumento":{"dimensione_programma":1276},)"
            R"("lettura":{"punti_attesi":1920,"punti_mancanti":0,"durata_s":0.1,"completa":true},)"
            R"("curve":{"formato":"calib-8x6x40x6f32-le","byte":4,"sha256":"abc","dati_base64":"AQIDBA=="}})");
    // The light form drops the data but still states its size, so the reading stays described in
    // full.
    const auto leggero = Json::parse(documento("TS-0001", 1773480600, "abc", bytes, 0.1f, false));
    EXPECT_FALSE(leggero["curve"].contains("dati_base64"));
    EXPECT_EQ(leggero["curve"]["byte"], 4);
}

TEST(Documento, WritesTheSecondsAsTheShortestFloatOrNull) {
    // Widened to double, 0.1f would print as 0.10000000149011612; the cases ask for the shortest
    // text that still gives the same float. NaN and infinity have no form in JSON, hence null.
    const std::vector<std::pair<float, std::string>> casi = {
        {0.1f, "0.1"},
        {12.345f, "12.345"},
        {2.0f, "2.0"},
        {0.0f, "0.0"},
        {1e20f, "1e+20"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& [durata, testo] : casi) {
        const auto d = Json::parse(documento("S", 0, "f", {}, durata, false));
        EXPECT_EQ(d["lettura"]["durata_s"].dump(), testo) << durata;
        // Reading the text back must give the very same float. The non-finite cases are left out
        // because they were written as null, which cannot be read as a number.
        if (std::isfinite(durata)) {
            EXPECT_EQ(d["lettura"]["durata_s"].get<float>(), durata);
        }
    }
}

TEST(Documento, IdAndBase64MatchKnownValues) {
    // A literal value pins how the id is derived. The other tests compute their expected id with
    // invio_id itself, so a change in the derivation would pass unnoticed there.
    EXPECT_EQ(
        invio_id("TS-0001", 1773480600, "7e36bec0af80ff78cd2cba3643b862a6c0e3ec56e52acabe92b246dcd6ad4816"),
        "785e4242932f379eacf804ba2ecfca4c");
    // Lengths 0 to 4 cover each padding: one byte left over gives two equals signs, two give one,
    // none gives none. The last case has bytes above 0x7F and needs the slash of the standard
    // alphabet: FF FE FD splits into 63, 63, 59, 61, which is "//79".
    const std::vector<std::pair<std::string, std::string>> casi = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\xFE\xFD", "//79"}};
    for (const auto& [dentro, fuori] : casi)
        EXPECT_EQ(base64(std::span(reinterpret_cast<const std::uint8_t*>(dentro.data()), dentro.size())),
                  fuori);
    // 46,080 is a multiple of 3, so there is no padding: 46,080 / 3 x 4 = 61,440.
    EXPECT_EQ(base64(std::vector<std::uint8_t>(46080, 7)).size(), 61440u);
}

// ---- The destination

struct CasoDove {
    // The defaults let a row name only what it is about. Arguments go by position, so a row
    // expecting an error has to spell out the key and class before it, though they are not
    // compared then.
    CasoDove(std::string nome_, std::map<std::string, std::string> ambiente_,
             std::optional<std::string> conf_, std::optional<Rotta> catalogo_,
             std::optional<std::string> url_, std::string chiave_ = "k", std::string classe_ = "",
             std::string errore_ = "")
        : nome(std::move(nome_)), ambiente(std::move(ambiente_)), conf(std::move(conf_)),
          catalogo(std::move(catalogo_)), url(std::move(url_)), chiave(std::move(chiave_)),
          classe(std::move(classe_)), errore(std::move(errore_)) {}

    std::string nome;
    std::map<std::string, std::string> ambiente;
    std::optional<std::string> conf; // archivio.conf in the unit folder
    // None makes the route answer 404, so a row is not helped by the catalogue of the row before.
    std::optional<Rotta> catalogo;   // the archive address catalogue's answer
    std::optional<std::string> url;  // the destination's address, none for no destination
    std::string chiave;
    std::string classe;
    std::string errore; // the choice's error
};

// The order is environment, then archivio.conf, then catalogue. A source lacking the address or a
// usable key is passed over, but one that gives both with a bad value ends the choice with an
// error, and later sources are not asked.
TEST_F(Archivio, TheDestinationComesFromTheFirstSourceThatGivesOne) {
    const fs::path chiave_file = casa() / "chiave.txt";
    // The blanks and the line end around the key must go: the row using this file expects
    // "dal-file".
    test::pianta_file(chiave_file, "  dal-file \n");
    const fs::path chiave_doppia = casa() / "doppia.txt";
    // Trimming removes only the outer line end; the break between the two lines stays inside the
    // key and must be refused.
    test::pianta_file(chiave_doppia, "riga1\nriga2\n");
    // Also given to rows where the environment should decide, as a bait: if the file were read by
    // mistake, the address would be conf.example.
    const std::string conf = "url = https://conf.example/a\nkey = k\n";
    const Rotta dal_catalogo = json(R"({"url": "https://cat.example/x", "chiave": "k", "classe": " c "})");
    const std::vector<CasoDove> casi = {
        {"the environment",
         {{"TESSARIL_ARCHIVE_URL", " https://env.example/a "}, {"TESSARIL_ARCHIVE_KEY", "k"}},
         conf,
         std::nullopt,
         "https://env.example/a"},
        {"the environment with a class",
         {{"TESSARIL_ARCHIVE_URL", "https://env.example/a"},
          {"TESSARIL_ARCHIVE_KEY", " k "},
          {"TESSARIL_ARCHIVE_CLASS", " studio "}},
         std::nullopt,
         std::nullopt,
         "https://env.example/a",
         "k",
         "studio"},
        {"an address without a key passes to the file",
         {{"TESSARIL_ARCHIVE_URL", "https://env.example/a"}},
         conf,
         std::nullopt,
         "https://conf.example/a"},
        {"a blank key passes to the file",
         {{"TESSARIL_ARCHIVE_URL", "https://env.example/a"}, {"TESSARIL_ARCHIVE_KEY", "  "}},
         conf,
         std::nullopt,
         "https://conf.example/a"},
        {"a class alone does nothing",
         {{"TESSARIL_ARCHIVE_CLASS", "c"}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"plain http in the environment is refused, the file is not read",
         {{"TESSARIL_ARCHIVE_URL", "http://env.example/a"}, {"TESSARIL_ARCHIVE_KEY", "k"}},
         conf,
         std::nullopt,
         std::nullopt,
         "k",
         "",
         "the archive address must be https"},
        {"https in capitals is refused",
         {{"TESSARIL_ARCHIVE_URL", "HTTPS://env.example/a"}, {"TESSARIL_ARCHIVE_KEY", "k"}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         "k",
         "",
         "the archive address must be https"},
        {"the last of key and chiave wins",
         {},
         "url=https://conf.example/a\nkey=uno\nchiave = due\r\n",
         std::nullopt,
         "https://conf.example/a",
         "due"},
        {"comments, other keys, a value holding =",
         {},
         "# url=https://commento.example\nURL=https://maiuscole.example\nsenza "
         "uguale\n\n"
         "  url = https://conf.example/a?x=1&y=2  \nclass=c\nkey=k",
         std::nullopt,
         "https://conf.example/a?x=1&y=2",
         "k",
         "c"},
        {"a key file replaces the key",
         {},
         "key_file=" + chiave_file.string() + "\nkey=scritta\nurl=https://conf.example/a\n",
         std::nullopt,
         "https://conf.example/a",
         "dal-file"},
        {"a key file that cannot be read leaves no key: the catalogue is asked",
         {},
         "url=https://conf.example/a\nkey=k\nchiave_file=" + (casa() / "manca").string() + "\n",
         dal_catalogo,
         "https://cat.example/x",
         "k",
         "c"},
        {"a key of two lines is refused, the catalogue is not asked",
         {},
         "url=https://conf.example/a\nkey_file=" + chiave_doppia.string() + "\n",
         dal_catalogo,
         std::nullopt,
         "k",
         "",
         CHIAVE_A_CAPO},
        {"a key with a carriage return is refused",
         {},
         "url=https://conf.example/a\nkey=a\rb\n",
         std::nullopt,
         std::nullopt,
         "k",
         "",
         CHIAVE_A_CAPO},
        {"a key with a line feed in the environment is refused, the file is not read",
         {{"TESSARIL_ARCHIVE_URL", "https://env.example/a"}, {"TESSARIL_ARCHIVE_KEY", "a\nb"}},
         conf,
         std::nullopt,
         std::nullopt,
         "k",
         "",
         CHIAVE_A_CAPO},
        {"a class with a control character is refused",
         {},
         "url=https://conf.example/a\nkey=k\nclass=a\x01b\n",
         std::nullopt,
         std::nullopt,
         "k",
         "",
         "the archive sender class holds a line break or another control character, so nothing was sent"},
        {"a catalogue handing out a key of two lines is refused",
         {},
         std::nullopt,
         json(R"({"url": "https://cat.example/x", "chiave": "a\r\nb"})"),
         std::nullopt,
         "k",
         "",
         CHIAVE_A_CAPO},
        {"a file that is not UTF-8 gives nothing",
         {},
         "url=https://conf.example/a\nkey=\xFF\n",
         std::nullopt,
         std::nullopt},
        {"the catalogue", {}, std::nullopt, dal_catalogo, "https://cat.example/x", "k", "c"},
        {"a catalogue handing out plain http is refused",
         {},
         std::nullopt,
         json(R"({"url": "http://cat.example/x", "chiave": "k"})"),
         std::nullopt,
         "k",
         "",
         "the archive address must be https"},
        {"a catalogue without chiave gives nothing",
         {},
         std::nullopt,
         json(R"({"url": "https://cat.example/x"})"),
         std::nullopt},
        {"a catalogue without url gives nothing", {}, std::nullopt, json(R"({"chiave": "k"})"), std::nullopt},
        {"a catalogue with a key twice gives nothing",
         {},
         std::nullopt,
         json(R"({"url": "https://cat.example/x", "chiave": "k", "chiave": "j"})"),
         std::nullopt},
        {"a catalogue with a null gives nothing",
         {},
         std::nullopt,
         json(R"({"url": "https://cat.example/x", "chiave": "k", "classe": null})"),
         std::nullopt},
        {"a catalogue answering 404 gives nothing",
         {},
         std::nullopt,
         json("{}", 404, "Not Found"),
         std::nullopt},
        {"a catalogue answering HTML gives nothing",
         {},
         std::nullopt,
         Rotta{200, "OK", {{"Content-Type", "text/html"}}, "<html></html>", std::nullopt, {}},
         std::nullopt},
        {"an empty catalogue address gives nothing",
         {{"TESSARIL_CATALOGO_ARCHIVIO", ""}},
         std::nullopt,
         dal_catalogo,
         std::nullopt},
    };
    for (const auto& c : casi) {
        // Made anew for each row, so one row's variables are gone before the next; otherwise an
        // address and key from the environment would hide the file and the catalogue in later
        // rows.
        test::Ambiente ambiente;
        for (const auto& [nome, valore] : c.ambiente)
            ambiente.imposta(nome, valore);
        // The file of the row before must not linger in rows without one. Removing a file that is
        // not there is no error.
        fs::remove(unita() / FILE_ARCHIVIO);
        if (c.conf) test::pianta_file(unita() / FILE_ARCHIVIO, *c.conf);
        server_.rotta("/updates/tessaril/archivio.json", c.catalogo.value_or(json("{}", 404, "Not Found")));

        const auto dove = scegli(unita(), radice());
        // There are three outcomes to tell apart: an error, success without a destination, and
        // success with one. Error rows stop here because there is no value to look into.
        if (!c.errore.empty()) {
            ASSERT_FALSE(dove) << c.nome;
            EXPECT_EQ(dove.error(), c.errore) << c.nome;
            continue;
        }
        ASSERT_TRUE(dove) << c.nome << ": " << dove.error();
        // An assertion and not an expectation, since the lines below dereference the inner
        // optional.
        ASSERT_EQ(dove->has_value(), c.url.has_value()) << c.nome;
        if (!c.url) continue;
        EXPECT_EQ((*dove)->url, *c.url) << c.nome;
        EXPECT_EQ((*dove)->chiave, c.chiave) << c.nome;
        EXPECT_EQ((*dove)->classe, c.classe) << c.nome;
    }
}

TEST_F(Archivio, WithoutAUnitFolderTheFileIsLookedForInTheRoot) {
    test::pianta_file(radice() / FILE_ARCHIVIO, "url=https://radice.example\nkey=k\n");
    const auto dove = scegli(std::nullopt, radice());
    // The first test is for the absence of an error, the second for a destination actually found.
    ASSERT_TRUE(dove && *dove);
    EXPECT_EQ((*dove)->url, "https://radice.example");
}

// ---- The upload, against the loopback archive

TEST_F(Archivio, TheFirstUploadIsFullThenTheSameReadingGoesLight) {
    // With the clock held, the time in the document and the id made from it can be predicted:
    // 1773480600 is 2026-03-14T09:30:00Z.
    orologio::Fermo fermo(1773480600);
    archivio_da_ambiente();
    risponde(json(R"({"serve_dati": false})"));
    const std::string impronta = lettura(3);

    const auto primo = invia_curve(stato_, impronta, 12.5f);
    ASSERT_TRUE(primo) << primo.error();
    // The three values are mandato, perche and leggero, in the order of the JSON checked further
    // down.
    EXPECT_EQ(*primo, (EsitoInvio{true, "", false}));
    EXPECT_EQ(test::leggi_file(curve() / "inviata.txt"), impronta);

    // An object without serve_dati is still accepted as proof of arrival and asks for nothing
    // more.
    risponde(json("{}"));
    const auto secondo = invia_curve(stato_, impronta, 12.5f);
    ASSERT_TRUE(secondo) << secondo.error();
    EXPECT_EQ(*secondo, (EsitoInvio{true, "", true}));
    EXPECT_EQ(Json(*secondo).dump(), R"({"mandato":true,"perche":"","leggero":true})");

    const auto ricevute = al_archivio();
    // Stops the test on a wrong count, because both requests are then reached by index.
    ASSERT_EQ(ricevute.size(), 2u);
    for (const auto& r : ricevute) {
        EXPECT_EQ(r.metodo, "POST");
        EXPECT_EQ(r.intestazioni.at("x-api-key"), CHIAVE);
        EXPECT_EQ(r.intestazioni.at("content-type"), "application/json");
        // Without a class the header is left out altogether, not sent empty.
        EXPECT_EQ(r.intestazioni.count("x-sender-class"), 0u);
    }
    const auto pieno = Json::parse(ricevute[0].corpo);
    EXPECT_EQ(pieno["seriale"], "TS-0001");
    EXPECT_EQ(pieno["curve"]["byte"], 46080);
    EXPECT_EQ(pieno["curve"]["sha256"], impronta);
    EXPECT_EQ(pieno["curve"]["dati_base64"], base64(std::vector<std::uint8_t>(46080, 3)));
    // 12.5 has an exact binary form, so comparing for equality holds.
    EXPECT_EQ(pieno["lettura"]["durata_s"], 12.5);
    EXPECT_EQ(pieno["letto_il"], "2026-03-14T09:30:00.000Z");
    EXPECT_EQ(pieno["invio_id"], invio_id("TS-0001", 1773480600, impronta));
    const auto leggero = Json::parse(ricevute[1].corpo);
    EXPECT_FALSE(leggero["curve"].contains("dati_base64"));
    for (const auto& testo :
         {ricevute[0].corpo, ricevute[1].corpo, Json(*primo).dump(), Json(*secondo).dump()})
        EXPECT_EQ(testo.find(CHIAVE), std::string::npos) << "the key travels in its header only";
}

// The class header, absent in the upload above, appears once the environment gives a class beside
// the address and key.
TEST_F(Archivio, TheClassTravelsWhenThereIsOne) {
    archivio_da_ambiente();
    ambiente_.imposta("TESSARIL_ARCHIVE_CLASS", "studio");
    risponde(json("{}"));
    ASSERT_TRUE(invia_curve(stato_, lettura(), 0.0f));
    ASSERT_EQ(al_archivio().size(), 1u);
    EXPECT_EQ(al_archivio()[0].intestazioni.at("x-sender-class"), "studio");
}

TEST_F(Archivio, ALightDocumentAskedForItsDataIsFollowedByAFullOneUnderANewId) {
    archivio_da_ambiente();
    // The same answer meets both documents, so the full one is asked for its data again as well;
    // exactly two requests show that the exchange ends there.
    risponde(json(R"({"serve_dati": true})"));
    const std::string impronta = lettura();
    // The marker counts as a match despite the line feed, so the first document goes light. After
    // the upload it is written again without one.
    test::pianta_file(curve() / "inviata.txt", impronta + "\n");

    const auto esito = invia_curve(stato_, impronta, 1.0f);
    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(*esito, (EsitoInvio{true, "", false}));
    const auto ricevute = al_archivio();
    ASSERT_EQ(ricevute.size(), 2u) << "a full document is never followed by another";
    const auto primo = Json::parse(ricevute[0].corpo);
    const auto secondo = Json::parse(ricevute[1].corpo);
    EXPECT_FALSE(primo["curve"].contains("dati_base64"));
    EXPECT_TRUE(secondo["curve"].contains("dati_base64"));
    // Serial number and fingerprint are the same in both documents, so of the three values behind
    // the id only the time can set them apart; that is why the reading time must differ as well.
    EXPECT_NE(primo["invio_id"], secondo["invio_id"]);
    EXPECT_NE(primo["letto_il"], secondo["letto_il"]);
    EXPECT_EQ(test::leggi_file(curve() / "inviata.txt"), impronta);
}

TEST_F(Archivio, AFullDocumentAskedForItsDataIsNotSentAgain) {
    archivio_da_ambiente();
    risponde(json(R"({"serve_dati": true})"));
    const std::string impronta = lettura();
    // A marker that names something else makes the first document a full one, so the archive's
    // request for data has nothing left to bring.
    test::pianta_file(curve() / "inviata.txt", "ALTRA");
    const auto esito = invia_curve(stato_, impronta, 1.0f);
    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(*esito, (EsitoInvio{true, "", false}));
    EXPECT_EQ(al_archivio().size(), 1u);
}

TEST_F(Archivio, AMarkerInCapitalsIsAnotherReading) {
    archivio_da_ambiente();
    risponde(json("{}"));
    const std::string impronta = lettura();
    std::string maiuscola = impronta;
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    for (auto& c : maiuscola)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    test::pianta_file(curve() / "inviata.txt", maiuscola);
    const auto esito = invia_curve(stato_, impronta, 1.0f);
    ASSERT_TRUE(esito) << esito.error();
    // The marker is compared letter by letter: the same digits in capitals do not match, so the
    // data goes along again.
    EXPECT_FALSE(esito->leggero);
}

TEST_F(Archivio, AReplyThatIsNoProofFailsAndKeepsTheMarker) {
    // Has no certificates and so speaks plain HTTP. It is the target of a redirect that would
    // carry the key over an open connection, and must receive nothing.
    test::ServerHttp in_chiaro;
    const test::ProxyConnect riaggancia(test::ProxyConnect::Modo::Riaggancia);
    struct Caso {
        std::string nome;
        // Runs after the common setup of each pass and just before the upload, so it can replace
        // the address or the answer for that case.
        std::function<void()> prepara;
        std::string errore; // the whole text, or its beginning when it ends in ": "
    };
    // The 500 reply carries the reason "Oops", yet the message says "Internal Server Error": the
    // words come from the code, not from the reply. The 401 reply repeats the key in its body, and
    // the message must not quote it.
    const std::vector<Caso> casi = {
        {"HTML with 200",
         [&] {
             risponde(Rotta{200, "OK", {{"Content-Type", "text/html"}}, "<html/>", {}, {}});
         },
         "the archive answered 200 OK and not JSON, so there is no proof it "
         "arrived"},
        {"JSON with 500", [&] { risponde(json(R"({"serve_dati": false})", 500, "Oops")); },
         "the archive answered 500 Internal Server Error and not JSON, so there "
         "is no proof it arrived"},
        {"a redirect is not followed", [&] { risponde(test::redirect(in_chiaro.url("/archivio"))); },
         "the archive answered 302 Found and not JSON, so there is no proof it "
         "arrived"},
        {"a redirect on https is not followed either",
         [&] { risponde(test::redirect(server_.url("/altrove"))); },
         "the archive answered 302 Found and not JSON, so there is no proof it "
         "arrived"},
        {"a reply echoing the key",
         [&] { risponde(json(std::string("<") + CHIAVE + ">", 401, "Unauthorized")); },
         "the archive answered 401 Unauthorized and not JSON, so there is no "
         "proof it arrived"},
        {"a reply cut short",
         [&] {
             auto corta = json(R"({"serve_dati": false})");
             // The body has 21 bytes but announces 100, so the client is still waiting for 79 when
             // the connection closes.
             corta.lunghezza_dichiarata = 100;
             risponde(corta);
         },
         "the calibration went out, but the archive's answer stopped: the connection closed before the whole "
         "answer arrived, so there is no proof it arrived"},
        {"no answer", [&] { ambiente_.imposta("TESSARIL_ARCHIVE_URL", "https://127.0.0.1:1/archivio"); },
         "the calibration was not sent: no connection could be made to the server"},
        // Last: the proxy stays in the environment.
        {"a proxy that hangs up after opening the tunnel",
         [&] {
             // Exceptions for loopback would let the request bypass the proxy, so both spellings
             // are cleared before the proxy is set.
             ambiente_.imposta("no_proxy", std::nullopt);
             ambiente_.imposta("NO_PROXY", std::nullopt);
             ambiente_.imposta("https_proxy", riaggancia.url());
         },
         "the calibration was not sent: "},
    };
    const std::string impronta = lettura();
    for (const auto& c : casi) {
        // Repeated in every pass because the case without an answer replaces the address, and the
        // case after it needs the real one back.
        archivio_da_ambiente();
        // The marker is no fingerprint, so each upload starts with a full document, and finding
        // the same text afterwards proves that a failure left the file alone.
        test::pianta_file(curve() / "inviata.txt", "prima");
        c.prepara();
        const auto esito = invia_curve(stato_, impronta, 1.0f);
        ASSERT_FALSE(esito) << c.nome;
        if (c.errore.ends_with(": "))
            EXPECT_EQ(esito.error().rfind(c.errore, 0), 0u) << c.nome << ": " << esito.error();
        else
            EXPECT_EQ(esito.error(), c.errore) << c.nome;
        EXPECT_EQ(esito.error().find(CHIAVE), std::string::npos) << c.nome << ": the key is never told";
        EXPECT_EQ(test::leggi_file(curve() / "inviata.txt"), "prima") << c.nome;
    }
    EXPECT_TRUE(in_chiaro.ricevute().empty());
    for (const auto& r : server_.ricevute())
        EXPECT_NE(r.percorso, "/altrove");
}

// The archive's whole minute would make a slow test: the quiet time is set on the post itself.
TEST_F(Archivio, AReplyThatStallsSaysSoAndThatThereIsNoProof) {
    Rotta senza_corpo = json(R"({"serve_dati": false})");
    // Far longer than the one second of quiet allowed below, so it is the client that gives up and
    // not the server that resumes.
    senza_corpo.pausa = 10min;
    Rotta a_meta = senza_corpo;
    // Five bytes of the body go out before the pause, so the stall comes after part of the answer
    // has been read.
    a_meta.prima_della_pausa = 5;
    const std::vector<std::pair<std::string, Rotta>> casi = {{"a head and no body", senza_corpo},
                                                             {"half a body", a_meta}};
    const std::vector<std::uint8_t> bytes(46080, 0);
    for (const auto& [nome, rotta] : casi) {
        // Each case has a server of its own, so a route still in its long pause is not shared with
        // the next.
        test::ServerHttp archivio(&certificati());
        archivio.rotta("/archivio", rotta);
        // The destination is put together by hand, without scegli, since the quiet time can only
        // be passed to spedisci directly.
        const Dove dove{archivio.url("/archivio"), CHIAVE, ""};
        const auto esito = spedisci(dove, "TS-0001", 1773480600, "f", bytes, 1.0f, true, 1s);
        ASSERT_FALSE(esito) << nome;
        EXPECT_EQ(esito.error(),
                  "the calibration went out, but the archive's answer stopped: nothing arrived "
                  "for 1 second, so there is no proof it arrived")
            << nome;
    }
}

// A key that would break its header line is refused before anything is sent, and says which value it is.
TEST_F(Archivio, AKeyWithALineBreakInTheSettingsSendsNothing) {
    // This answer would be taken as proof, so if the key were let through the upload would succeed
    // and the test would fail.
    risponde(json(R"({"serve_dati": false})"));
    // The carriage return stands inside the key; one at the end of the line would be trimmed, as
    // the row with "due" shows. The address is valid, so only the key can be refused.
    test::pianta_file(unita() / FILE_ARCHIVIO,
                      "url=" + server_.url("/archivio", "localhost") + "\nkey=a\rb\n");
    const auto esito = invia_curve(stato_, lettura(), 1.0f);
    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.error(), CHIAVE_A_CAPO);
    EXPECT_TRUE(al_archivio().empty());
}

TEST_F(Archivio, AReplyThatBeginsLikeJsonButIsNotCountsAsTaken) {
    archivio_da_ambiente();
    // The text opens with a brace after white space but does not parse. The upload still counts as
    // made, and with no serve_dati to read, no second document follows.
    risponde(json("  {not json"));
    const auto esito = invia_curve(stato_, lettura(), 1.0f);
    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(*esito, (EsitoInvio{true, "", false}));
}

// Each refusal is a success with mandato false and a reason, not an error. The steps undo one
// condition at a time, with the others still met, so the reason given belongs to that condition.
TEST_F(Archivio, NothingIsSentWithoutAReadingASerialOrADestination) {
    archivio_da_ambiente();
    risponde(json("{}"));
    const std::string impronta = lettura();
    // Has the length of a fingerprint, but no stored file goes by that name.
    const std::string altra = std::string(64, 'a');
    EXPECT_EQ(*invia_curve(stato_, altra, 1.0f),
              (EsitoInvio{false, "that calibration reading is not in the library", false}));
    EXPECT_EQ(*invia_curve(stato_, "../../x", 1.0f),
              (EsitoInvio{false, "that calibration reading is not in the library", false}));

    // A serial number made of blanks counts as none.
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 1\nunit U1\n  seriale   \n  uid CUR\n");
    EXPECT_EQ(*invia_curve(stato_, impronta, 1.0f),
              (EsitoInvio{false, "no serial number is recorded for this instrument", false}));
    // Not registered: the library folder is the board's own, and the reading is
    // there too.
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 1\nunit U1\n  seriale TS-0001\n  uid ALTRO\n");
    // The parent folder is made first because the copy creates only the last level. Without
    // options it copies the files directly inside the folder, which is where readings lie.
    fs::create_directories(radice() / "CUR");
    fs::copy(curve(), radice() / "CUR" / "curve");
    EXPECT_EQ(*invia_curve(stato_, impronta, 1.0f),
              (EsitoInvio{false, "no serial number is recorded for this instrument", false}));
    // Looks at every path, the catalogue's included: a missing reading or serial number ends the
    // call before any source on the network is asked for a destination.
    EXPECT_TRUE(server_.ricevute().empty());

    test::pianta_file(radice() / "unita.txt", "tessaril-unita 1\nunit U1\n  seriale TS-0001\n  uid CUR\n");
    // With the key gone the environment's address no longer counts, there is no archivio.conf, and
    // the catalogue gives nothing either.
    ambiente_.imposta("TESSARIL_ARCHIVE_KEY", std::nullopt);
    EXPECT_EQ(*invia_curve(stato_, impronta, 1.0f),
              (EsitoInvio{false, "no archive address is configured", false}));
    // Counts only the archive's path, since the search for a destination may have asked the
    // catalogue on this same server.
    EXPECT_TRUE(al_archivio().empty());
}

} // namespace
} // namespace tessaril::invio
