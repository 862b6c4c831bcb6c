#pragma once
// The unit commands: which registered unit the current USB serial belongs to, naming a unit, and
// adding a board to one.

#include "tessaril-app/luoghi/registro.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::unita {

// The answer of the unit commands: the unit of the current USB serial and every other unit.
struct StatoUnita {
    std::string uid;
    std::optional<registro::Unita> unita;
    std::vector<registro::Unita> altre;

    bool operator==(const StatoUnita&) const = default;
};

void to_json(nlohmann::ordered_json& json, const StatoUnita& stato);

// Which unit the current USB serial belongs to; none while no serial is known.
std::optional<StatoUnita> unita_stato(stato::Stato& stato);

// Names the current unit, records a new one for this board, or with `unisci_a` (an existing unit's
// folder) adds this board to that unit.
Result<StatoUnita, std::string> unita_registra(stato::Stato& stato, std::string_view nome,
                                               std::string_view seriale,
                                               const std::optional<std::string>& unisci_a);

// Makes this the current USB serial (even an empty one): the page restores the last unit it worked
// with while no instrument is connected.
void ricorda_unita(stato::Stato& stato, std::string serie);

} // namespace tessaril::unita
