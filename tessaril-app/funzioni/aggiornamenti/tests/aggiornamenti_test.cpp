/*
 * Runs the update commands against a loopback HTTP server, with a signing key and an installed
 * folder made for each test. The fixture's constructor points the environment at that server, and
 * pubblica then sets up the manifest and package to be offered. Tests compare the answers as text,
 * then look at the installed files, the requests the server received and the restarts that
 * AppFinta lists.
 */
#include "tessaril-app/funzioni/aggiornamenti/aggiornamenti.h"

#include "tessaril-app/aggiornatore/installazione.h"
#include "tessaril-app/aggiornatore/manifesto.h"
#include "tessaril-app/tests/app_finta.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-app/tests/esito.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/http/server_http.h"
#include "tests/support/minisign_prova.h"
#include "tests/support/pacchetto_prova.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::aggiornamenti {
namespace {

namespace fs = std::filesystem;
using test::esito;

// The check's answer as the page receives it.
std::string offerta(const Result<std::optional<Disponibile>, std::string>& r) {
    // The prefix keeps a failed check apart from "null", which is a successful check that found no
    // update.
    if (!r) return "errore: " + r.error();
    return *r ? nlohmann::ordered_json(**r).dump() : "null";
}

test::Rotta con_corpo(std::string corpo) {
    test::Rotta r;
    r.corpo = std::move(corpo);
    return r;
}

TEST(Pubblicato, WritesTheDateWithItsOwnOffsetTheHourUnpaddedAndTheFractionTrimmed) {
    // The cases cover a zero fraction, a fraction with trailing zeros, a single nanosecond with a
    // negative half-hour offset, and a year below 1000 whose offset is 45 seconds.
    const std::vector<std::pair<aggiornatore::Data, std::string>> casi = {
        {{2026, 10, 7, 9, 5, 0, 0, 0}, "2026-10-07 9:05:00.0 +00:00:00"},
        {{2026, 10, 7, 23, 59, 59, 120000000, 2 * 3600}, "2026-10-07 23:59:59.12 +02:00:00"},
        {{2026, 1, 2, 0, 0, 7, 1, -(5 * 3600 + 30 * 60)}, "2026-01-02 0:00:07.000000001 -05:30:00"},
        {{999, 12, 31, 12, 30, 45, 500000000, 45}, "0999-12-31 12:30:45.5 +00:00:45"},
    };
    for (const auto& [data, atteso] : casi)
        EXPECT_EQ(pubblicato(data), atteso);
}

const test::CertificatiProva& certificati() {
    // Built on first use and kept until the process ends, so the tests share one set and the
    // pointer that server_ receives stays valid.
    static const test::CertificatiProva c;
    return c;
}

// The update host on loopback, a key made for the test, and an installed folder of the old version.
class Aggiornamenti : public ::testing::Test {
  protected:
    Aggiornamenti() {
        // Both variables must be set before a command runs, because ottieni asks luoghi for the
        // address and the CA file whenever it builds an updater.
        ambiente_.imposta("TESSARIL_CA_FILE", certificati().ca().string());
        ambiente_.imposta("TESSARIL_AGGIORNAMENTI", server_.url("/app/aggiornamenti.json"));
        app_.chiave = chiave_.pubblica_base64();
        fs::create_directories(installata_ / "bin");
        test::pianta_file(installata_ / "bin" / "tessaril-librarian", "#!/bin/sh\necho 1.0.0\n");
        fs::permissions(installata_ / "bin" / "tessaril-librarian", fs::perms::owner_all);
        // The text names the old version, so a test can tell whether an install replaced this file
        // too.
        test::pianta_file(installata_ / aggiornatore::SEGNO, "installed 1.0.0\n");
        app_.installata = installata_;
    }

    // Publishes `versione` with this package, signed by `chi`.
    void pubblica(const std::string& versione, const std::string& pacchetto, const test::ChiaveMinisign& chi,
                  nlohmann::json altro = nlohmann::json::object()) {
        // The manifest lists just the platform the test runs on, and its signature is made over
        // the package's bytes, so changing the package afterwards makes the two disagree.
        nlohmann::json manifesto = {
            {"version", versione},
            {"platforms",
             {{std::string(aggiornatore::piattaforma()),
               {{"url", server_.url("/app/pacchetto.tar.gz")},
                {"signature", test::in_base64(chi.firma(pacchetto))}}}}},
        };
        // Top-level keys in altro are added to the manifest or replace its own; the default empty
        // object leaves it as built.
        manifesto.update(altro);
        // Publishing again sets the same two paths, which lets one test offer several versions in
        // turn.
        server_.rotta("/app/aggiornamenti.json", con_corpo(manifesto.dump()));
        server_.rotta("/app/pacchetto.tar.gz", con_corpo(pacchetto));
    }

    // The count runs over the server's whole life, so a test that makes several attempts has to
    // compare before and after.
    std::size_t richieste() const { return server_.ricevute().size(); }

