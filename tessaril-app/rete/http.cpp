#include "tessaril-app/rete/http.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace tessaril::http {

namespace {

constexpr long massimo_redirect = 10;

struct Stato {
    std::size_t tetto = 0;
    bool oltre_tetto = false;
    long codice = 0;
    bool testa_completa = false;
    Intestazioni intestazioni;
    std::string corpo;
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
    std::string riga(dati, n);
    while (!riga.empty() && (riga.back() == '\n' || riga.back() == '\r'))
        riga.pop_back();
    if (riga.rfind("HTTP/", 0) == 0) {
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

bool valore_pulito(const std::string& valore) {
    return std::none_of(valore.begin(), valore.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// The address as a message may quote it, with its user name and password replaced by "***".
std::string url_senza_credenziali(const std::string& url) {
    const auto schema = url.find("://");
    const std::size_t inizio = schema == std::string::npos ? 0 : schema + 3;
    std::size_t fine = url.size();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (u && curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        bool credenziali = false;
        for (const auto parte : {CURLUPART_USER, CURLUPART_PASSWORD}) {
            char* testo = nullptr;
            if (curl_url_get(u.get(), parte, &testo, 0) == CURLUE_OK && testo != nullptr) {
                credenziali |= *testo != '\0';
                curl_free(testo);
            }
        }
        if (!credenziali) return url;
        fine = std::min(url.find_first_of("/?#", inizio), url.size());
    }
    // An address that cannot be parsed may still hold credentials before any of its '@'.
    const auto chiocciola = url.substr(0, fine).rfind('@');
    if (chiocciola == std::string::npos || chiocciola < inizio) return url;
    return url.substr(0, inizio) + "***" + url.substr(chiocciola);
}

// Only where a message quotes the address: the same words elsewhere are no secret.
std::string senza_credenziali(std::string testo, const std::string& url, const std::string& nascosto) {
    if (nascosto == url) return testo;
    for (auto at = testo.find(url); at != std::string::npos; at = testo.find(url, at + nascosto.size()))
        testo.replace(at, url.size(), nascosto);
    return testo;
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
    const std::string da = insieme(risposta.intestazioni);
    std::unique_ptr<void, decltype(&iconv_close)> cd(iconv_open("UTF-8", da.c_str()), iconv_close);
    if (cd.get() == reinterpret_cast<iconv_t>(-1)) {
        cd.release();
        return fail("the answer's character set " + da + " is not one we can read");
    }
    std::string fuori(risposta.corpo.size() * 4 + 4, '\0');
    char* entrata = const_cast<char*>(risposta.corpo.data());
    std::size_t resta = risposta.corpo.size();
    char* uscita = fuori.data();
    std::size_t spazio = fuori.size();
    // Every set gives at most four UTF-8 bytes per input byte, so the output never runs out of room.
    if (iconv(cd.get(), &entrata, &resta, &uscita, &spazio) == static_cast<std::size_t>(-1) ||
        iconv(cd.get(), nullptr, nullptr, &uscita, &spazio) == static_cast<std::size_t>(-1))
        return fail("the answer is not valid " + da + " text");
    fuori.resize(fuori.size() - spazio);
    return fuori;
}

Result<Risposta, Errore> esegui(const Richiesta& r) {
    const std::string url_nascosto = url_senza_credenziali(r.url);
    const auto senza_segreti = [&](const std::string& descrizione) {
        return senza_credenziali(descrizione, r.url, url_nascosto);
    };
    const auto senza_risposta = [&](const std::string& descrizione) {
        return fail(Errore{Forma::SenzaRisposta, r.senza_risposta + ": " + senza_segreti(descrizione)});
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
    stato.tetto = r.tetto;
    char descrizione[CURL_ERROR_SIZE] = {};
    // A redirect from https may only go to https.
    const bool sicuro = r.url.size() >= 8 && curl_strnequal(r.url.c_str(), "https://", 8);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.limite.count()));
    // Under one byte a second for the whole quiet time: a stalled transfer, not a slow one.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.silenzio.count()));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, sicuro ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, r.segui_redirect ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, massimo_redirect);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, descrizione);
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
    const std::string testo_curl = descrizione[0] != '\0' ? descrizione : curl_easy_strerror(esito);
    // A head that ended in a redirect being followed is no answer yet: the next hop failed.
    const bool in_redirect = r.segui_redirect && stato.codice >= 300 && stato.codice < 400;
    if (esito != CURLE_OK && (!stato.testa_completa || (in_redirect && !stato.oltre_tetto)))
        return senza_risposta(testo_curl);
    if (stato.codice < 200 || stato.codice > 299) {
        auto frase = r.stato + " " + std::to_string(stato.codice);
        if (const auto motivo = ragione(stato.codice); !motivo.empty()) frase += " " + motivo;
        return fail(Errore{Forma::Stato, std::move(frase), stato.codice});
    }
    if (stato.oltre_tetto)
        return fail(Errore{Forma::Corpo, "The answer is longer than " + std::to_string(r.tetto) + " bytes.",
                           stato.codice});
    if (esito != CURLE_OK) return fail(Errore{Forma::Corpo, senza_segreti(testo_curl), stato.codice});
    return Risposta{stato.codice, std::move(stato.intestazioni), std::move(stato.corpo)};
}

} // namespace tessaril::http
