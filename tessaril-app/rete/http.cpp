#include "tessaril-app/rete/http.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace tessaril::http {

namespace {

constexpr long massimo_redirect = 10;
// The most head bytes one answer may send, its interim heads included: below libcurl's own limit, which it
// tells as a failed receive, so that a head too large is always told as one.
constexpr std::size_t massimo_testa = std::size_t{256} << 10;

using Orologio = std::chrono::steady_clock;

struct Stato {
    std::size_t tetto = 0;
    bool oltre_tetto = false;
    long codice = 0;
    bool testa_completa = false;
    // Head bytes of the answer being read, and whether they went past `massimo_testa`.
    std::size_t byte_testa = 0;
    bool testa_grande = false;
    Intestazioni intestazioni;
    std::string corpo;
    // The quiet time, and when a byte last moved either way.
    std::chrono::seconds silenzio{0};
    Orologio::time_point ultimo = Orologio::now();
    curl_off_t mossi = 0;
    bool zitto = false;
};

std::size_t scrivi(char* dati, std::size_t, std::size_t n, void* utente) {
    auto& s = *static_cast<Stato*>(utente);
    if (n > s.tetto - s.corpo.size()) {
        s.oltre_tetto = true;
        return 0; // stops the transfer with a write error
    }
    s.corpo.append(dati, n);
    return n;
}

// Every answer's head comes through here, the redirects' and interim ones included: each replaces the one
// before, and an interim head (1xx) is never complete, for a final one must follow it. A proxy's reply to
// CONNECT never comes here (it is no answer of the server).
std::size_t testa(char* dati, std::size_t, std::size_t n, void* utente) {
    auto& s = *static_cast<Stato*>(utente);
    s.ultimo = Orologio::now();
    std::string riga(dati, n);
    while (!riga.empty() && (riga.back() == '\n' || riga.back() == '\r'))
        riga.pop_back();
    const bool nuova = riga.rfind("HTTP/", 0) == 0;
    // A redirect's next answer counts afresh; an interim head counts with the final one it precedes.
    if (nuova && s.testa_completa) s.byte_testa = 0;
    s.byte_testa += n;
    if (s.byte_testa > massimo_testa) {
        s.testa_grande = true;
        return 0; // stops the transfer with a write error
    }
    if (nuova) {
        s.testa_completa = false;
        s.intestazioni.clear();
        const auto spazio = riga.find(' ');
        s.codice = spazio == std::string::npos ? 0 : std::strtol(riga.c_str() + spazio + 1, nullptr, 10);
    } else if (riga.empty()) {
        s.testa_completa = s.codice < 100 || s.codice > 199;
    } else if (const auto due_punti = riga.find(':'); due_punti != std::string::npos) {
        auto valore = riga.substr(due_punti + 1);
        valore.erase(0, valore.find_first_not_of(" \t"));
        s.intestazioni.emplace_back(riga.substr(0, due_punti), std::move(valore));
    }
    return n;
}

// Called often while bytes move and about once a second while none do: ends a transfer that has been
// quiet for its whole quiet time. Done here and not by libcurl, which tells a stall and the end of the whole
// exchange's time alike.
int progresso(void* utente, curl_off_t, curl_off_t scaricati, curl_off_t, curl_off_t inviati) {
    auto& s = *static_cast<Stato*>(utente);
    const auto ora = Orologio::now();
    if (scaricati + inviati != s.mossi) {
        s.mossi = scaricati + inviati;
        s.ultimo = ora;
    } else if (ora - s.ultimo >= s.silenzio) {
        s.zitto = true;
        return 1;
    }
    return 0;
}

std::string quanti(long long n, const char* uno, const char* molti) {
    return std::to_string(n) + " " + (n == 1 ? uno : molti);
}

std::string durata(std::chrono::milliseconds t) {
    if (t.count() % 1000 != 0) return quanti(t.count(), "millisecond", "milliseconds");
    return quanti(t.count() / 1000, "second", "seconds");
}

bool inizia_con(std::string_view url, std::string_view schema) {
    return url.size() >= schema.size() && curl_strnequal(url.data(), schema.data(), schema.size());
}

bool sicuro(std::string_view url) {
    return inizia_con(url, "https://");
}

// Whether an address may be asked: https always, http unless a redirect from https leads there.
bool ammesso(std::string_view url, bool solo_https) {
    return sicuro(url) || (!solo_https && inizia_con(url, "http://"));
}

// What went wrong, in our words: the phrase after the caller's own. Every text is fixed but for its figures;
// none quotes the address, which may hold a user name and password.
std::string descrizione(CURLcode esito, const Richiesta& r, const Stato& s, std::string_view dove) {
    if (s.zitto) return "nothing arrived for " + durata(s.silenzio);
    if (s.testa_grande) return "the answer's headers are too large to read";
    if (s.oltre_tetto) {
        if (r.dichiarato && *r.dichiarato < r.tetto)
            return "it is longer than the " + std::to_string(*r.dichiarato) + " bytes declared for it";
        return "it is longer than " + std::to_string(s.tetto) + " bytes";
    }
    const bool rimandata = s.codice >= 300 && s.codice < 400;
    switch (esito) {
    case CURLE_OPERATION_TIMEDOUT:
        return "it took longer than " + durata(r.limite);
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Also libcurl's answer to a server whose answer has no status line: the address it asked then was
        // one it may ask.
        if (ammesso(dove, rimandata && sicuro(r.url))) return "the server's answer was not HTTP";
        if (rimandata) return "the server sent it on to an address that may not be followed";
        return "the address is not an http or https address";
    case CURLE_URL_MALFORMAT:
        return rimandata ? "the server sent it on to an address that cannot be used"
                         : "the address cannot be used";
    case CURLE_TOO_MANY_REDIRECTS:
        return "the server sent it on more than " + std::to_string(massimo_redirect) + " times";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "the server's name could not be found";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "the proxy's name could not be found";
    case CURLE_COULDNT_CONNECT:
        return "no connection could be made to the server";
    case CURLE_PROXY:
        return "the proxy refused the connection";
    case CURLE_PEER_FAILED_VERIFICATION:
        return "the server's certificate could not be verified";
    case CURLE_SSL_CACERT_BADFILE:
        return "the trusted certificates could not be loaded";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return "the secure connection could not be set up";
    case CURLE_OUT_OF_MEMORY:
        // This libcurl's answer to a header line past its 100 KB limit.
        if (!s.testa_completa) return "the answer's headers are too large to read";
        return "the program ran out of memory";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING:
        return "the server's answer is not well-formed HTTP";
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return s.testa_completa ? "the connection closed before the whole answer arrived"
                                : "the connection closed before an answer came";
    default:
        return "the transfer failed (libcurl error " + std::to_string(static_cast<int>(esito)) + ")";
    }
}

bool valore_pulito(const std::string& valore) {
    return std::none_of(valore.begin(), valore.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

std::string minuscolo(std::string testo) {
    std::transform(testo.begin(), testo.end(), testo.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return testo;
}

// The charset parameter of a Content-Type value, "utf-8" when there is none.
std::string insieme(const Intestazioni& intestazioni) {
    for (const auto& [nome, valore] : intestazioni) {
        if (minuscolo(nome) != "content-type") continue;
        const std::string tipo = minuscolo(valore);
        for (auto at = tipo.find(';'); at != std::string::npos; at = tipo.find(';', at + 1)) {
            auto parametro = tipo.substr(at + 1, tipo.find(';', at + 1) - at - 1);
            parametro.erase(0, parametro.find_first_not_of(" \t"));
            if (parametro.rfind("charset=", 0) != 0) continue;
            auto nome_insieme = parametro.substr(8);
            nome_insieme.erase(nome_insieme.find_last_not_of(" \t") + 1);
            if (nome_insieme.size() >= 2 && nome_insieme.front() == '"' && nome_insieme.back() == '"')
                nome_insieme = nome_insieme.substr(1, nome_insieme.size() - 2);
            return nome_insieme;
        }
    }
    return "utf-8";
}

// Whether the body came compressed: the answer says so, or its first bytes are those of gzip, bzip2, xz or
// zstd. Read as text, it would pass for a character-set fault.
bool compresso(const Risposta& risposta) {
    for (const auto& [nome, valore] : risposta.intestazioni) {
        const std::string codifica = minuscolo(valore);
        if (minuscolo(nome) == "content-encoding" && codifica.find_first_not_of(" \t") != std::string::npos &&
            codifica.find("identity") == std::string::npos)
            return true;
    }
    const std::string_view corpo = risposta.corpo;
    using namespace std::string_view_literals;
    for (const std::string_view firma : {"\x1F\x8B"sv, "BZh"sv,
                                         "\xFD"
                                         "7zXZ\0"sv,
                                         "\x28\xB5\x2F\xFD"sv})
        if (corpo.starts_with(firma)) return true;
    return false;
}

void inizializza_una_volta() {
    static std::once_flag fatto;
    std::call_once(fatto, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::string ragione(long stato) {
    // Every code of the IANA status registry, with 418.
    static constexpr std::pair<long, const char*> frasi[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    const auto trovata =
        std::find_if(std::begin(frasi), std::end(frasi), [&](const auto& f) { return f.first == stato; });
    return trovata == std::end(frasi) ? std::string() : std::string(trovata->second);
}

Result<std::string, std::string> testo(const Risposta& risposta) {
    if (compresso(risposta))
        return fail(std::string("the answer came compressed, and this program reads only plain text"));
    const std::string da = insieme(risposta.intestazioni);
    std::unique_ptr<void, decltype(&iconv_close)> cd(iconv_open("UTF-8", da.c_str()), iconv_close);
    if (cd.get() == reinterpret_cast<iconv_t>(-1)) {
        cd.release();
        return fail(std::string("the answer's character set is not one this program can read"));
    }
    std::string fuori(risposta.corpo.size() * 4 + 4, '\0');
    char* entrata = const_cast<char*>(risposta.corpo.data());
    std::size_t resta = risposta.corpo.size();
    char* uscita = fuori.data();
    std::size_t spazio = fuori.size();
    // Every set gives at most four UTF-8 bytes per input byte, so the output never runs out of room.
    if (iconv(cd.get(), &entrata, &resta, &uscita, &spazio) == static_cast<std::size_t>(-1) ||
        iconv(cd.get(), nullptr, nullptr, &uscita, &spazio) == static_cast<std::size_t>(-1))
        return fail(std::string("the answer is not valid text in the character set it declares"));
    fuori.resize(fuori.size() - spazio);
    return fuori;
}

Result<Risposta, Errore> esegui(const Richiesta& r) {
    const auto senza_risposta = [&](const std::string& descrizione) {
        return fail(Errore{Forma::SenzaRisposta, r.senza_risposta + ": " + descrizione});
    };
    for (const auto& [nome, valore] : r.intestazioni) {
        if (!valore_pulito(nome) || !valore_pulito(valore))
            return senza_risposta("a header value holds a control character");
    }

    inizializza_una_volta();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return senza_risposta("the HTTP client could not be created");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> lista(nullptr, curl_slist_free_all);
    for (const auto& [nome, valore] : r.intestazioni) {
        const auto riga = nome + ": " + valore;
        auto* nuova = curl_slist_append(lista.get(), riga.c_str());
        if (nuova == nullptr) return senza_risposta("the request's headers could not be built");
        lista.release();
        lista.reset(nuova);
    }

    Stato stato;
    stato.tetto =
        r.dichiarato && *r.dichiarato < r.tetto ? static_cast<std::size_t>(*r.dichiarato) + 1 : r.tetto;
    stato.silenzio = r.silenzio;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.limite.count()));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progresso);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stato);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect from https may only go to https.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, sicuro(r.url) ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, r.segui_redirect ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, massimo_redirect);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, scrivi);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &stato);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, testa);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &stato);
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (lista) curl_easy_setopt(c, CURLOPT_HTTPHEADER, lista.get());
    if (r.corpo_post) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.corpo_post->size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, r.corpo_post->c_str());
    }
    if (r.file_ca) {
        curl_easy_setopt(c, CURLOPT_CAINFO, r.file_ca->c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }

    const CURLcode esito = curl_easy_perform(c);
    // The address asked last: a redirect's when one was followed.
    const char* ultimo = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &ultimo);
    const std::string_view dove = ultimo != nullptr ? std::string_view(ultimo) : std::string_view(r.url);
    // A head that ended in a redirect being followed is no answer yet: the next hop failed.
    const bool in_redirect = r.segui_redirect && stato.codice >= 300 && stato.codice < 400;
    if (esito != CURLE_OK && (!stato.testa_completa || (in_redirect && !stato.oltre_tetto)))
        return senza_risposta(descrizione(esito, r, stato, dove));
    if (stato.codice < 200 || stato.codice > 299) {
        auto frase = r.stato + " " + std::to_string(stato.codice);
        if (const auto motivo = ragione(stato.codice); !motivo.empty()) frase += " " + motivo;
        return fail(Errore{Forma::Stato, std::move(frase), stato.codice});
    }
    if (esito != CURLE_OK)
        return fail(
            Errore{Forma::Corpo, r.interrotta + ": " + descrizione(esito, r, stato, dove), stato.codice});
    return Risposta{stato.codice, std::move(stato.intestazioni), std::move(stato.corpo)};
}

} // namespace tessaril::http
