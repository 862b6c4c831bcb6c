#pragma once
// Puts the library's Set Lists on the instrument: draws the plan again, writes nothing unless the
// instrument's lists are still those the page's plan was drawn from, has the maker's tool rename and
// refill the changed lists in the downloaded file, uploads it, reads the lists back and compares every
// list with what was meant to be there. Whatever the outcome once the instrument was reached, the
// instrument copy ends up saying what the instrument really holds, and the fingerprint files follow
// except where that would hide a change made on the panel to a list this write left alone.

#include "tessaril-app/stato/applicazione.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaril::liste {

struct EsitoScrittura {
    std::size_t liste_scritte = 0;
    std::size_t voci_scritte = 0;
    std::size_t nomi_scritti = 0;
    // The lists the plan stopped, left as the instrument had them.
    std::vector<std::uint8_t> ferme;

    bool operator==(const EsitoScrittura&) const = default;
};

void to_json(nlohmann::ordered_json& json, const EsitoScrittura& esito);

// The command; `impronta` is the fingerprint of the plan the page showed.
Result<EsitoScrittura, std::string> liste_scrivi(stato::Stato& stato, applicazione::App& app,
                                                 const std::string& impronta);

} // namespace tessaril::liste
