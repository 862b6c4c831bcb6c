/*
 * Listens on a loopback port and serves clients on threads of their own with blocking calls, so
 * the io_context is never run. One thread accepts and passes each socket to `connessione`, which
 * records the request line and then either answers 200 and hangs up, or connects to the target and
 * relays both directions. The threads share the request list, the kept sockets and the stop flag
 * under one mutex. Stopping has a fixed order: set the flag, wake and join the accepting thread,
 * shut the sockets down, join the connections.
 */
#include "tests/support/http/proxy_connect.h"

// Asio 1.81 uses std::exchange without including its header.
#include <utility>

#include <boost/asio.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tessaril::test {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Copies one direction of the tunnel until either side stops, then tells the other side no more follows.
void copia(tcp::socket& da, tcp::socket& a) {
    std::array<char, 16384> blocco;
    boost::system::error_code errore;
    for (;;) {
        const auto n = da.read_some(asio::buffer(blocco), errore);
        if (errore) break;
        asio::write(a, asio::buffer(blocco.data(), n), errore);
        if (errore) break;
    }
    // Only the sending half is closed: the opposite direction may still be carrying an answer.
    a.shutdown(tcp::socket::shutdown_send, errore);
}

} // namespace

struct ProxyConnect::Interno {
    Modo modo;
    // Declared before the acceptor and the sockets, since members are destroyed in reverse order
    // and those need their context still alive.
    asio::io_context io;
    tcp::acceptor accettatore{io};
    std::thread ascolto;
    std::vector<std::thread> connessioni;

    mutable std::mutex m;
    bool fermo = false;
    std::vector<std::string> richieste;
    // Kept open until the proxy stops, so that stopping can wake every blocked read.
    std::vector<std::shared_ptr<tcp::socket>> prese;

    // Takes `m` itself, so a caller must not already hold it: the mutex is not recursive.
    std::shared_ptr<tcp::socket> tieni(tcp::socket socket) {
        auto presa = std::make_shared<tcp::socket>(std::move(socket));
        std::lock_guard lock(m);
        prese.push_back(presa);
        return presa;
    }

    void connessione(std::shared_ptr<tcp::socket> cliente) {
        boost::system::error_code errore;
        asio::streambuf entrata;
        const auto testa = asio::read_until(*cliente, entrata, "\r\n\r\n", errore);
        if (errore) return;
        const auto inizio = asio::buffers_begin(entrata.data());
        const std::string prima(inizio, std::find(inizio, inizio + static_cast<std::ptrdiff_t>(testa), '\r'));
        // `read_until` may have read past the blank line. Dropping just the head leaves any early
        // tunnel bytes in `entrata`.
        entrata.consume(testa);
        {
            std::lock_guard lock(m);
            richieste.push_back(prima);
        }
        const std::string aperto = "HTTP/1.1 200 Connection established\r\nProxy-Agent: prova\r\n\r\n";
        if (modo == Modo::Riaggancia) {
            asio::write(*cliente, asio::buffer(aperto), errore);
            // `prese` still owns the socket, so returning would not end the connection; the
            // shutdown is what the client sees as the hang-up.
            cliente->shutdown(tcp::socket::shutdown_both, errore);
            return;
        }
        // "CONNECT host:port HTTP/1.1": the tunnel only ever leads to this machine.
        const auto spazio = prima.find(' '), fine = prima.rfind(' ');
        const auto due_punti = prima.rfind(':', fine);
        const bool connect = prima.rfind("CONNECT ", 0) == 0 && due_punti != std::string::npos &&
                             due_punti > spazio && fine > due_punti;
        const std::string host = connect ? prima.substr(spazio + 1, due_punti - spazio - 1) : "";
        const auto porta = connect ? std::strtoul(prima.c_str() + due_punti + 1, nullptr, 10) : 0;
        if (host != "127.0.0.1" && host != "localhost") {
            asio::write(*cliente, asio::buffer(std::string("HTTP/1.1 403 Forbidden\r\n\r\n")), errore);
            return;
        }
        auto server = tieni(tcp::socket(io));
        server->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(porta)),
                        errore);
        if (errore) {
            asio::write(*cliente, asio::buffer(std::string("HTTP/1.1 502 Bad Gateway\r\n\r\n")), errore);
            return;
        }
        asio::write(*cliente, asio::buffer(aperto), errore);
        // Whatever the client sent after its request belongs to the tunnel.
        if (entrata.size() > 0) asio::write(*server, entrata.data(), errore);
        // The thread borrows both sockets by reference, so it must be joined before this function
        // returns.
        std::thread verso_server([&] { copia(*cliente, *server); });
        copia(*server, *cliente);
        verso_server.join();
    }

    void ascolta() {
        for (;;) {
            tcp::socket socket(io);
            boost::system::error_code errore;
            accettatore.accept(socket, errore);
            // Done before the lock below, because `tieni` locks the same mutex.
            auto presa = tieni(std::move(socket));
            std::lock_guard lock(m);
            if (fermo) return;
            if (errore) continue;
            connessioni.emplace_back([this, presa] { connessione(presa); });
        }
    }
};

ProxyConnect::ProxyConnect(Modo modo) : io_(std::make_unique<Interno>()) {
    io_->modo = modo;
    const tcp::endpoint qui(asio::ip::make_address("127.0.0.1"), 0);
    io_->accettatore.open(qui.protocol());
    io_->accettatore.bind(qui);
    // Already listening before the constructor returns, so `url` has its port and a client can
    // connect at once, even if the thread has not yet reached its first accept.
    io_->accettatore.listen();
    io_->ascolto = std::thread([this] { io_->ascolta(); });
}

ProxyConnect::~ProxyConnect() {
    {
        std::lock_guard lock(io_->m);
        // Set before the wake-up connection, or the accepting thread could find it false and block
        // in accept again.
        io_->fermo = true;
    }
    // Wakes the blocking accept, which then sees the stop.
    try {
        tcp::socket sveglia(io_->io);
        sveglia.connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), io_->accettatore.local_endpoint().port()));
    } catch (const std::exception&) {
    }
    // After this join no thread is added to `connessioni`, so the last loop can walk it without
    // the lock, which the connection threads may still need to finish.
    io_->ascolto.join();
    {
        // Wakes every read still blocked in a tunnel; the sockets stay open until their threads are done.
        std::lock_guard lock(io_->m);
        for (const auto& presa : io_->prese)
            ::shutdown(presa->native_handle(), SHUT_RDWR);
    }
    for (auto& t : io_->connessioni)
        t.join();
}

std::string ProxyConnect::url() const {
    return "http://127.0.0.1:" + std::to_string(io_->accettatore.local_endpoint().port());
}

std::vector<std::string> ProxyConnect::richieste() const {
    std::lock_guard lock(io_->m);
    return io_->richieste;
}

} // namespace tessaril::test
