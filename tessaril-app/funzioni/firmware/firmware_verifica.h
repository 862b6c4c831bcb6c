#pragma once
// The check after a firmware update: every slot read again and compared with the safety copy taken
// before it, and the calibration readings of before and after compared. It only reads.

#include "tessaril-app/stato/eventi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"
#include "tessaril-core/slot.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::firmware {

// A slot whose program is not what the safety copy recorded.
struct Cambiato {
    slot::Slot slot = 0;
    // The name of the program the instrument holds now.
    std::string nome;
    // "the sound", "the name", "the tags": those that differ, joined by " and ".
    std::string cosa;

    bool operator==(const Cambiato&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Cambiato& cambiato);

struct Verifica {
    std::size_t identici = 0;
    // In slot order.
    std::vector<Cambiato> cambiati;
    // Of the unchanged slots, those that differ only in the field no comparison counts.
    std::size_t voci_sistemate = 0;
    // Whether the two calibration fingerprints are the same; none when either is missing.
    std::optional<bool> curve_uguali;

    bool operator==(const Verifica&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Verifica& verifica);

// Whether two calibration fingerprints are the same, the case of ASCII letters aside; none when either is
// missing. Only the texts are compared: no reading is looked at.
std::optional<bool> curve_uguali(const std::optional<std::string>& prima,
                                 const std::optional<std::string>& dopo);

// Reads all 500 slots over the open link, each once, and compares each with safety copy `fotografia` of
// the current unit, sending "avanzamento" with `fase` "verifica" as it goes. Fails, reading nothing, when
// no such copy exists, no link is open or the link reaches another unit's instrument; a failed read or a
// slot the copy cannot give ends it with that text.
Result<Verifica, std::string> firmware_verifica(eventi::Eventi& eventi, stato::Stato& stato,
                                                const std::string& fotografia,
                                                const std::optional<std::string>& curve_prima,
                                                const std::optional<std::string>& curve_dopo);

} // namespace tessaril::firmware
