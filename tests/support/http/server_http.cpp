/*
 * Serves canned answers over HTTP or HTTPS, one request per connection and one thread per
 * connection, with blocking calls. `servi` reads the request, records it, waits while answers are
 * held back, then looks up the route and writes it out with its pauses. Routes, received requests
 * and the stop and hold flags share one mutex, and one condition variable announces their changes
 * to the connection threads and to a waiting test. Certificates come from the openssl command line
 * and are loaded before the accepting thread starts. Stopping sets the flag, ends the waits, wakes
 * the accept and joins the threads.
 */
#include "tests/support/http/server_http.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tessaril::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

void esegui(const std::string& comando) {
    if (std::system(comando.c_str()) != 0) throw std::runtime_error("failed: " + comando);
}

// Quotes a path for the shell, so spaces in the temporary folder's name do no harm. The path must
// contain no single quote.
std::string tra_apici(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

} // namespace

// The steps depend on each other: the authority's key and self-signed certificate, then the
// server's key and request, then the extensions, then the signature that uses them all. `-nodes`
// leaves the keys without a passphrase, so the server can load them unattended.
CertificatiProva::CertificatiProva()
    : ca_(cartella_ / "ca.pem"), certificato_(cartella_ / "server.pem"), chiave_(cartella_ / "server.key") {
    const auto ca_chiave = cartella_ / "ca.key", richiesta = cartella_ / "server.csr",
               estensioni = cartella_ / "ext.cnf";
    const std::string silenzio = " 2>/dev/null";
    esegui("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
           tra_apici(ca_chiave) + " -out " + tra_apici(ca_) + " -days 2 -subj '/CN=Tessaril Test CA'" +
           " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'" +
           silenzio);
    esegui("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + tra_apici(chiave_) +
           " -out " + tra_apici(richiesta) + " -subj '/CN=localhost'" + silenzio);
    // Clients match the host against subjectAltName, so both names used by the tests must be in
    // it. The doubled backslashes reach the shell as \n, which its printf turns into line ends.
    esegui("printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n"
           "extendedKeyUsage=serverAuth\\n' > " +
           tra_apici(estensioni));
    esegui("openssl x509 -req -in " + tra_apici(richiesta) + " -CA " + tra_apici(ca_) + " -CAkey " +
           tra_apici(ca_chiave) + " -CAcreateserial -out " + tra_apici(certificato_) + " -days 2 -extfile " +
           tra_apici(estensioni) + silenzio);
}

Rotta redirect(const std::string& dove, int stato, const std::string& ragione) {
    Rotta r;
    r.stato = stato;
    r.ragione = ragione;
    r.intestazioni.emplace_back("Location", dove);
    return r;
}

// The length is passed explicitly because the data contains zero bytes: built from the pointer
// alone, the string would stop after three. The Content-Length sent is that of the compressed
// bytes, 36.
Rotta compressa() {
    // {"firmware": []}, gzipped.
    static const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\xcb\x2c\xca\x2d\x4f"
                                  "\x2c\x4a\x55\xb2\x52\x88\x8e\xad\x05\x00\xc7\x36\xf4\xcf\x10\x00\x00\x00",
                                  36);
    Rotta r;
    r.intestazioni = {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}};
    r.corpo = gzip;
    return r;
}

struct ServerHttp::Interno {
    asio::io_context io;
    tcp::acceptor accettatore{io};
    std::optional<asio::ssl::context> tls;
    std::thread ascolto;
    std::vector<std::thread> connessioni;

    mutable std::mutex m;
    // Told of a stop, a release and every request received.
    mutable std::condition_variable fermo_cv;
    bool fermo = false;
    bool trattenute = false;
    std::map<std::string, Rotta> rotte;
    std::vector<Ricevuta> ricevute;

    // False when the server stopped while waiting.
    bool aspetta(std::chrono::milliseconds pausa) {
        std::unique_lock lock(m);
        // `wait_for` returns the value of `fermo`, hence the negation. A zero pause does not sleep
        // but still notices a stop.
        return !fermo_cv.wait_for(lock, pausa, [&] { return fermo; });
    }

