#pragma once
// A small HTTP and HTTPS server on 127.0.0.1 with an ephemeral port, for the network client's tests.
// A test sets up its routes (a body, a status, a redirect, a slow, stalled, short or oversized body, any
// header) and reads back every request received. The HTTPS side uses a certificate authority made for the
// test run in a temporary folder, so nothing secret is ever committed.

#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::test {

// A throw-away certificate authority and a server certificate it signed, for "localhost" and 127.0.0.1.
class CertificatiProva {
  public:
    CertificatiProva();
    const std::filesystem::path& ca() const { return ca_; }
    const std::filesystem::path& certificato() const { return certificato_; }
    const std::filesystem::path& chiave() const { return chiave_; }

  private:
    TempDir cartella_;
    std::filesystem::path ca_, certificato_, chiave_;
};

struct Rotta {
    int stato = 200;
    std::string ragione = "OK";
    std::vector<std::pair<std::string, std::string>> intestazioni;
    std::string corpo;
    // The Content-Length sent, when it should differ from the body's (a short body).
    std::optional<std::size_t> lunghezza_dichiarata;
    // A wait between the head and the body (a slow body); cut short when the server stops.
    std::chrono::milliseconds pausa{0};
    // A wait before the head (a slow answer); cut short likewise.
    std::chrono::milliseconds pausa_prima{0};
    // How much of the body goes before `pausa`: a body that stalls half way.
    std::size_t prima_della_pausa = 0;
    // When given, these bytes are the whole answer, head included, sent as they are: an answer that is
    // not HTTP.
    std::optional<std::string> grezza = std::nullopt;
};

Rotta redirect(const std::string& dove, int stato = 302, const std::string& ragione = "Found");

// A 200 answer whose JSON body comes gzip-compressed, which no request asks for.
Rotta compressa();

struct Ricevuta {
    std::string metodo, percorso;
    std::map<std::string, std::string> intestazioni; // names in lower case
    std::string corpo;
};

class ServerHttp {
  public:
    // With certificates the server speaks HTTPS, else plain HTTP.
    explicit ServerHttp(const CertificatiProva* certificati = nullptr);
    ~ServerHttp();
    ServerHttp(const ServerHttp&) = delete;
    ServerHttp& operator=(const ServerHttp&) = delete;

    std::uint16_t porta() const;
    // The address of a path on this server, under the given host name.
    std::string url(const std::string& percorso, const std::string& host = "127.0.0.1") const;
    void rotta(const std::string& percorso, Rotta rotta);
    std::vector<Ricevuta> ricevute() const;
    // From `trattieni` until `rilascia` (or the server stops), every request is received and recorded but
    // answered only then: a download stalled for as long as a test needs.
    void trattieni();
    void rilascia();
    // Waits until `quante` requests have been received; false when `limite` (a guard against a hang)
    // passed first.
    bool aspetta_ricevute(std::size_t quante, std::chrono::milliseconds limite) const;

    struct Interno;

  private:
    std::unique_ptr<Interno> io_;
};

} // namespace tessaril::test