    test::Ambiente ambiente_;
    test::ServerHttp server_{&certificati()};
    test::ChiaveMinisign chiave_;
    test::TempDir casa_;
    // Initialised from casa_, which therefore has to be declared above it.
    fs::path installata_ = casa_.path() / "share" / "tessaril-librarian";
    test::AppFinta app_;
    stato::Stato stato_;
    const std::string nuovo_ = test::pacchetto({test::file("bin/tessaril-librarian", "#!/bin/sh\necho 1.2.0\n", 0755),
                                                test::file("installazione.txt", "installed 1.2.0\n")});
};

TEST_F(Aggiornamenti, ANewerVersionIsOfferedWithItsNotesAndDate) {
    pubblica("1.2.0", nuovo_, chiave_, {{"notes", "Faster reads."}, {"pub_date", "2026-10-07T09:05:00Z"}});
    EXPECT_EQ(offerta(controlla_aggiornamento(app_)),
              R"({"versione":"1.2.0","versione_attuale":"1.0.0","note":"Faster reads.",)"
              R"("pubblicato":"2026-10-07 9:05:00.0 +00:00:00"})");
    // This second offer has neither notes nor date, to show that both come out as null.
    pubblica("1.0.1", nuovo_, chiave_);
    EXPECT_EQ(offerta(controlla_aggiornamento(app_)),
              R"({"versione":"1.0.1","versione_attuale":"1.0.0","note":null,"pubblicato":null})");
}

TEST_F(Aggiornamenti, TheRunningVersionOrAnOlderOneIsNoUpdate) {
    // The running version is 1.0.0, and semantic versioning ranks the pre-release 1.0.0-rc.1 below
    // it.
    for (const std::string versione : {"1.0.0", "0.9.9", "1.0.0-rc.1"}) {
        SCOPED_TRACE(versione);
        pubblica(versione, nuovo_, chiave_);
        EXPECT_EQ(offerta(controlla_aggiornamento(app_)), "null");
        // The install makes its own check, so it refuses even though a correctly signed package is
        // published.
        EXPECT_EQ(esito(installa_aggiornamento(stato_, app_)), "errore: there is no update to install");
    }
    EXPECT_TRUE(app_.riavvii().empty());
}

// A build without a key says so in the program's own words, to "Check for Updates…" and to the install
// alike, and asks the update host nothing.
TEST_F(Aggiornamenti, ABuildWithoutAKeySaysItCannotLookForUpdates) {
    pubblica("1.2.0", nuovo_, chiave_);
    // The offer published above is a good one, so the missing key is the only reason left to
    // refuse.
    app_.chiave.clear();
    const std::string senza = "errore: This copy of Tessaril Librarian was built without an update key, so "
                              "it cannot look for updates.";
    EXPECT_EQ(offerta(controlla_aggiornamento(app_)), senza);
    EXPECT_EQ(esito(installa_aggiornamento(stato_, app_)), senza);
    EXPECT_EQ(richieste(), 0u);
    EXPECT_TRUE(app_.riavvii().empty());
}

TEST_F(Aggiornamenti, AGoodPackageIsInstalledAndStartedInPlaceOfThisProgram) {
    pubblica("1.2.0", nuovo_, chiave_);
    // The test's riavvia returns instead of giving way to the new program, which is why there is
    // an "ok" to compare.
    EXPECT_EQ(esito(installa_aggiornamento(stato_, app_)), "ok");
    // Comparing the whole list also proves that there was exactly one restart.
    EXPECT_EQ(app_.riavvii(), std::vector<fs::path>{installata_ / "bin" / "tessaril-librarian"});
    EXPECT_EQ(test::leggi_file(installata_ / "bin" / "tessaril-librarian"), "#!/bin/sh\necho 1.2.0\n");
    EXPECT_EQ(test::leggi_file(installata_ / aggiornatore::SEGNO), "installed 1.2.0\n");
}

// Nothing is installed and nothing restarts; the installed folder keeps the old version.
TEST_F(Aggiornamenti, RefusalsChangeNothing) {
    const test::ChiaveMinisign altra;
    struct Caso {
        std::string descrizione;
        std::function<void()> prepara;
        std::string errore;      // the start of the error
        // Either 0, when the command refuses before looking, or 2, for the manifest and then the
        // package: a signature can be judged only once the package has arrived.
        std::size_t richieste;   // requests the update host received
    };
    const std::vector<Caso> casi = {
        {"a write is running", [&] { pubblica("1.2.0", nuovo_, chiave_); *stato_.occupato() = true; },
         std::string(IN_SCRITTURA), 0},
        {"running from a build folder", [&] { pubblica("1.2.0", nuovo_, chiave_); app_.installata.reset(); },
         std::string(DA_BUILD), 0},
        {"signed with another key", [&] { pubblica("1.2.0", nuovo_, altra); }, "the update is signed with another key",
         2},
        {"a package that is not what was signed",
         [&] {
             pubblica("1.2.0", nuovo_, chiave_);
             // The manifest still carries the signature of the whole package, while the server now
             // sends just its first half.
             server_.rotta("/app/pacchetto.tar.gz", con_corpo(nuovo_.substr(0, nuovo_.size() / 2)));
         },
         "", 2},
        {"a package that leaves its folder",
         [&] { pubblica("1.2.0", test::pacchetto({test::file("../x", "x")}), chiave_); }, "", 2},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.descrizione);
        const std::size_t prima = richieste();
        // Preparing a case only sets routes and state, so the requests counted below all come from
        // the install.
        caso.prepara();
        const auto fatto = installa_aggiornamento(stato_, app_);
        // Stops the test here on an unexpected success, since the next line reads the error.
        ASSERT_FALSE(fatto);
        EXPECT_TRUE(fatto.error().starts_with(caso.errore)) << fatto.error();
        EXPECT_EQ(richieste() - prima, caso.richieste);
        EXPECT_EQ(test::leggi_file(installata_ / "bin" / "tessaril-librarian"), "#!/bin/sh\necho 1.0.0\n");
        EXPECT_FALSE(fs::exists(casa_.path() / "x"));
        *stato_.occupato() = false;
        // The first two cases leave the busy flag set or the installation missing. Both are put
        // back, or later cases would stop at those early refusals and never reach the download.
        app_.installata = installata_;
    }
    // Checked once after the loop, as the list would hold a restart from any of the cases.
    EXPECT_TRUE(app_.riavvii().empty());
}

} // namespace
} // namespace tessaril::aggiornamenti
