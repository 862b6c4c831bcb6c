#include "tessaril-app/rete/http.h"

#include "tessaril-app/tests/casa_finta.h"
#include "tests/support/http/proxy_connect.h"
#include "tests/support/http/server_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::http {
namespace {

using namespace std::chrono_literals;
using test::CertificatiProva;
using test::ProxyConnect;
using test::Rotta;
using test::ServerHttp;

constexpr const char* senza_risposta = "The list could not be reached";
constexpr const char* stato = "the list answered";
constexpr const char* interrotta = "The list stopped";

// One certificate authority for the whole run: making it costs more than a request.
const CertificatiProva& certificati() {
    static const CertificatiProva c;
    return c;
}

Richiesta richiesta(const std::string& url, const ServerHttp& server) {
    Richiesta r;
    r.url = url;
    r.limite = 60s;
    r.tetto = 1024;
    r.senza_risposta = senza_risposta;
    r.stato = stato;
    r.interrotta = interrotta;
    if (server.url("").rfind("https", 0) == 0) r.file_ca = certificati().ca();
    return r;
}

// Every rule, on plain HTTP and on HTTPS alike.
class Regole : public testing::TestWithParam<bool> {
  protected:
    Regole() : server_(GetParam() ? &certificati() : nullptr) {}
    ServerHttp server_;
};

struct Caso {
    std::string nome;
    // Sets up the routes; answers the request to make.
    std::function<Richiesta(ServerHttp&)> prepara;
    std::optional<std::string> corpo; // expected body on success
    std::optional<Forma> forma;       // expected failure form
    std::string testo;                // expected failure text; empty: any text after the caller's words
    std::size_t richieste;            // requests the server received
};

// An answer of these bytes exactly, head included.
Rotta grezza(std::string bytes) {
    Rotta r;
    r.grezza = std::move(bytes);
    return r;
}

std::vector<Caso> casi() {
    return {
        {"a body",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{200, "OK", {}, "ciao", std::nullopt, {}});
             return richiesta(s.url("/a"), s);
         },
         "ciao", std::nullopt, "", 1},
        {"404 with its reason",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{404, "Not Found", {}, "<html>missing</html>", std::nullopt, {}});
             return richiesta(s.url("/a"), s);
         },
         std::nullopt, Forma::Stato, "the list answered 404 Not Found", 1},
        {"503 with its reason, not the server's",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{503, "Busy", {}, "", std::nullopt, {}});
             return richiesta(s.url("/a"), s);
         },
         std::nullopt, Forma::Stato, "the list answered 503 Service Unavailable", 1},
        {"451 with its reason",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{451, "Blocked", {}, "", std::nullopt, {}});
             return richiesta(s.url("/a"), s);
         },
         std::nullopt, Forma::Stato, "the list answered 451 Unavailable For Legal Reasons", 1},
        {"an unknown status is its code alone",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{599, "Odd", {}, "", std::nullopt, {}});
             return richiesta(s.url("/a"), s);
         },
         std::nullopt, Forma::Stato, "the list answered 599", 1},
        {"an interim head alone is no answer",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{100, "Continue", {}, "", std::nullopt, {}});
             return richiesta(s.url("/a"), s);
         },
         std::nullopt, Forma::SenzaRisposta, "", 1},
        {"a redirect on the same scheme is followed",
         [](ServerHttp& s) {
             s.rotta("/a", test::redirect(s.url("/b")));
             s.rotta("/b", Rotta{200, "OK", {}, "arrivato", std::nullopt, {}});
             return richiesta(s.url("/a"), s);
         },
         "arrivato", std::nullopt, "", 2},
        {"a redirect to another host name is followed",
         [](ServerHttp& s) {
             s.rotta("/a", test::redirect(s.url("/b", "localhost"), 301, "Moved Permanently"));
             s.rotta("/b", Rotta{200, "OK", {}, "altrove", std::nullopt, {}});
             return richiesta(s.url("/a"), s);
         },
         "altrove", std::nullopt, "", 2},
        {"ten redirects are followed, the eleventh is not",
         [](ServerHttp& s) {
             for (int i = 0; i < 11; ++i)
                 s.rotta("/r" + std::to_string(i), test::redirect(s.url("/r" + std::to_string(i + 1))));
             return richiesta(s.url("/r0"), s);
         },
         std::nullopt, Forma::SenzaRisposta,
         "The list could not be reached: the server sent it on more than 10 times", 11},
        {"ten redirects reach the body",
         [](ServerHttp& s) {
             for (int i = 0; i < 10; ++i)
                 s.rotta("/r" + std::to_string(i), test::redirect(s.url("/r" + std::to_string(i + 1))));
             s.rotta("/r10", Rotta{200, "OK", {}, "fine", std::nullopt, {}});
             return richiesta(s.url("/r0"), s);
         },
         "fine", std::nullopt, "", 11},
        {"no redirect when the caller asks",
         [](ServerHttp& s) {
             s.rotta("/a", test::redirect(s.url("/b")));
             s.rotta("/b", Rotta{200, "OK", {}, "no", std::nullopt, {}});
             auto r = richiesta(s.url("/a"), s);
             r.segui_redirect = false;
             return r;
         },
         std::nullopt, Forma::Stato, "the list answered 302 Found", 1},
        {"a body at the cap is read",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{200, "OK", {}, "12345", std::nullopt, {}});
             auto r = richiesta(s.url("/a"), s);
             r.tetto = 5;
             return r;
         },
         "12345", std::nullopt, "", 1},
        {"a body past the cap is a body failure",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{200, "OK", {}, "123456", std::nullopt, {}});
             auto r = richiesta(s.url("/a"), s);
             r.tetto = 5;
             return r;
         },
         std::nullopt, Forma::Corpo, "The list stopped: it is longer than 5 bytes", 1},
        {"an oversized body stops at the cap",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{200, "OK", {}, std::string(4 << 20, 'x'), std::nullopt, {}});
             auto r = richiesta(s.url("/a"), s);
             r.tetto = 1025;
             return r;
         },
         std::nullopt, Forma::Corpo, "The list stopped: it is longer than 1025 bytes", 1},
        {"one byte past the declared length is read, to tell a longer body",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{200, "OK", {}, "12345678901", std::nullopt, {}});
             auto r = richiesta(s.url("/a"), s);
             r.dichiarato = 10;
             return r;
         },
         "12345678901", std::nullopt, "", 1},
        {"a body past its declared length is told by that length",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{200, "OK", {}, std::string(66112 + 2, 'x'), std::nullopt, {}});
             auto r = richiesta(s.url("/a"), s);
             r.tetto = 64 << 20;
             r.dichiarato = 66112;
             return r;
         },
         std::nullopt, Forma::Corpo, "The list stopped: it is longer than the 66112 bytes declared for it",
         1},
        {"a declared length past the cap stops at the cap",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{200, "OK", {}, std::string(2000, 'x'), std::nullopt, {}});
             auto r = richiesta(s.url("/a"), s);
             r.dichiarato = 2000;
             return r;
         },
         std::nullopt, Forma::Corpo, "The list stopped: it is longer than 1024 bytes", 1},
        {"a short body is a body failure",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{200, "OK", {}, "corto", std::size_t{100}, {}});
             return richiesta(s.url("/a"), s);
         },
         std::nullopt, Forma::Corpo,
         "The list stopped: the connection closed before the whole answer arrived", 1},
        {"one header of 100 KB",
         [](ServerHttp& s) {
             s.rotta("/a",
                     Rotta{200, "OK", {{"X-Grande", std::string(100 << 10, 'a')}}, "ok", std::nullopt, {}});
             return richiesta(s.url("/a"), s);
         },
         std::nullopt, Forma::SenzaRisposta,
         "The list could not be reached: the answer's headers are too large to read", 1},
        {"about 1 MB of headers in 1 KB lines",
         [](ServerHttp& s) {
             Rotta r{200, "OK", {}, "ok", std::nullopt, {}};
             for (int i = 0; i < 1000; ++i)
                 r.intestazioni.emplace_back("X-Riga-" + std::to_string(i), std::string(1000, 'a'));
             s.rotta("/a", r);
             return richiesta(s.url("/a"), s);
         },
         std::nullopt, Forma::SenzaRisposta,
         "The list could not be reached: the answer's headers are too large to read", 1},
        {"headers just under the limit are read",
         [](ServerHttp& s) {
             Rotta r{200, "OK", {}, "ok", std::nullopt, {}};
             for (int i = 0; i < 200; ++i)
                 r.intestazioni.emplace_back("X-Riga-" + std::to_string(i), std::string(1000, 'a'));
             s.rotta("/a", r);
             return richiesta(s.url("/a"), s);
         },
         "ok", std::nullopt, "", 1},
        {"an answer without a status line",
         [](ServerHttp& s) {
             s.rotta("/a", grezza("SSH-2.0-OpenSSH_9.2\r\n\r\n"));
             return richiesta(s.url("/a"), s);
         },
         std::nullopt, Forma::SenzaRisposta,
         "The list could not be reached: the server's answer was not HTTP", 1},
        {"a status line without a status",
         [](ServerHttp& s) {
             s.rotta("/a", grezza("HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nok"));
             return richiesta(s.url("/a"), s);
         },
         std::nullopt, Forma::SenzaRisposta,
         "The list could not be reached: the server's answer was not HTTP", 1},
        {"a redirect to an answer without a status line",
         [](ServerHttp& s) {
             s.rotta("/a", test::redirect(s.url("/b")));
             s.rotta("/b", grezza("<html>hello</html>"));
             return richiesta(s.url("/a"), s);
         },
         std::nullopt, Forma::SenzaRisposta,
         "The list could not be reached: the server's answer was not HTTP", 2},
        {"a redirect to another scheme",
         [](ServerHttp& s) {
             s.rotta("/a", test::redirect("ftp://127.0.0.1:" + std::to_string(s.porta()) + "/b"));
             return richiesta(s.url("/a"), s);
         },
         std::nullopt, Forma::SenzaRisposta,
         "The list could not be reached: the server sent it on to an address that may not be followed", 1},
        {"a port where nothing listens",
         [](ServerHttp& s) {
             const std::string porta = [] {
                 const ServerHttp finito;
                 return std::to_string(finito.porta());
             }();
             return richiesta(s.url("").substr(0, s.url("").find("://") + 3) + "127.0.0.1:" + porta + "/a",
                              s);
         },
         std::nullopt, Forma::SenzaRisposta,
         "The list could not be reached: no connection could be made to the server", 0},
        {"an address that is not one",
         [](ServerHttp& s) {
             return richiesta(s.url("").substr(0, s.url("").find("://") + 3) + "[::1/a", s);
         },
         std::nullopt, Forma::SenzaRisposta, "The list could not be reached: the address cannot be used", 0},
        {"a wrong status wins over a short body",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{500, "Internal Server Error", {}, "x", std::size_t{100}, {}});
             return richiesta(s.url("/a"), s);
         },
         std::nullopt, Forma::Stato, "the list answered 500 Internal Server Error", 1},
        {"the time-out covers the body",
         [](ServerHttp& s) {
             s.rotta("/a", Rotta{200, "OK", {}, "tardi", std::nullopt, 60s});
             auto r = richiesta(s.url("/a"), s);
             // Long enough for the headers to come first, on a machine ten times slower than an idle one.
             r.limite = 3s;
             return r;
         },
         std::nullopt, Forma::Corpo, "The list stopped: it took longer than 3 seconds", 1},
        {"the time-out covers the wait for the answer",
         [](ServerHttp& s) {
             Rotta lenta{200, "OK", {}, "tardi", std::nullopt, {}};
             lenta.pausa_prima = 60s;
             s.rotta("/a", lenta);
             auto r = richiesta(s.url("/a"), s);
             // Long enough for the request to arrive first, on a machine ten times slower than an idle one.
             r.limite = 3s;
             return r;
         },
         std::nullopt, Forma::SenzaRisposta, "The list could not be reached: it took longer than 3 seconds",
         1},
        {"a header value with a line feed is refused unsent",
         [](ServerHttp& s) {
             auto r = richiesta(s.url("/a"), s);
             r.intestazioni = {{"X-Prova", "a\r\nX-Altro: b"}};
             return r;
         },
         std::nullopt, Forma::SenzaRisposta,
         "The list could not be reached: a header value holds a control character", 0},
        {"a header value with DEL is refused unsent",
         [](ServerHttp& s) {
             auto r = richiesta(s.url("/a"), s);
             r.intestazioni = {{"X-Prova", "a\x7F"}};
             return r;
         },
         std::nullopt, Forma::SenzaRisposta,
         "The list could not be reached: a header value holds a control character", 0},
        {"another scheme is refused",
         [](ServerHttp& s) { return richiesta("ftp://127.0.0.1:" + std::to_string(s.porta()) + "/a", s); },
         std::nullopt, Forma::SenzaRisposta,
         "The list could not be reached: the address is not an http or https address", 0},
        {"a file address is refused", [](ServerHttp& s) { return richiesta("file:///etc/hostname", s); },
         std::nullopt, Forma::SenzaRisposta,
         "The list could not be reached: the address is not an http or https address", 0},
    };
}

