#pragma once
// The events long operations send to the page while they run.

#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tessaril::eventi {

// One progress report of a long instrument operation, the payload of "avanzamento".
struct Avanzamento {
    std::uint16_t fatte = 0;
    std::uint16_t totali = 0;
    std::string fase; // "read", "backup", "write" or "verifica"

    bool operator==(const Avanzamento&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Avanzamento& avanzamento);

// Where long operations send their events; the shell hands them on to the page.
class Eventi {
  public:
    virtual ~Eventi() = default;
    virtual Result<void, std::string> emetti(const std::string& nome, const nlohmann::ordered_json& dati) = 0;
};

// Sends one event. An event that cannot be delivered is dropped: the operation sending it goes on.
void manda(Eventi& eventi, const std::string& nome, const nlohmann::ordered_json& dati) noexcept;
void manda(Eventi& eventi, const Avanzamento& avanzamento) noexcept;

} // namespace tessaril::eventi
