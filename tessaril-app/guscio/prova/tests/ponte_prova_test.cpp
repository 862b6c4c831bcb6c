// The test bridge itself, started as the browser tests start it and driven by a raw HTTP client: who may
// drive it, and what it does with a body too long or nested too deep. Each case ends with the bridge still
// answering, and the bridge must end cleanly when asked.

#include "tessaril-app/ponte/tabella.h"
#include "tessaril-app/tests/annidato.h"
#include "tests/support/temp_dir.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

// POSIX leaves this declaration to the program. `SetUp` walks the array to hand the bridge a copy
// of the test's own environment.
extern char** environ;

namespace tessaril::prova {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Json = tabella::Json;
using test::annidato;

// When the read fails, `corpo` holds the error's message instead of a body, so a failed
// expectation prints why no answer came.
struct Risposta {
    unsigned stato = 0; // 0: no answer came, only the connection's end
    std::string corpo;
};

// A request written byte for byte as given: the Host and Origin are the test's to choose.
std::string richiesta(const std::string& metodo, const std::string& percorso,
                      const std::vector<std::string>& intestazioni, const std::string& corpo = "") {
    // Each entry of `intestazioni` goes in untouched and gets one line end, so an entry may itself
    // hold several header lines joined by "\r\n", as the WebSocket case does.
    std::string r = metodo + " " + percorso + " HTTP/1.1\r\n";
    for (const auto& i : intestazioni)
        r += i + "\r\n";
    // A POST states its length even when the body is empty ("Content-Length: 0"). A GET states
    // none, so it must be given no body.
    if (metodo == "POST") r += "Content-Length: " + std::to_string(corpo.size()) + "\r\n";
    return r + "\r\n" + corpo;
}

// Each test gets a bridge process of its own, started in `SetUp` on a port the bridge picks and
// stopped in `TearDown`. Nothing recorded by one test, such as events or opened addresses, is seen
// by another.
class Ponte : public ::testing::Test {
  protected:
    void SetUp() override {
        int uscita[2];
        // Close-on-exec keeps both original ends out of the bridge. The copy that `adddup2` puts
        // on its standard output does not carry the flag, so it is the one end the bridge holds.
        ASSERT_EQ(pipe2(uscita, O_CLOEXEC), 0);
        // A fresh home, and no ports file: no instrument, whatever this machine has plugged in.
        std::vector<std::string> ambiente = {"HOME=" + casa_.path().string(),
                                             "XDG_DATA_HOME=" + (casa_ / "dati").string(),
                                             "TESSARIL_PORTE_FINTE=" + (casa_ / "porte.json").string()};
        // The three variables set above are left out of the copy, or the bridge would get two
        // entries of one name and might read the machine's value.
        for (char** e = environ; *e; ++e) {
            const std::string_view v(*e);
            if (!v.starts_with("HOME=") && !v.starts_with("XDG_DATA_HOME=") &&
                !v.starts_with("TESSARIL_PORTE_FINTE="))
                ambiente.emplace_back(v);
        }
        // These pointers lead into the strings of `ambiente`, so they are taken only once it has
        // stopped growing: a later insertion could move the strings and leave them dangling. The
        // null pointer marks the array's end.
        std::vector<char*> env;
        for (auto& v : ambiente)
            env.push_back(v.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t azioni;
        posix_spawn_file_actions_init(&azioni);
        posix_spawn_file_actions_adddup2(&azioni, uscita[1], STDOUT_FILENO);
        char* argv[] = {const_cast<char*>(TESSARIL_PONTE_PROVA), nullptr};
        // `posix_spawn` answers the error number itself. It is checked only after the clean-up
        // below, so a failed start still releases the file actions and the write end, and leaves
        // the read end to `TearDown`.
        const int esito = posix_spawn(&pid_, TESSARIL_PONTE_PROVA, &azioni, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&azioni);
        // With the write end still open here, the loop below would never see the end of the pipe
        // if the bridge died before its first line, and the test would hang.
        close(uscita[1]);
        uscita_ = uscita[0];
        ASSERT_EQ(esito, 0);
        std::string riga;
        char c = 0;
        // Blocks until the bridge has written a whole line, which is how the test waits for the
        // port. If the bridge ends first, `read` answers 0 and the check below fails, showing what
        // had arrived.
        while (read(uscita_, &c, 1) == 1 && c != '\n')
            riga += c;
        ASSERT_TRUE(riga.starts_with("PORTA ")) << riga;
        // "PORTA " is 6 characters long, so "PORTA 40123" gives 40123.
        porta_ = static_cast<unsigned short>(std::stoi(riga.substr(6)));
    }

    // Runs even when an assertion in `SetUp` failed, hence the checks on `pid_` and `uscita_`. A
    // bridge that crashed during a test is caught here too, because its wait status is then not a
    // normal exit with 0. The pipe is closed after the wait, so the bridge never writes to one
    // without a reader.
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int stato = 0;
            waitpid(pid_, &stato, 0);
            EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0) << "the bridge ended with " << stato;
        }
        if (uscita_ >= 0) close(uscita_);
    }

    std::string indirizzo() const { return "127.0.0.1:" + std::to_string(porta_); }
    std::string host() const { return "Host: " + indirizzo(); }
    std::string origine() const { return "Origin: http://" + indirizzo(); }

    // One request on a connection of its own, and the answer read.
    Risposta manda(const std::string& testo) const {
        // Every call here blocks, so `io` is never run. Connecting and writing throw on failure,
        // while a failed read becomes `stato` 0. The whole request is written before any answer is
        // read.
        net::io_context io;
        tcp::socket presa(io);
        presa.connect({net::ip::make_address("127.0.0.1"), porta_});
        net::write(presa, net::buffer(testo));
        beast::flat_buffer entrata;
        http::response_parser<http::string_body> lettore;
        beast::error_code ec;
        http::read(presa, entrata, lettore, ec);
        if (ec) return {0, ec.message()};
        return {lettore.get().result_int(), lettore.get().body()};
    }

    // Calls as a script would: the right Host and no Origin.
    Risposta chiama(const std::string& nome, const std::string& corpo) const {
        return manda(richiesta("POST", "/prova/chiama/" + nome, {host()}, corpo));
    }

    // The bridge still serves calls.
    void risponde_ancora() const {
        const auto r = chiama("liste_quante", "{}");
        EXPECT_EQ(r.stato, 200u) << r.corpo;
        EXPECT_EQ(r.corpo, R"({"valore":9})");
    }

    test::TempDir casa_;
    pid_t pid_ = 0;
    int uscita_ = -1;
    unsigned short porta_ = 0;
};

