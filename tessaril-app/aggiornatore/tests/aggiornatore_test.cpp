/*
 * Drives the updater through its public calls against a loopback HTTPS server: which settings it
 * accepts, which versions it offers, how it words a failure and when it hands a package back. A
 * test sets the routes on its own server first, then runs `controlla` or `scarica` and compares
 * the result or the exact message. The certificates and the two key pairs are made once and shared
 * by the tests, while routes and recorded requests belong to the server of a single test.
 */
#include "tessaril-app/aggiornatore/aggiornatore.h"

#include "tests/support/http/server_http.h"
#include "tests/support/minisign_prova.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::aggiornatore {
namespace {

using test::ChiaveMinisign;
using test::in_base64;
using test::Rotta;

// Made at the first call and kept until the program ends, so the pointer handed to each server and
// the authority named in the settings belong to the same set.
const test::CertificatiProva& certificati() {
    static const test::CertificatiProva c;
    return c;
}

// The pair whose public half goes into the settings. It has to be the same object at each call, or
// signatures made in a test would not match the key the updater was given.
const ChiaveMinisign& nostra() {
    static const ChiaveMinisign chiave;
    return chiave;
}

// A second pair, for signatures that are well formed but come from a key the updater was not
// given.
const ChiaveMinisign& altra() {
    static const ChiaveMinisign chiave;
    return chiave;
}

const std::string PERCORSO = "/updates/tessaril/app/aggiornamenti.json";
// The length is spelled out because the text holds zero bytes; built from the bare literal, the
// string would end before the first of them.
const std::string PACCHETTO = std::string("\x1f\x8b\x08\0 a packed program\0\xff", 22);

Rotta con(int stato, std::string ragione, std::string corpo) {
    Rotta r;
    r.stato = stato;
    r.ragione = std::move(ragione);
    r.corpo = std::move(corpo);
    return r;
}

Rotta corpo(std::string testo) {
    return con(200, "OK", std::move(testo));
}

// The update endpoint and the package on the loopback HTTPS server, trusted through the test authority.
class Servizio : public testing::Test {
  protected:
    Servizio() : server_(&certificati()) {}

    // Settings that `ottieni` accepts. The failure tests take a copy and spoil one field, so an
    // error can have only one cause. The default 1.1.0 is the running version that the offered
    // ones are measured against.
    Impostazioni impostazioni(std::string versione = "1.1.0") const {
        return Impostazioni{server_.url(PERCORSO), nostra().pubblica_base64(), std::move(versione),
                            certificati().ca()};
    }
    // Throws when the settings are refused, because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    Aggiornatore aggiornatore(std::string versione = "1.1.0") const {
        auto a = Aggiornatore::ottieni(impostazioni(std::move(versione)));
        if (!a) throw std::runtime_error(a.error());
        return *a;
    }
    // The signature is encoded here, as the manifest format wants it, so tests pass the plain text
    // and expect the same text back in the offer. The entry carries this build's own platform key,
    // so it is found on whatever machine runs the tests. Values are pasted in unescaped and must
    // not contain quotes or backslashes.
    std::string manifesto(const std::string& versione, const std::string& firma) const {
        return R"({"version": ")" + versione +
               R"(", "notes": "Faster reads.", "pub_date": "2026-10-07T09:05:00Z",)"
               R"( "platforms": {")" +
               std::string(piattaforma()) + R"(": {"url": ")" + server_.url("/p.tar.gz") +
               R"(", "signature": ")" + in_base64(firma) + R"("}}})";
    }
    // An offer built by hand, so that `scarica` can be tried with a chosen signature without a
    // manifest or a call to `controlla`.
    Offerta offerta(std::string firma) const {
        return Offerta{"1.2.0", std::nullopt, std::nullopt, server_.url("/p.tar.gz"), std::move(firma)};
    }
    // gtest builds a new fixture, and with it a new server, for each test, so the count covers the
    // running test alone.
    std::size_t richieste(const std::string& percorso) const {
        std::size_t n = 0;
        for (const auto& r : server_.ricevute())
            n += r.percorso == percorso ? 1 : 0;
        return n;
    }

    test::ServerHttp server_;
};

