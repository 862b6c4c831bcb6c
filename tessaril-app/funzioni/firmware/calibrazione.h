#pragma once
// The instrument's calibration table: read whole over the link, kept in the unit's library as one file
// named by its fingerprint, and given back by that fingerprint. The coefficients are opaque data: stored,
// fingerprinted and sent exactly as the instrument answered them.

#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"
#include "tessaril-library/snapshot.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::firmware {

// The table's shape: a record of six 32-bit floats for each voice, part and index.
inline constexpr std::uint8_t VOCI = 8;
inline constexpr std::uint8_t PARTI = 6;
inline constexpr std::uint8_t INDICI = 40;
inline constexpr std::size_t COEFFICIENTI = 6;
inline constexpr std::size_t BYTE_RECORD = COEFFICIENTI * 4;
// A reading: the records one after another, voice outermost, index innermost, each coefficient
// little-endian; no header and no padding.
inline constexpr std::size_t BYTE_LETTURA = std::size_t{VOCI} * PARTI * INDICI * BYTE_RECORD;

// Where record (voice, part, index) begins in a reading.
constexpr std::size_t posizione_record(std::uint8_t voce, std::uint8_t parte, std::uint8_t indice) {
    return ((std::size_t{voce} * PARTI + parte) * INDICI + indice) * BYTE_RECORD;
}

// The unit's folder of calibration readings (it also holds what the upload keeps about them).
std::filesystem::path cartella_curve(const snapshot::Libreria& libreria);

// The reading file of a fingerprint: none unless the text is exactly 64 hexadecimal digits, so nothing
// else ever becomes part of a path. Fingerprints name files in lower case, whatever case they come in.
std::optional<std::filesystem::path> file_curve(const snapshot::Libreria& libreria,
                                                std::string_view impronta);

// Reads the whole table over the open link, holding it from the first request until the reading is kept,
// and answers the reading's fingerprint (64 lowercase hexadecimal digits). The first failed request ends
// the reading with the link's own error text, and nothing is kept. While the unit is not known, or the
// link reaches another unit's instrument, or the file cannot be written, the fingerprint is answered all
// the same and the reading is simply not kept.
Result<std::string, std::string> leggi_curve(stato::Stato& stato);

// A reading kept by `leggi_curve`, its bytes as they are on disk; none when the text is no fingerprint,
// the unit is not known or the file cannot be read.
std::optional<std::vector<std::uint8_t>> curve_salvate(stato::Stato& stato, std::string_view impronta);

} // namespace tessaril::firmware