TEST_P(Regole, EachCaseEndsAsExpected) {
    for (const Caso& caso : casi()) {
        ServerHttp server(GetParam() ? &certificati() : nullptr);
        const auto r = caso.prepara(server);
        const auto risposta = esegui(r);
        if (caso.corpo) {
            ASSERT_TRUE(risposta) << caso.nome << ": " << risposta.error().testo;
            EXPECT_EQ(risposta->stato, 200) << caso.nome;
            EXPECT_EQ(risposta->corpo, *caso.corpo) << caso.nome;
        } else {
            ASSERT_FALSE(risposta) << caso.nome;
            EXPECT_EQ(risposta.error().forma, *caso.forma) << caso.nome << ": " << risposta.error().testo;
            const std::string& testo = risposta.error().testo;
            if (!caso.testo.empty())
                EXPECT_EQ(testo, caso.testo) << caso.nome;
            else
                EXPECT_EQ(testo.rfind(std::string(senza_risposta) + ": ", 0), 0u)
                    << caso.nome << ": " << testo;
        }
        EXPECT_EQ(server.ricevute().size(), caso.richieste) << caso.nome;
    }
}

TEST_P(Regole, ATransferThatStallsFailsOnceNothingMovedForItsQuietTime) {
    struct Stallo {
        std::string nome;
        Rotta rotta;
        Forma forma;
        std::string testo;
    };
    Rotta senza_testa{200, "OK", {}, "tardi", std::nullopt, {}};
    senza_testa.pausa_prima = 10min;
    Rotta a_meta{200, "OK", {}, "0123456789", std::nullopt, 10min};
    a_meta.prima_della_pausa = 4;
    const std::vector<Stallo> casi = {
        {"no head", senza_testa, Forma::SenzaRisposta,
         "The list could not be reached: nothing arrived for 1 second"},
        {"a head and no body", Rotta{200, "OK", {}, "tardi", std::nullopt, 10min}, Forma::Corpo,
         "The list stopped: nothing arrived for 1 second"},
        {"half a body", a_meta, Forma::Corpo, "The list stopped: nothing arrived for 1 second"},
    };
    for (const auto& caso : casi) {
        ServerHttp server(GetParam() ? &certificati() : nullptr);
        server.rotta("/a", caso.rotta);
        auto r = richiesta(server.url("/a"), server);
        r.limite = 5min;
        r.silenzio = 1s;
        const auto risposta = esegui(r);
        ASSERT_FALSE(risposta) << caso.nome;
        EXPECT_EQ(risposta.error().forma, caso.forma) << caso.nome << ": " << risposta.error().testo;
        // Our words for a stall, not those of the whole exchange's time-out.
        EXPECT_EQ(risposta.error().testo, caso.testo) << caso.nome;
    }
}

