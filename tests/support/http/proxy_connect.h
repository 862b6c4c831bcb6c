#pragma once
// A forward proxy on 127.0.0.1 with an ephemeral port that answers CONNECT, for the network client's tests
// behind a proxy. It either opens the tunnel to the address asked for (only ever on this machine) or answers
// "200 Connection established" and hangs up at once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaril::test {

class ProxyConnect {
  public:
    enum class Modo { Tunnel, Riaggancia };

    explicit ProxyConnect(Modo modo);
    ~ProxyConnect();
    ProxyConnect(const ProxyConnect&) = delete;
    ProxyConnect& operator=(const ProxyConnect&) = delete;

    // The proxy's address, as the proxy variables of the environment take it.
    std::string url() const;
    // The request line of every request received ("CONNECT 127.0.0.1:4433 HTTP/1.1").
    std::vector<std::string> richieste() const;

    struct Interno;

  private:
    std::unique_ptr<Interno> io_;
};

} // namespace tessaril::test
