// Packs and the calibration upload as the page calls them: by their names and JSON keys, the pack entry
// handed back exactly as the list gave it.

#include "tessaril-app/ponte/tabella.h"
#include "tessaril-app/tests/app_finta.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-library/oggetti.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/http/server_http.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace tessaril::tabella {
namespace {

namespace fs = std::filesystem;

// Fixture that puts the registered commands in front of a local HTTPS server, inside the fake home
// given by CasaFinta. The order of the members matters: server_ takes a pointer to certificati_,
// and gestore is built from the five members above it, so it must come after them and is destroyed
// before them.
class PacchiDallaPagina : public test::CasaFinta {
  protected:
    // The body runs once the members are built, so server_ can already say its address. The
    // catalogue variable points at /packs.json, which each test still has to publish before it
    // asks for the list.
    PacchiDallaPagina() {
        ambiente_.imposta("TESSARIL_CA_FILE", certificati_.ca().string());
        ambiente_.imposta("TESSARIL_CATALOGO_PACK", server_.url("/packs.json"));
        // A proxy configured on the machine that runs the tests could carry the requests somewhere
        // other than server_.
        for (const char* nome : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ambiente_.imposta(nome, std::nullopt);
    }

    // Serves one call; its answer comes later, from whichever thread gives it.
    std::future<Esito> manda(std::string_view nome, const Json& argomenti) {
        // This function returns while the answer may still be on its way, so the callback shares
        // ownership of the promise instead of pointing at a local.
        auto promessa = std::make_shared<std::promise<Esito>>();
        auto esito = promessa->get_future();
        gestore.servi(nome, argomenti, Risposta([promessa](Esito e) { promessa->set_value(std::move(e)); }));
        return esito;
    }

    // Waits with no time limit, so a call whose download the server is holding must go through
    // manda instead.
    Esito chiama(std::string_view nome, const Json& argomenti) { return manda(nome, argomenti).get(); }

    // A list of packs of two programs each, every one served at its own address.
    Json pubblica(int quanti) {
        // The array built here is both the body of the published list and the return value, which
        // comes without the "formato" wrapper.
        Json pacchi = Json::array();
        for (int n = 1; n <= quanti; ++n) {
            std::string bytes;
            for (std::uint32_t i = 1; i <= 2; ++i) {
                // The number keeps the packs different although the names repeat: pack 1 holds 11
                // and 12, pack 3 holds 31 and 32. Each pack therefore has bytes and a hash of its
                // own.
                const auto p = test::programma("Pad " + std::to_string(i), 10 * n + i);
                bytes.append(reinterpret_cast<const char*>(p.bytes().data()), p.bytes().size());
            }
            // Hash and length are taken from the same bytes that the route below serves, so the
            // entry agrees with its download.
            const auto sha = oggetti::impronta(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            const std::string file = "p" + std::to_string(n) + ".pack";
            server_.rotta("/" + file, test::Rotta{200, "OK", {}, bytes, std::nullopt, {}});
            pacchi.push_back(Json{{"id", "pads" + std::to_string(n)},
                                  {"nome", "Pads " + std::to_string(n)},
                                  {"versione", "1"},
                                  {"file", file},
                                  {"url", server_.url("/" + file)},
                                  {"sha256", sha.hex()},
                                  {"byte", bytes.size()},
                                  {"quanti", 2}});
        }
        server_.rotta(
            "/packs.json",
            test::Rotta{200, "OK", {}, Json{{"formato", 1}, {"pacchi", pacchi}}.dump(), std::nullopt, {}});
        return pacchi;
    }

    test::CertificatiProva certificati_;
    test::ServerHttp server_{&certificati_};
    stato::Stato stato;
    test::AppFinta app;
    menu::VoceUndo voce;
    menu::VoceRifai voce_rifai;
    chiusura::Chiusura chiusura;
    Gestore gestore{comandi(), Contesto{stato, app, voce, voce_rifai, chiusura}};
};

// Goes through the list, the download and the list again with one pack. The entry carries a "note"
// member, which pubblica leaves out, and goes back to the bridge untouched.
TEST_F(PacchiDallaPagina, AnEntryOfTheListDownloadsAsTheListGaveIt) {
    std::string bytes;
    for (std::uint32_t i = 1; i <= 2; ++i) {
        const auto p = test::programma("Pad " + std::to_string(i), i);
        bytes.append(reinterpret_cast<const char*>(p.bytes().data()), p.bytes().size());
    }
    const auto sha =
        oggetti::impronta(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    server_.rotta("/p.pack", test::Rotta{200, "OK", {}, bytes, std::nullopt, {}});
    server_.rotta("/packs.json", test::Rotta{200,
                                             "OK",
                                             {},
                                             Json{{"formato", 1},
                                                  {"pacchi", Json::array({Json{
                                                                 {"id", "pads"},
                                                                 {"nome", "Pads"},
                                                                 {"versione", "1"},
                                                                 {"file", "p.pack"},
                                                                 {"url", server_.url("/p.pack")},
                                                                 {"sha256", sha.hex()},
                                                                 {"byte", bytes.size()},
                                                                 {"quanti", 2},
                                                                 {"note", "soft"},
                                                             }})}}
                                                 .dump(),
                                             std::nullopt,
                                             {}});
    const auto lista = chiama("pacchi_disponibili", Json::object());
    ASSERT_TRUE(lista) << lista.error();
    // The checks after this one index element 0, so a list of another length has to end the test
    // here.
    ASSERT_EQ(lista->json().size(), 1u);
    EXPECT_EQ(lista->json()[0]["locale"], false);

    // Only the "voce" member of the list's element goes back, not the whole element with its
    // "locale" flag.
    const auto aperto = chiama("pacco_scarica", Json{{"voce", lista->json()[0]["voce"]}});
    ASSERT_TRUE(aperto) << aperto.error();
    // The folder's name joins the entry's nome and versione: "Pads" and "1" give "Pads 1".
    const fs::path cartella =
        casa() / "Documents" / "Kelv" / "Tessaril Librarian" / "programs" / "Packs" / "Pads 1";
    EXPECT_EQ(testo(*aperto), R"({"cartella":")" + cartella.string() + R"(","quanti":2})");
    // Looking for the second program rather than the first shows that the pack was split to its
    // end.
    EXPECT_TRUE(fs::exists(cartella / "P002_Pad 2.tessaril"));

    // The same gestore is asked again: the element that had "locale" false now has it true and
    // names the folder just written.
    const auto dopo = chiama("pacchi_disponibili", Json::object());
    ASSERT_TRUE(dopo) << dopo.error();
    EXPECT_EQ(dopo->json()[0]["locale"], true);
    EXPECT_EQ(dopo->json()[0]["cartella"], cartella.string());
}

// Downloads the server holds for as long as the test likes take none of the workers the read and the
// edits are answered from: those answer while the downloads are still held, and the downloads answer once
// the server lets them go.
TEST_F(PacchiDallaPagina, StalledDownloadsHoldUpNeitherTheReadNorTheEdits) {
    using namespace std::chrono_literals;
    // No instrument is plugged in, so the read answers as soon as it runs.
    ambiente_.imposta("TESSARIL_PORTE_FINTE", (casa() / "nessuna_porta.json").string());
    pubblica(4);
    const auto lista = chiama("pacchi_disponibili", Json::object());
    ASSERT_TRUE(lista) << lista.error();
    ASSERT_EQ(lista->json().size(), 4u);

    // Holding starts only after the list has arrived, because chiama would otherwise wait for an
    // answer the server keeps back.
    server_.trattieni();
    // Requests already received, the list's among them, must not count as downloads: if there was
    // one, the wait below is for five.
    const std::size_t prima = server_.ricevute().size();
    std::vector<std::future<Esito>> scaricamenti;
    for (const auto& pacco : lista->json())
        scaricamenti.push_back(manda("pacco_scarica", Json{{"voce", pacco["voce"]}}));
    // Only guards against a hang: the four requests arrive at once.
    EXPECT_TRUE(server_.aspetta_ricevute(prima + 4, 2min));

    // Registered to run on the calling thread, so it can be waited for directly. Nothing has been
    // read yet, hence an error is the right answer; a success would be compared as text and fail
    // too.
    const auto bilancio = chiama("bilancio", Json::object());
    EXPECT_EQ(bilancio ? testo(*bilancio) : bilancio.error(), "read the instrument first");
    // Sent with manda so that the wait can have a limit.
    auto lettura = manda("leggi", Json::object());
    // Only a guard against a hang: a read stuck behind the downloads would wait for them for minutes.
    const bool letta = lettura.wait_for(2min) == std::future_status::ready;
    // A failed expectation does not leave the test, so the server is still released further down.
    EXPECT_TRUE(letta) << "the read waited behind the held downloads";
    // A wait of zero only polls. Done before the release, it proves that the read finished while
    // all the downloads were still pending.
    for (auto& s : scaricamenti)
        EXPECT_EQ(s.wait_for(0s), std::future_status::timeout) << "a download answered while held";

    server_.rilascia();
    // If the read never became ready, get() could block for good, so its result is looked at only
    // when it is known to be there.
    if (letta) {
        EXPECT_FALSE(lettura.get()) << "no instrument is plugged in";
    }
    // Once the server has let go, waiting without a limit is fine, and each download must end in
    // success.
    for (auto& s : scaricamenti) {
        const auto aperto = s.get();
        EXPECT_TRUE(aperto) << aperto.error();
    }
}

// A reading that cannot be found is an ordinary answer, not an error: the call succeeds with
// "mandato" false and the reason in "perche". The keys are compared in order, as the page receives
// them.
TEST_F(PacchiDallaPagina, TheUploadAnswersThePagesKeys) {
    const auto esito = chiama("invia_curve", Json{{"improntaCurve", std::string(64, '0')}, {"durata", 3.5}});
    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(
        testo(*esito),
        R"({"mandato":false,"perche":"that calibration reading is not in the library","leggero":false})");
}

} // namespace
} // namespace tessaril::tabella
