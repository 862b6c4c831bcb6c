/*
 * Decodes the files built into the program and hands them out with their content types, headers
 * and security policy. The first request for a file or for the bridge script decodes the whole
 * table; `tutte` and `trova` then return views into the strings it keeps, which stay valid until
 * the program ends. The policy joins the configured text with the script hash computed at build
 * time, and `intestazioni` puts it among the fixed headers.
 */
#include "tessaril-app/ponte/pagina.h"

#include "tessaril-app/avvio/configurazione.h"

#include <brotli/decode.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace tessaril::pagina {

namespace {

// The bridge script is built in beside the page, under a name no request can ask for.
constexpr std::string_view PONTE = "ponte.js";

// Goes by the text from the last dot on, so "/app.min.js" counts as ".js". The match is
// case-sensitive, and an unknown ending or none gives the generic binary type. The returned views
// point at string literals, so they outlive the local map.
std::string_view tipo_di(std::string_view percorso) {
    const std::map<std::string_view, std::string_view> tipi = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},   {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    };
    const auto punto = percorso.rfind('.');
    const auto trovato = punto == std::string_view::npos ? tipi.end() : tipi.find(percorso.substr(punto));
    return trovato == tipi.end() ? "application/octet-stream" : trovato->second;
}

// Every file decoded once, on first use, and kept for the life of the program.
const std::map<std::string_view, std::string>& decodificati() {
    static const std::map<std::string_view, std::string> tutti = [] {
        std::map<std::string_view, std::string> m;
        for (const auto& f : detail::incorporati) {
            // The buffer has exactly the recorded size: a longer result makes the decoder fail,
            // and a shorter one is caught by comparing `lunghezza` afterwards.
            std::string corpo(f.dimensione, '\0');
            std::size_t lunghezza = corpo.size();
            if (BrotliDecoderDecompress(f.compresso.size(), f.compresso.data(), &lunghezza,
                                        reinterpret_cast<std::uint8_t*>(corpo.data())) !=
                    BROTLI_DECODER_RESULT_SUCCESS ||
                lunghezza != f.dimensione) {
                // The data was written by our own build step: a mismatch means the program itself is damaged.
                std::fprintf(stderr, "the built-in file %.*s is damaged\n", int(f.percorso.size()),
                             f.percorso.data());
                std::abort();
            }
            m.emplace(f.percorso, std::move(corpo));
        }
        return m;
    }();
    return tutti;
}

} // namespace

// Only paths that start with '/' are listed. This keeps the bridge script out of what `trova` can
// return, though it is decoded into the same map.
const std::vector<Risorsa>& tutte() {
    static const std::vector<Risorsa> risorse = [] {
        std::vector<Risorsa> v;
        for (const auto& [percorso, corpo] : decodificati())
            if (percorso.starts_with('/')) v.push_back({percorso, tipo_di(percorso), corpo});
        return v;
    }();
    return risorse;
}

// The whole path must match: "/" does not stand for "/index.html", and a query string has to be
// removed before the call.
std::optional<Risorsa> trova(std::string_view percorso) {
    for (const auto& r : tutte())
        if (r.percorso == percorso) return r;
    return std::nullopt;
}

const std::string& politica() {
    // The configured policy must not have a `script-src` of its own: browsers use the first
    // directive of a name and ignore later ones, so the hash added here would have no effect.
    static const std::string p = configurazione::configurazione().politica + "; script-src 'self' 'sha256-" +
                                 std::string(detail::hash_script) + "'";
    return p;
}

const std::vector<std::pair<std::string, std::string>>& intestazioni() {
    // With `nosniff` the browser holds to the declared type, so a script or style sheet whose
    // ending `tipo_di` does not know would be refused.
    static const std::vector<std::pair<std::string, std::string>> h = {
        {"Content-Security-Policy", politica()},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
    };
    return h;
}

// Throws `std::out_of_range` when the build was not given a file under this name.
std::string_view script_ponte() {
    return decodificati().at(PONTE);
}

} // namespace tessaril::pagina