TEST_F(Servizio, IsHadOnlyWithAnHttpsAddressAKeyAndASemanticVersion) {
    EXPECT_TRUE(Aggiornatore::ottieni(impostazioni()));
    struct Caso {
        std::string nome;
        Impostazioni impostazioni;
        std::string errore;
    };
    auto http = impostazioni();
    http.indirizzo = "http://127.0.0.1:1" + PERCORSO;
    auto vuoto = impostazioni();
    vuoto.indirizzo = "";
    auto chiave = impostazioni();
    chiave.chiave = in_base64("untrusted comment: x\nnot a key\n");
    auto senza_chiave = impostazioni();
    senza_chiave.chiave = "";
    auto versione = impostazioni("1.1");
    auto prefisso = impostazioni("v1.1.0");
    // A missing key is told apart from a malformed one and has a message of its own. "1.1" fails
    // for having two numbers instead of three, "v1.1.0" because "v1" is not a number.
    const std::vector<Caso> casi = {
        {"an http address", http, "updater: the address of the update list must begin with https://"},
        {"no address", vuoto, "updater: the address of the update list must begin with https://"},
        {"a key that is no key", chiave, "updater: the update key is not a minisign public key"},
        {"no key", senza_chiave,
         "This copy of Tessaril Librarian was built without an update key, so it cannot look for updates."},
        {"a short version", versione, "updater: the running version \"1.1\" is not a semantic version"},
        {"a version with a prefix", prefisso,
         "updater: the running version \"v1.1.0\" is not a semantic version"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        const auto a = Aggiornatore::ottieni(caso.impostazioni);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), caso.errore);
    }
}

TEST_F(Servizio, OffersOnlyAStrictlyNewerVersion) {
    struct Caso {
        std::string offerta;
        bool offerta_attesa;
    };
    // Measured against the running 1.1.0: 1.10.0 is newer because 10 is compared as a number, and
    // 1.1.1-beta because its patch number decides before the pre-release does. Build metadata does
    // not count, so 1.1.0+build.7 is equal, and 1.1.0-rc.1 comes before its release.
    const std::vector<Caso> casi = {
        {"1.2.0", true},          {"1.10.0", true},      {"1.1.1-beta", true}, {"1.1.0", false},
        {"1.1.0+build.7", false}, {"1.1.0-rc.1", false}, {"1.0.9", false},     {"0.9.0", false},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.offerta);
        server_.rotta(PERCORSO, corpo(manifesto(caso.offerta, "a signature\n")));
        const auto controllo = aggiornatore().controlla();
        ASSERT_TRUE(controllo) << controllo.error();
        // Two layers are checked: the check itself must succeed, and an empty optional inside it
        // means that there is nothing newer, which is not an error.
        if (!caso.offerta_attesa) {
            EXPECT_EQ(*controllo, std::nullopt);
            continue;
        }
        ASSERT_TRUE(*controllo);
        const Offerta& o = **controllo;
        EXPECT_EQ(o.versione, caso.offerta);
        EXPECT_EQ(o.note, "Faster reads.");
        // The last two zeros are the nanoseconds and the offset, which is 0 for "Z".
        EXPECT_EQ(o.pubblicato, (Data{2026, 10, 7, 9, 5, 0, 0, 0}));
        EXPECT_EQ(o.indirizzo, server_.url("/p.tar.gz"));
        EXPECT_EQ(o.firma, "a signature\n");
    }
    // Each check must fetch the list exactly once, also when nothing is offered: eight cases,
    // eight requests. A cached list or a silent second try would change the count.
    EXPECT_EQ(richieste(PERCORSO), casi.size());
}

TEST_F(Servizio, SaysInOneSentenceWhyTheListCannotBeUsed) {
    server_.rotta("/manca.json", con(404, "Not Found", "<html>gone</html>"));
    server_.rotta("/pagina.json", corpo("<html>Maintenance</html>"));
    server_.rotta("/vecchia.json", corpo(R"({"version": "2.0.0", "platforms": {"win-x64": {}}})"));
    // Declares 400 bytes for a body of 19, so the connection ends early. This must be reported as
    // a broken read and not as a malformed list.
    server_.rotta("/corta.json", [] {
        Rotta r = corpo(R"({"version": "2.0.0")");
        r.lunghezza_dichiarata = 400;
        return r;
    }());
    // Declares 20 bytes for a longer body. The first 20 are {"version": "2.0.0", which is JSON
    // broken off inside its object, hence the complaint about the content.
    server_.rotta("/lunga.json", [] {
        Rotta r = corpo(R"({"version": "2.0.0", "platforms": {}})");
        r.lunghezza_dichiarata = 20;
        return r;
    }());
    server_.rotta("/compressa.json", test::compressa());
    server_.rotta("/non-http.json", [] {
        Rotta r;
        r.grezza = R"({"version": "2.0.0"})";
        return r;
    }());
    struct Caso {
        std::string percorso;
        std::string errore;
    };
    // The wording tells the stages apart: "reached" for the connection and the protocol,
    // "answered" for an HTTP status, "read" for a body cut short and "used" for content that
    // arrived but does not serve.
    const std::vector<Caso> casi = {
        {"/manca.json", "the update list answered 404 Not Found"},
        {"/pagina.json", "the update list could not be used: it is not a list this program understands"},
        {"/lunga.json", "the update list could not be used: it is not a list this program understands"},
        {"/compressa.json", "the update list could not be used: it is not a list this program understands"},
        {"/non-http.json", "the update list could not be reached: the server's answer was not HTTP"},
        {"/vecchia.json", "the update list could not be used: there is no update for this system (" +
                              std::string(piattaforma()) + ") in it"},
        {"/corta.json",
         "the update list could not be read: the connection closed before the whole answer arrived"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.percorso);
        auto i = impostazioni();
        i.indirizzo = server_.url(caso.percorso);
        const auto controllo = Aggiornatore::ottieni(i)->controlla();
        ASSERT_FALSE(controllo);
        EXPECT_EQ(controllo.error(), caso.errore);
    }
}