TEST_P(Regole, PostSendsItsBodyAndHeadersAndTheAnswerHasItsHeaders) {
    server_.rotta("/invio",
                  Rotta{201, "Created", {{"Content-Type", "application/json"}}, "{}", std::nullopt, {}});
    auto r = richiesta(server_.url("/invio"), server_);
    r.corpo_post = std::string("{\"a\":1}");
    r.intestazioni = {{"Content-Type", "application/json"}, {"X-Chiave", "valore semplice"}};
    r.segui_redirect = false;
    const auto risposta = esegui(r);
    ASSERT_TRUE(risposta) << risposta.error().testo;
    EXPECT_EQ(risposta->stato, 201);
    bool tipo = false;
    for (const auto& [nome, valore] : risposta->intestazioni)
        tipo |= nome == "Content-Type" && valore == "application/json";
    EXPECT_TRUE(tipo);
    const auto ricevute = server_.ricevute();
    ASSERT_EQ(ricevute.size(), 1u);
    EXPECT_EQ(ricevute[0].metodo, "POST");
    EXPECT_EQ(ricevute[0].percorso, "/invio");
    EXPECT_EQ(ricevute[0].corpo, "{\"a\":1}");
    EXPECT_EQ(ricevute[0].intestazioni.at("x-chiave"), "valore semplice");
    EXPECT_EQ(ricevute[0].intestazioni.at("content-type"), "application/json");
    EXPECT_EQ(ricevute[0].intestazioni.count("user-agent"), 0u) << "no header of our own";
}

