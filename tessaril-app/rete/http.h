#pragma once
// One HTTP or HTTPS request on a client of its own. Only http and https are spoken, a redirect never
// leaves https, the body stops at the caller's cap, and every failure comes back in one of three forms:
// no answer, a status outside 200-299, or a body that could not be read. Each form leads with the caller's
// words for what was fetched; what went wrong follows in the client's own fixed words, never libcurl's.

#include "tessaril-core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::http {

using Intestazioni = std::vector<std::pair<std::string, std::string>>;

struct Richiesta {
    std::string url;
    // Empty for a GET; a POST sends it with the given headers.
    std::optional<std::string> corpo_post;
    // Authorization and Cookie stay with the first host name across redirects; any other header follows.
    Intestazioni intestazioni;
    // The whole exchange: connection, TLS, answer and body.
    std::chrono::milliseconds limite{20000};
    // A transfer that moves no byte for this long fails then, however much of `limite` is left.
    std::chrono::seconds silenzio{30};
    // The most body bytes accepted; one more is a body that cannot be read.
    std::size_t tetto = 0;
    // The body's length as a list declares it: the body is read one byte past it, so that a longer one can be
    // told, and no further (nor past `tetto`); a body stopped there is said to be longer than this.
    std::optional<std::uint64_t> dichiarato;
    bool segui_redirect = true;
    // When given, this file replaces the system's trust store.
    std::optional<std::filesystem::path> file_ca;
    // The caller's words: "<senza_risposta>: <description>", "<stato> <code> <reason>" and, for a body
    // that could not be read, "<interrotta>: <description>".
    std::string senza_risposta;
    std::string stato;
    std::string interrotta;
};

struct Risposta {
    long stato = 0;
    Intestazioni intestazioni; // of the final answer, names as sent
    std::string corpo;
};

enum class Forma { SenzaRisposta, Stato, Corpo };

struct Errore {
    Forma forma;
    std::string testo;
    long stato = 0; // the answer's status, once one arrived
};

Result<Risposta, Errore> esegui(const Richiesta& richiesta);

// The body as UTF-8 text, decoded from the character set the answer's Content-Type declares (UTF-8 when
// it declares none). A compressed body, one that is not valid in that set, or a set we cannot decode, is an
// error in fixed words, which never quote the server's own.
Result<std::string, std::string> testo(const Risposta& risposta);

// The standard reason phrase of a status code, empty when the code has none we know.
std::string ragione(long stato);

} // namespace tessaril::http
