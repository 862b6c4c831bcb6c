#pragma once
// The maker's list of published firmware images: each with its version, where to fetch it and what the
// downloaded file must look like. Fetched afresh on every call and answered to the page as it is; the
// entry the user picks comes back to the download unchanged. Nothing is kept.

#include "tessaril-app/rete/json_stretto.h"
#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::firmware {

// One published image, fields in the order they are written.
struct Voce {
    std::string versione; // dotted numbers, as the instrument reports its own
    std::string file;     // the name it is stored under
    std::string url;
    std::string sha256; // 64 hexadecimal digits, compared ignoring case
    std::uint64_t byte = 0;
    std::uint64_t record = 0;
    std::uint64_t blocchi = 0; // 32-byte blocks, each record rounded up
    double secondi_stimati = 0;
    std::string note; // empty when the list gives none

    bool operator==(const Voce&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Voce& voce);

// The catalogue document: its `firmware` list in the publisher's order; other keys are ignored.
struct Catalogo {
    std::vector<Voce> firmware;
};

// An entry as the catalogue and the page give it: a map in any key order, or a sequence of its values;
// `note` may be left out, nothing may be null. The fault names the value at fault by its pointer.
Result<Voce, json_stretto::Difetto> leggi_voce(const nlohmann::ordered_json& json, std::string dove = "");

// A whole catalogue document, strictly: one bad entry refuses the whole of it. The fault says what is
// wrong and where reading stopped.
Result<Catalogo, std::string> leggi_catalogo(std::string_view testo);

inline constexpr std::string_view PERCORSO_CATALOGO = "/updates/tessaril/firmware/firmware.json";
inline constexpr std::chrono::milliseconds LIMITE_CATALOGO{20000};
// A catalogue is a few kilobytes; an answer past this is not one.
inline constexpr std::size_t TETTO_CATALOGO = std::size_t{8} << 20;

// Where the catalogue is: TESSARIL_CATALOGO_FIRMWARE, unchanged even when empty, when it is set and
// valid text; otherwise the maker's update host over https. Read afresh on every call.
std::string indirizzo_catalogo();

// The catalogue's entries fetched from `indirizzo` within `limite` for the whole exchange.
Result<std::vector<Voce>, std::string> scarica_catalogo(const std::string& indirizzo,
                                                        std::chrono::milliseconds limite = LIMITE_CATALOGO);

// Command: the published images, in the catalogue's order.
Result<std::vector<Voce>, std::string> firmware_disponibili();

} // namespace tessaril::firmware
