#pragma once
// Fetching the firmware image the user picked from the catalogue, checking it against everything the
// entry says about it (length, SHA-256, records and blocks) and against the rules of an update file,
// and only then storing it whole in the unit's "firmware" folder. Nothing reaches the instrument here;
// an image that fails any check is never written.

#include "tessaril-app/funzioni/firmware/firmware_catalogo.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/firmware.h"
#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tessaril::firmware {

// What was stored, for the page to show and for the flash to use.
struct Verificata {
    std::string versione;
    std::string percorso; // <cartella>/firmware/<file>
    std::uint64_t byte = 0;
    std::uint64_t record = 0;
    std::uint64_t blocchi = 0;
    double secondi_stimati = 0;   // our own estimate, from the blocks
    std::string primo_indirizzo;  // "0x08020000"
    std::string ultimo_indirizzo; // one past the last byte written
    std::uint32_t bootloader_intatto_kb = 0;

    bool operator==(const Verificata&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Verificata& verificata);

inline constexpr std::chrono::milliseconds LIMITE_SCARICA{120000};
// The most of an image ever read, whatever its entry declares.
inline constexpr std::uint64_t TETTO_IMMAGINE = std::uint64_t{64} << 20;
// How long the instrument takes to write one 32-byte block.
inline constexpr double SECONDI_PER_BLOCCO = 0.0053;
// Where the flash begins: what lies below an image is left as it is.
inline constexpr std::uint32_t INIZIO_FLASH = 0x08000000;

// A name that stays inside the folder it is joined to and shows in a listing as it is stored: no "/", and
// nothing `testo::nome_nascosto` refuses (empty, ".", "..", hidden, blanks at its ends, control characters
// and text-direction marks, a NUL among them).
bool nome_semplice(std::string_view nome);

// Checks downloaded bytes against the entry, in order: length, fingerprint, update file rules, records
// and blocks. The first check that fails is the answer.
Result<Immagine, std::string> verifica(const Voce& voce, std::span<const std::uint8_t> immagine);

// Downloads the entry's image within `limite` for the whole exchange, checks it and stores it as
// <cartella>/firmware/<file>, replacing a file already there whole.
Result<Verificata, std::string> scarica(const Voce& voce, const std::filesystem::path& cartella,
                                        std::chrono::milliseconds limite = LIMITE_SCARICA);

// Command: the unit's library folder, where its images go.
Result<std::string, std::string> cartella_firmware(stato::Stato& stato);

// Command: downloads, checks and stores the image of a catalogue entry in `cartella`, which must be
// the current unit's folder exactly as `cartella_firmware` answers it.
Result<Verificata, std::string> firmware_scarica(stato::Stato& stato, const Voce& voce,
                                                 const std::string& cartella);

} // namespace tessaril::firmware