TEST_P(Regole, ACredentialInTheAddressIsNeverQuoted) {
    server_.rotta("/a", Rotta{404, "Not Found", {}, "", std::nullopt, {}});
    const std::string porta = std::to_string(server_.porta());
    const std::string schema = GetParam() ? "https" : "http";
    const std::string chiusa = [] {
        const ServerHttp finito;
        return std::to_string(finito.porta());
    }();
    const std::vector<std::string> indirizzi = {
        schema + "://utente-nascosto:parola-nascosta@127.0.0.1:" + porta + "/a",
        "ftp://utente-nascosto:parola-nascosta@127.0.0.1:" + porta + "/a",
        schema + "://utente-nascosto:parola-nascosta@[::1:" + porta + "/a",
        schema + "://utente-nascosto@127.0.0.1:1/a",
        // A one-letter user name where nothing listens: the failure is told, with nothing masked in it.
        schema + "://o:parola-nascosta@127.0.0.1:" + chiusa + "/a",
    };
    for (const auto& indirizzo : indirizzi) {
        const auto risposta = esegui(richiesta(indirizzo, server_));
        ASSERT_FALSE(risposta) << indirizzo;
        const std::string& testo = risposta.error().testo;
        EXPECT_EQ(testo.find("nascost"), std::string::npos) << testo;
        EXPECT_EQ(testo.find("***"), std::string::npos) << "masked outside the address: " << testo;
    }
}