TEST_F(Ponte, SoloIlSuoIndirizzoELeSuePagineLoGuidano) {
    const std::string estera = "Origin: http://evil.example";
    // Four header lines in one entry; `richiesta` adds the last line end.
    const std::string aggancio = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13";
    const auto chiamata = [&](std::vector<std::string> intestazioni) {
        return richiesta("POST", "/prova/chiama/liste_quante", intestazioni, "{}");
    };
    // The list is taken by value, so adding the upgrade lines leaves the caller's list alone.
    const auto presa = [&](std::vector<std::string> intestazioni) {
        intestazioni.push_back(aggancio);
        return richiesta("GET", "/ponte", intestazioni);
    };
    const std::string straniero = "forbidden: not the bridge's own address";
    const std::string estranea = "forbidden: a page of another origin";
    const std::string porta = std::to_string(porta_);
    struct Caso {
        std::string cosa;
        std::string richiesta;
        unsigned stato;
        std::string corpo;
    };
    // Each row expects the exact text as well as the status, which tells a refusal for the Host
    // from one for the Origin. A right value does not make up for a wrong or repeated one beside
    // it. `porta_ + 1` is computed as an int, so port 65535 gives 65536 and still differs from the
    // bridge's own.
    const std::vector<Caso> casi = {
        {"a script sends no Origin", chiamata({host()}), 200, R"({"valore":9})"},
        {"the bridge's own page", chiamata({host(), origine()}), 200, R"({"valore":9})"},
        {"a page of another site", chiamata({host(), estera}), 403, estranea},
        {"a page on another port",
         chiamata({host(), "Origin: http://127.0.0.1:" + std::to_string(porta_ + 1)}), 403, estranea},
        {"a page with an opaque origin", chiamata({host(), "Origin: null"}), 403, estranea},
        {"its own origin and another", chiamata({host(), origine(), estera}), 403, estranea},
        {"another name that resolves here", chiamata({"Host: evil.example:" + porta}), 403, straniero},
        {"localhost", chiamata({"Host: localhost:" + porta}), 403, straniero},
        {"another port", chiamata({"Host: 127.0.0.1:" + std::to_string(porta_ + 1)}), 403, straniero},
        {"no Host", chiamata({}), 403, straniero},
        {"two Hosts", chiamata({host(), "Host: evil.example"}), 403, straniero},
        {"a page's file for another name", richiesta("GET", "/index.html", {"Host: evil.example:" + porta}),
         403, straniero},
        {"a menu click from another site", richiesta("POST", "/prova/menu/sync", {host(), estera}, "null"),
         403, estranea},
        {"the page's WebSocket from a script", presa({host()}), 101, ""},
        {"the page's WebSocket from its own page", presa({host(), origine()}), 101, ""},
        {"the page's WebSocket from another site", presa({host(), estera}), 403, estranea},
        {"the page's WebSocket for another name", presa({"Host: evil.example:" + porta, origine()}), 403,
         straniero},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.cosa);
        // For an accepted WebSocket the read ends with the headers, since a 101 answer has no
        // body. The connection is then dropped.
        const auto r = manda(caso.richiesta);
        EXPECT_EQ(r.stato, caso.stato) << r.corpo;
        EXPECT_EQ(r.corpo, caso.corpo);
    }
    // The refused click never reached the page.
    EXPECT_EQ(manda(richiesta("GET", "/prova/eventi", {host()})).corpo, "[]");
    risponde_ancora();
}

