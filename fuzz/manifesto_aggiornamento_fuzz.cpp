// Any bytes read as the update manifest, and as the version and publication date inside one: the reader
// answers an offer or a fault, never crashes; an offer has an https address and a semantic version; a date
// it accepts is a real moment that, written again, reads the same; versions compare as an order does.
#include "fuzz/require.h"
#include "tessaril-app/aggiornatore/manifesto.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tessaril::aggiornatore;

namespace {

void require_real(const Data& d) {
    require(d.anno >= 0 && d.anno <= 9999 && d.mese >= 1 && d.mese <= 12 && d.giorno >= 1 && d.giorno <= 31);
    require(d.ora <= 23 && d.minuti <= 59 && d.secondi <= 60 && d.nanosecondi < 1000000000u);
    require(std::abs(d.scarto_secondi) < 24 * 3600 && d.scarto_secondi % 60 == 0);
}

std::string rfc3339(const Data& d) {
    char testo[64];
    const int scarto = std::abs(d.scarto_secondi) / 60;
    std::snprintf(testo, sizeof testo, "%04d-%02d-%02dT%02d:%02d:%02d.%09u%c%02d:%02d", d.anno, d.mese,
                  d.giorno, d.ora, d.minuti, d.secondi, d.nanosecondi, d.scarto_secondi < 0 ? '-' : '+',
                  scarto / 60, scarto % 60);
    return testo;
}

// A manifest that offers this platform a package, with `versione` and `data` as given.
std::string manifesto(std::string_view versione, std::string_view data) {
    const nlohmann::json piattaforma = {{"url", "https://example.invalid/p.tar.gz"}, {"signature", "eA=="}};
    const nlohmann::json m = {
        {"version", versione},
        {"pub_date", data},
        {"platforms", {{std::string(tessaril::aggiornatore::piattaforma()), piattaforma}}}};
    return m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void require_offer(const Offerta& o) {
    require(o.indirizzo.starts_with("https://"));
    require(confronta(o.versione, o.versione) == 0);
    if (o.pubblicato) require_real(*o.pubblicato);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view testo(reinterpret_cast<const char*>(data), size);

    // As the whole manifest.
    if (auto offerta = leggi(testo, piattaforma()))
        require_offer(*offerta);
    else
        require(!offerta.error().empty());

    // As the date of a manifest that is otherwise good.
    if (auto offerta = leggi(manifesto("1.0.0", testo), piattaforma())) {
        require_offer(*offerta);
        require(offerta->pubblicato.has_value());
        auto di_nuovo = leggi(manifesto("1.0.0", rfc3339(*offerta->pubblicato)), piattaforma());
        require(di_nuovo && di_nuovo->pubblicato == offerta->pubblicato);
    }

    // As two versions, cut at the first line feed: a version is equal to itself, and the order is one.
    const auto a_capo = testo.find('\n');
    const std::string_view a = testo.substr(0, a_capo);
    const std::string_view b = a_capo == std::string_view::npos ? "1.0.0" : testo.substr(a_capo + 1);
    const auto ab = confronta(a, b), ba = confronta(b, a);
    require(ab.has_value() == ba.has_value());
    if (ab) require(*ab == -*ba && *ab >= -1 && *ab <= 1);
    if (const auto aa = confronta(a, a)) {
        require(*aa == 0);
        const auto offerta = leggi(manifesto(a, "2024-01-01T00:00:00Z"), piattaforma());
        require(offerta && offerta->versione == a);
    }
    return 0;
}
