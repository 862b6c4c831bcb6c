#pragma once
// Sending a calibration reading kept in the unit's library to the maker's archive: one JSON document
// posted over HTTPS. The whole reading travels the first time; once the archive has taken a reading, the
// same reading goes again as a light document without the data, and the archive may then ask for the data,
// which follows at once in a full document. "inviata.txt" beside the readings remembers the last reading
// whose upload completed.

#include "tessaril-app/funzioni/cartella/archivio.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"
#include "tessaril-library/orologio.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::invio {

inline constexpr std::string_view FILE_INVIATA = "inviata.txt";

// The command's answer. `perche` says why nothing was sent, when that was no failure.
struct EsitoInvio {
    bool mandato = false;
    std::string perche;
    bool leggero = false;

    bool operator==(const EsitoInvio&) const = default;
};

void to_json(nlohmann::ordered_json& json, const EsitoInvio& esito);

// RFC 4648 base64, standard alphabet, "=" padding, no line breaks.
std::string base64(std::span<const std::uint8_t> bytes);

// A document's id: the first 32 hex digits of the SHA-256 of "{seriale}|{secondi}|{impronta}".
std::string invio_id(std::string_view seriale, orologio::Istante secondi, std::string_view impronta);

// The document for the archive as compact JSON; `pieno` carries the reading's bytes in base64.
std::string documento(std::string_view seriale, orologio::Istante secondi, std::string_view impronta,
                      std::span<const std::uint8_t> lettura, float durata, bool pieno);

// The archive may think for a while before it answers: only the whole minute ends the exchange.
inline constexpr std::chrono::seconds ATTESA_ARCHIVIO{60};

// Posts one document made at `secondi` and reads the reply: whether the archive asks for the data. The
// post fails once nothing has moved for `silenzio`.
Result<bool, std::string> spedisci(const Dove& dove, std::string_view seriale, orologio::Istante secondi,
                                   std::string_view impronta, std::span<const std::uint8_t> lettura,
                                   float durata, bool pieno, std::chrono::seconds silenzio = ATTESA_ARCHIVIO);

// The command: sends the reading stored under `impronta`, for a unit with a registered serial number,
// to the destination `scegli` finds. Answers whether it sent and whether the last document was light;
// nothing sent is no failure when there is no reading, serial number or destination.
Result<EsitoInvio, std::string> invia_curve(stato::Stato& stato, const std::string& impronta, float durata);

} // namespace tessaril::invio