TEST_F(Ponte, UnCorpoTroppoLungoHa413) {
    constexpr std::size_t MIB = 1024 * 1024;
    struct Caso {
        std::size_t lunghezza;
        unsigned stato;
        std::string corpo;
    };
    // The limit itself is allowed: 1,048,576 bytes pass and 1,048,577 do not. The length counts
    // the closing "{}", so the first row sends 1,048,574 blanks. In the last row all 8 MiB must be
    // written before the 413 can be read.
    const std::vector<Caso> casi = {
        {MIB, 200, R"({"valore":9})"},
        {MIB + 1, 413, "the body is longer than 1 MiB"},
        {8 * MIB, 413, "the body is longer than 1 MiB"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.lunghezza);
        // JSON all the same: blanks, then the arguments.
        const auto r = chiama("liste_quante", std::string(caso.lunghezza - 2, ' ') + "{}");
        EXPECT_EQ(r.stato, caso.stato) << r.corpo;
        EXPECT_EQ(r.corpo, caso.corpo);
    }
    risponde_ancora();
}

// The bridge reads a call's arguments as the window does: a key given twice ends the call.
TEST_F(Ponte, UnaChiaveDataDueVolteFermaLaChiamata) {
    // Written as text, because a `Json` object cannot hold the same key twice.
    const auto r = chiama("liste_quante", R"({"x":1,"x":2})");
    // Arguments refused this way are the call's outcome, so the status stays 200 and the error is
    // in the body. Nesting too deep gets 400 instead.
    EXPECT_EQ(r.stato, 200u);
    EXPECT_EQ(r.corpo, R"({"errore":"invalid args `x` for command `liste_quante`: duplicate field `x`"})");
    risponde_ancora();
}