TEST_P(Regole, ACredentialHeaderStaysWithItsHost) {
    server_.rotta("/a", test::redirect(server_.url("/b", "localhost")));
    server_.rotta("/b", Rotta{200, "OK", {}, "altrove", std::nullopt, {}});
    auto r = richiesta(server_.url("/a"), server_);
    r.intestazioni = {{"Authorization", "Bearer chiave"}, {"X-Visibile", "si"}};
    const auto risposta = esegui(r);
    ASSERT_TRUE(risposta) << risposta.error().testo;
    const auto ricevute = server_.ricevute();
    ASSERT_EQ(ricevute.size(), 2u);
    EXPECT_EQ(ricevute[0].intestazioni.at("authorization"), "Bearer chiave");
    EXPECT_EQ(ricevute[1].intestazioni.count("authorization"), 0u) << "sent on to another host name";
    EXPECT_EQ(ricevute[1].intestazioni.at("x-visibile"), "si");
}

INSTANTIATE_TEST_SUITE_P(HttpEHttps, Regole, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

// HTTPS goes through the given proxy for one test, and no exception lets a request go around it.
void attraverso(test::Ambiente& ambiente, const ProxyConnect& proxy) {
    for (const char* nome : {"HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ambiente.imposta(nome, std::nullopt);
    ambiente.imposta("https_proxy", proxy.url());
}

TEST(Proxy, AProxyThatHangsUpAfterOpeningTheTunnelGaveNoAnswer) {
    ServerHttp server(&certificati());
    server.rotta("/a", Rotta{200, "OK", {}, "{}", std::nullopt, {}});
    const ProxyConnect proxy(ProxyConnect::Modo::Riaggancia);
    test::Ambiente ambiente;
    attraverso(ambiente, proxy);
    for (const bool post : {false, true}) {
        auto r = richiesta(server.url("/a"), server);
        if (post) r.corpo_post = std::string("{\"a\":1}");
        const auto risposta = esegui(r);
        ASSERT_FALSE(risposta) << "post " << post << ": answered " << risposta->stato;
        const auto& e = risposta.error();
        EXPECT_EQ(e.forma, Forma::SenzaRisposta) << "post " << post << ": " << e.testo;
        EXPECT_EQ(e.testo.rfind(std::string(senza_risposta) + ": ", 0), 0u) << e.testo;
        EXPECT_EQ(e.stato, 0) << "the proxy's 200 is no answer of the server";
    }
    ASSERT_EQ(proxy.richieste().size(), 2u) << "the requests went around the proxy";
    EXPECT_EQ(proxy.richieste()[0], "CONNECT 127.0.0.1:" + std::to_string(server.porta()) + " HTTP/1.1");
    EXPECT_TRUE(server.ricevute().empty());
}

TEST(Proxy, ThroughATunnelTheAnswerIsTheServersOwn) {
    ServerHttp server(&certificati());
    server.rotta("/a", Rotta{200, "OK", {{"X-Server", "si"}}, "dal server", std::nullopt, {}});
    server.rotta("/b", Rotta{404, "Not Found", {}, "", std::nullopt, {}});
    const ProxyConnect proxy(ProxyConnect::Modo::Tunnel);
    test::Ambiente ambiente;
    attraverso(ambiente, proxy);

    const auto risposta = esegui(richiesta(server.url("/a"), server));
    ASSERT_TRUE(risposta) << risposta.error().testo;
    EXPECT_EQ(risposta->corpo, "dal server");
    bool del_server = false;
    for (const auto& [nome, valore] : risposta->intestazioni) {
        del_server |= nome == "X-Server";
        EXPECT_NE(nome, "Proxy-Agent") << "the proxy's head is not the answer's";
    }
    EXPECT_TRUE(del_server);

    const auto mancante = esegui(richiesta(server.url("/b"), server));
    ASSERT_FALSE(mancante);
    EXPECT_EQ(mancante.error().testo, "the list answered 404 Not Found");
    EXPECT_EQ(proxy.richieste().size(), 2u) << "the requests went around the proxy";
    EXPECT_EQ(server.ricevute().size(), 2u);
}

TEST(Ragione, EveryStandardStatusHasItsPhrase) {
    const std::vector<std::pair<long, std::string>> casi = {
        {100, "Continue"},
        {103, "Early Hints"},
        {200, "OK"},
        {226, "IM Used"},
        {308, "Permanent Redirect"},
        {402, "Payment Required"},
        {404, "Not Found"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {425, "Too Early"},
        {451, "Unavailable For Legal Reasons"},
        {503, "Service Unavailable"},
        {505, "HTTP Version Not Supported"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {511, "Network Authentication Required"},
        // No phrase: unassigned, unused, or no status at all.
        {0, ""},
        {306, ""},
        {419, ""},
        {599, ""},
    };
    for (const auto& [codice, frase] : casi)
        EXPECT_EQ(ragione(codice), frase) << codice;
}

TEST(Https, TheTestAuthorityIsTrustedOnlyThroughTheCaFile) {
    ServerHttp server(&certificati());
    server.rotta("/a", Rotta{200, "OK", {}, "sicuro", std::nullopt, {}});
    auto r = richiesta(server.url("/a"), server);
    r.file_ca.reset();
    const auto senza = esegui(r);
    ASSERT_FALSE(senza);
    EXPECT_EQ(senza.error().forma, Forma::SenzaRisposta);
    EXPECT_EQ(senza.error().testo,
              "The list could not be reached: the server's certificate could not be verified");
    EXPECT_TRUE(server.ricevute().empty()) << "the request never passed the handshake";

    r.file_ca = certificati().ca();
    const auto con = esegui(r);
    ASSERT_TRUE(con) << con.error().testo;
    EXPECT_EQ(con->corpo, "sicuro");
}

TEST(Https, ARedirectFromHttpsNeverGoesToHttpButHttpMayGoToHttps) {
    ServerHttp sicuro(&certificati());
    ServerHttp chiaro;
    sicuro.rotta("/giu", test::redirect(chiaro.url("/a")));
    chiaro.rotta("/a", Rotta{200, "OK", {}, "in chiaro", std::nullopt, {}});
    const auto giu = esegui(richiesta(sicuro.url("/giu"), sicuro));
    ASSERT_FALSE(giu);
    EXPECT_EQ(giu.error().forma, Forma::SenzaRisposta) << giu.error().testo;
    EXPECT_EQ(giu.error().testo,
              "The list could not be reached: the server sent it on to an address that may not be followed");
    EXPECT_TRUE(chiaro.ricevute().empty());

    chiaro.rotta("/su", test::redirect(sicuro.url("/b", "localhost")));
    sicuro.rotta("/b", Rotta{200, "OK", {}, "cifrato", std::nullopt, {}});
    auto su = richiesta(chiaro.url("/su"), chiaro);
    su.file_ca = certificati().ca();
    const auto risposta = esegui(su);
    ASSERT_TRUE(risposta) << risposta.error().testo;
    EXPECT_EQ(risposta->corpo, "cifrato");
}

} // namespace
} // namespace tessaril::http