TEST_F(Servizio, TrustsOnlyTheGivenAuthorityAndSaysWhenNothingAnswers) {
    server_.rotta(PERCORSO, corpo(manifesto("1.2.0", "s")));
    auto senza_ca = impostazioni();
    // Without the test authority the same server and route must fail, which shows that the
    // successes in the other tests come from the authority given in the settings.
    senza_ca.file_ca.reset();
    const auto controllo = Aggiornatore::ottieni(senza_ca)->controlla();
    ASSERT_FALSE(controllo);
    EXPECT_EQ(controllo.error(),
              "the update list could not be reached: the server's certificate could not be verified");

    auto spento = impostazioni();
    // The server lives only inside the lambda. Its address is taken and the server is destroyed on
    // return, which leaves a well-formed https address where nothing listens.
    spento.indirizzo = [] {
        test::ServerHttp via(&certificati());
        return via.url(PERCORSO);
    }();
    const auto nessuno = Aggiornatore::ottieni(spento)->controlla();
    ASSERT_FALSE(nessuno);
    EXPECT_EQ(nessuno.error(),
              "the update list could not be reached: no connection could be made to the server");
}

TEST_F(Servizio, HandsThePackageBackOnlyWhenItsSignatureMatchesTheKey) {
    struct Caso {
        std::string nome;
        Rotta pacchetto;
        std::string firma;
        std::string errore; // empty: the package comes back
    };
    std::string cambiato = PACCHETTO;
    // Changes one byte and keeps the length, so the signature check has to notice it and not some
    // comparison of sizes.
    cambiato.back() = 'x';
    const std::vector<Caso> casi = {
        {"signed by our key", corpo(PACCHETTO), nostra().firma(PACCHETTO), ""},
        {"signed in the legacy form", corpo(PACCHETTO), nostra().firma(PACCHETTO, "c", true), ""},
        {"a package changed after signing", corpo(cambiato), nostra().firma(PACCHETTO),
         "the downloaded update does not match its signature"},
        {"signed by another key", corpo(PACCHETTO), altra().firma(PACCHETTO),
         "the update is signed with another key"},
        {"a signature that is none", corpo(PACCHETTO), "not a signature\n",
         "the update's signature is not a minisign signature"},
        {"no package there", con(404, "Not Found", ""), nostra().firma(PACCHETTO),
         "the update's download answered 404 Not Found"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        // The route is set anew in each round, replacing the package of the case before.
        server_.rotta("/p.tar.gz", caso.pacchetto);
        const auto scaricato = aggiornatore().scarica(offerta(caso.firma));
        if (caso.errore.empty()) {
            ASSERT_TRUE(scaricato) << scaricato.error();
            EXPECT_EQ(*scaricato, PACCHETTO);
        } else {
            ASSERT_FALSE(scaricato);
            EXPECT_EQ(scaricato.error(), caso.errore);
        }
    }
}

TEST_F(Servizio, DownloadsOnlyOverHttps) {
    auto o = offerta(nostra().firma(PACCHETTO));
    // The port is the running server's and the signature is good, so the scheme is the only thing
    // wrong with this offer.
    o.indirizzo = "http://127.0.0.1:" + std::to_string(server_.porta()) + "/p.tar.gz";
    const auto scaricato = aggiornatore().scarica(o);
    ASSERT_FALSE(scaricato);
    EXPECT_EQ(scaricato.error(), "the update can only be downloaded over https");
    // Shows that the refusal comes before any request reaches the server.
    EXPECT_TRUE(server_.ricevute().empty());
}

// Runs the whole path with one updater: the signature travels as base64 in the manifest, comes
// back decoded in the offer, and the offer goes to `scarica` untouched.
TEST_F(Servizio, ChecksThenDownloadsTheOfferedPackage) {
    server_.rotta(PERCORSO, corpo(manifesto("1.2.0", nostra().firma(PACCHETTO, "tessaril-librarian 1.2.0"))));
    server_.rotta("/p.tar.gz", corpo(PACCHETTO));
    const auto a = aggiornatore();
    const auto controllo = a.controlla();
    // The message asks for `error()` only when the check failed; a check that succeeded with an
    // empty offer has no error to show.
    ASSERT_TRUE(controllo && *controllo) << (controllo ? "nothing offered" : controllo.error());
    const auto scaricato = a.scarica(**controllo);
    ASSERT_TRUE(scaricato) << scaricato.error();
    EXPECT_EQ(*scaricato, PACCHETTO);
}

} // namespace
} // namespace tessaril::aggiornatore