// 100,000 levels would run the stack out wherever they were copied or written out; 65 are one too many.
struct Profondo {
    std::string cosa;
    std::string json;
};
// Kept as text, so the test never builds such a value itself. Arrays and objects are both tried,
// and the 65-level row marks the first depth refused.
std::vector<Profondo> troppo_profondi() {
    return {
        {"100,000 levels of [", annidato(100000, "[", "]")},
        {"100,000 levels of {\"a\":", annidato(100000, R"({"a":)", "}")},
        {"65 levels", annidato(65, "[", "]")},
    };
}

TEST_F(Ponte, ArgomentiTroppoProfondiSonoRifiutati) {
    for (const auto& caso : troppo_profondi()) {
        SCOPED_TRACE(caso.cosa);
        // A task: its arguments would go to another thread.
        const auto r = chiama("leggi", caso.json);
        EXPECT_EQ(r.stato, 400u);
        EXPECT_EQ(r.corpo, tabella::TROPPO_PROFONDO);
        risponde_ancora();
    }
    // At the limit the call goes through, to the command's own answer.
    EXPECT_EQ(chiama("leggi", annidato(64, "[", "]")).stato, 200u);
}

TEST_F(Ponte, UnaChiamataTroppoProfondaDallaPaginaHaLaSuaRispostaDErrore) {
    net::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect({net::ip::make_address("127.0.0.1"), porta_});
    // The first argument becomes the Host header, so it must be the bridge's own address or the
    // handshake is refused and throws.
    ws.handshake(indirizzo(), "/ponte");
    // Takes the next message as the answer to the one just sent. An event sent in between would be
    // mistaken for it, so only calls that send none belong here.
    const auto scambia = [&](const std::string& messaggio) {
        ws.text(true);
        ws.write(net::buffer(messaggio));
        beast::flat_buffer entrata;
        ws.read(entrata);
        return Json::parse(beast::buffers_to_string(entrata.data()));
    };
    int n = 0;
    for (const auto& caso : troppo_profondi()) {
        SCOPED_TRACE(caso.cosa);
        const std::string id = "prova:" + std::to_string(++n);
        // The deep arguments are pasted into the message as text. The error must carry this call's
        // own id, and the connection must stay open for the call that follows.
        EXPECT_EQ(scambia(R"({"t":"chiamata","id":")" + id + R"(","nome":"leggi","args":)" + caso.json + "}"),
                  (Json{{"t", "risposta"}, {"id", id}, {"ok", false}, {"errore", tabella::TROPPO_PROFONDO}}));
        EXPECT_EQ(scambia(R"({"t":"chiamata","id":"dopo","nome":"liste_quante","args":{}})"),
                  (Json{{"t", "risposta"}, {"id", "dopo"}, {"ok", true}, {"valore", 9}}));
    }
}

TEST_F(Ponte, IlFileManagerEIlBrowserSonoRegistratiNonAperti) {
    const std::string cartella = (casa_ / "programmi").string();
    const auto scelta = chiama("cartella_scegli", Json{{"percorso", cartella}}.dump());
    // If the call failed, the missing keys read as null here, so the comparison fails and prints
    // the whole answer.
    EXPECT_EQ(Json::parse(scelta.corpo)["valore"]["scelta"]["radice"], cartella) << scelta.corpo;
    EXPECT_EQ(chiama("mostra_nel_finder", Json{{"percorso", cartella + "/Packs"}}.dump()).corpo,
              R"({"valore":null})");
    EXPECT_EQ(chiama("apri_manuale", "{}").corpo, R"({"valore":null})");
    EXPECT_EQ(Json::parse(manda(richiesta("GET", "/prova/mostrati", {host()})).corpo),
              Json({cartella + "/Packs"}));
    const auto indirizzi = Json::parse(manda(richiesta("GET", "/prova/indirizzi", {host()})).corpo);
    // Stops the test before `indirizzi[0]` could index an empty array.
    ASSERT_EQ(indirizzi.size(), 1u);
    EXPECT_TRUE(indirizzi[0].get<std::string>().starts_with("https://"));
}

} // namespace
} // namespace tessaril::prova
