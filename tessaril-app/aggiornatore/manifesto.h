#pragma once
// The release manifest that the update endpoint publishes, our own format:
//   {"version": "1.2.0", "notes": "…", "pub_date": "2026-10-07T09:05:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of the .minisig file>"}}}
// "notes" and "pub_date" may be missing; "pub_date" is RFC 3339 with "Z" or a ±HH:MM offset.

#include "tessaril-app/aggiornatore/firma.h"
#include "tessaril-core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::aggiornatore {

// A publication date as the manifest gives it, with its own offset from UTC (never converted).
struct Data {
    int anno = 0, mese = 0, giorno = 0;
    int ora = 0, minuti = 0, secondi = 0;
    std::uint32_t nanosecondi = 0;
    int scarto_secondi = 0; // east of UTC is positive

    bool operator==(const Data&) const = default;
};

struct Offerta {
    std::string versione;
    std::optional<std::string> note;
    std::optional<Data> pubblicato;
    std::string indirizzo; // the package's https address
    std::string firma;     // the .minisig file's text

    bool operator==(const Offerta&) const = default;
};

// This build's platform key in "platforms": "linux-x86_64", "linux-aarch64", …
std::string_view piattaforma();

// The manifest's offer for `piattaforma`, whatever its version; a clear error for a manifest that cannot
// be used (not JSON, a field missing or of the wrong kind, no entry for the platform, a version that is
// no semantic version, a date that is no RFC 3339 date).
Result<Offerta, std::string> leggi(std::string_view testo, std::string_view piattaforma);

// Semantic versions (2.0.0 precedence: 1.10.0 > 1.9.0, 1.1.0-beta < 1.1.0; build metadata ignored).
// -1, 0 or 1; none when either text is no semantic version.
std::optional<int> confronta(std::string_view a, std::string_view b);

} // namespace tessaril::aggiornatore