    template <class Flusso> void servi(Flusso& flusso) {
        beast::flat_buffer buffer;
        beast::http::request<beast::http::string_body> richiesta;
        beast::http::read(flusso, buffer, richiesta);
        Ricevuta ricevuta{
            std::string(richiesta.method_string()), std::string(richiesta.target()), {}, richiesta.body()};
        for (const auto& campo : richiesta) {
            std::string nome(campo.name_string());
            // Header names ignore case, so lowering them lets a test look them up in one spelling.
            // A repeated header keeps its last value. `tolower` needs the unsigned char, as a
            // negative value is undefined.
            std::transform(nome.begin(), nome.end(), nome.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            ricevuta.intestazioni[nome] = std::string(campo.value());
        }
        Rotta rotta;
        {
            std::unique_lock lock(m);
            // Recorded before the wait, so `aspetta_ricevute` can see a request that is being
            // held.
            ricevute.push_back(ricevuta);
            fermo_cv.notify_all();
            fermo_cv.wait(lock, [&] { return fermo || !trattenute; });
            if (fermo) return;
            // Looked up after the wait, so a route changed while the request was held is the one
            // served. The match is on the whole target, query included. The route is copied so
            // that the pauses and writes below run without the lock.
            const auto trovata = rotte.find(ricevuta.percorso);
            if (trovata != rotte.end())
                rotta = trovata->second;
            else
                rotta = Rotta{404, "Not Found", {}, "no such route", std::nullopt, {}};
        }
        if (!aspetta(rotta.pausa_prima)) return;
        if (rotta.grezza) {
            asio::write(flusso, asio::buffer(*rotta.grezza));
            return;
        }
        std::string testa = "HTTP/1.1 " + std::to_string(rotta.stato) + " " + rotta.ragione + "\r\n";
        // Declaring 20 for a body of 10 makes the client expect bytes that never come before the
        // connection closes.
        testa +=
            "Content-Length: " + std::to_string(rotta.lunghezza_dichiarata.value_or(rotta.corpo.size())) +
            "\r\n";
        testa += "Connection: close\r\n";
        for (const auto& [nome, valore] : rotta.intestazioni)
            testa += nome + ": " + valore + "\r\n";
        testa += "\r\n";
        const std::string_view corpo = rotta.corpo;
        // Clamped so that `substr` stays in range: 100 asked of a 40-byte body sends all 40 before
        // the pause and an empty rest after it. With the default 0 the head goes out alone.
        const auto prima = std::min(rotta.prima_della_pausa, corpo.size());
        asio::write(flusso, asio::buffer(testa + std::string(corpo.substr(0, prima))));
        if (!aspetta(rotta.pausa)) return;
        asio::write(flusso, asio::buffer(corpo.substr(prima)));
    }

    void connessione(tcp::socket socket) {
        try {
            if (tls) {
                asio::ssl::stream<tcp::socket> flusso(std::move(socket), *tls);
                flusso.handshake(asio::ssl::stream_base::server);
                servi(flusso);
                beast::error_code ignorato;
                // The error is ignored because the client may already have closed its side, as
                // after a short body.
                flusso.shutdown(ignorato);
            } else {
                servi(socket);
                beast::error_code ignorato;
                socket.shutdown(tcp::socket::shutdown_both, ignorato);
            }
        } catch (const std::exception&) {
            // A client that gave up, or refused our certificate: nothing more to serve on it.
        }
    }

    void ascolta() {
        for (;;) {
            tcp::socket socket(io);
            beast::error_code errore;
            accettatore.accept(socket, errore);
            // The lock covers both the stop check and the new thread, so no connection is started
            // once the flag has been seen set.
            std::lock_guard lock(m);
            if (fermo) return;
            if (errore) continue;
            connessioni.emplace_back([this, s = std::move(socket)]() mutable { connessione(std::move(s)); });
        }
    }
};

ServerHttp::ServerHttp(const CertificatiProva* certificati) : io_(std::make_unique<Interno>()) {
    if (certificati) {
        io_->tls.emplace(asio::ssl::context::tls_server);
        io_->tls->use_certificate_chain_file(certificati->certificato().string());
        io_->tls->use_private_key_file(certificati->chiave().string(), asio::ssl::context::pem);
    }
    const tcp::endpoint qui(asio::ip::make_address("127.0.0.1"), 0);
    io_->accettatore.open(qui.protocol());
    io_->accettatore.bind(qui);
    io_->accettatore.listen();
    io_->ascolto = std::thread([this] { io_->ascolta(); });
}

ServerHttp::~ServerHttp() {
    {
        std::lock_guard lock(io_->m);
        io_->fermo = true;
    }
    // Ends the pauses and releases held requests, which then return without answering; otherwise
    // the joins below would wait for them.
    io_->fermo_cv.notify_all();
    // Wakes the blocking accept, which then sees the stop.
    try {
        tcp::socket sveglia(io_->io);
        sveglia.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), porta()));
    } catch (const std::exception&) {
    }
    io_->ascolto.join();
    for (auto& t : io_->connessioni)
        t.join();
}

std::uint16_t ServerHttp::porta() const {
    return io_->accettatore.local_endpoint().port();
}

std::string ServerHttp::url(const std::string& percorso, const std::string& host) const {
    return std::string(io_->tls ? "https" : "http") + "://" + host + ":" + std::to_string(porta()) + percorso;
}

void ServerHttp::rotta(const std::string& percorso, Rotta rotta) {
    std::lock_guard lock(io_->m);
    // Replaces an earlier route for the same path, and may be called while the server runs.
    io_->rotte[percorso] = std::move(rotta);
}

std::vector<Ricevuta> ServerHttp::ricevute() const {
    std::lock_guard lock(io_->m);
    return io_->ricevute;
}

void ServerHttp::trattieni() {
    std::lock_guard lock(io_->m);
    io_->trattenute = true;
}

void ServerHttp::rilascia() {
    {
        std::lock_guard lock(io_->m);
        io_->trattenute = false;
    }
    // Notifies all, since held requests, pauses and a waiting test share this condition variable
    // and waking just one could pick the wrong waiter.
    io_->fermo_cv.notify_all();
}

bool ServerHttp::aspetta_ricevute(std::size_t quante, std::chrono::milliseconds limite) const {
    std::unique_lock lock(io_->m);
    // Counts from the server's start, as `ricevute` is never emptied: to wait for one more
    // request, ask for the present count plus one. Returns at once when enough have already
    // arrived.
    return io_->fermo_cv.wait_for(lock, limite, [&] { return io_->ricevute.size() >= quante; });
}

} // namespace tessaril::test
