#pragma once
// Backups: a safety copy taken on demand, and the backups sheet's listing, comparison and restore.

#include "tessaril-app/modello/modello.h"
#include "tessaril-app/stato/eventi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"
#include "tessaril-core/slot.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::copie {

// How many slots a listing names at most.
inline constexpr std::size_t QUALI_AL_PIU = 12;

// One backup as the backups sheet lists it.
struct VoceBackup {
    std::string id;
    std::string quando;
    std::size_t posizioni = 0;
    // Its slots whose program differs from the instrument's as last read.
    std::size_t diversi = 0;
    // Its slots whose program differs from the next older backup's; none for the oldest.
    std::optional<std::size_t> dalla_precedente;
    // The first 12 of those.
    std::vector<slot::Slot> quali;
    // The instrument's contents are known, so `diversi` means something.
    bool strumento_noto = false;
    std::uint64_t verificate = 0;
    std::optional<std::string> ereditata_da;

    bool operator==(const VoceBackup&) const = default;
};

void to_json(nlohmann::ordered_json& json, const VoceBackup& voce);

// One slot that restoring a backup would change.
struct RigaCopia {
    slot::Slot slot = 0;
    std::string prima;
    std::string dopo;
    // "sound", "name" and "tags", those that differ, joined by " · ".
    std::string cosa;

    bool operator==(const RigaCopia&) const = default;
};

void to_json(nlohmann::ordered_json& json, const RigaCopia& riga);

struct DettaglioCopia {
    std::string quando;
    std::vector<RigaCopia> righe;
    // Compared with the instrument's contents; false: with the wanted ones, nothing having been read.
    bool contro_strumento = false;

    bool operator==(const DettaglioCopia&) const = default;
};

void to_json(nlohmann::ordered_json& json, const DettaglioCopia& dettaglio);

// A full safety copy on demand.
Result<VoceBackup, std::string> copia_adesso(eventi::Eventi& eventi, stato::Stato& stato);

// The unit's backups, newest first.
Result<std::vector<VoceBackup>, std::string> copie(stato::Stato& stato);

// What restoring backup `id` would change, slot by slot.
Result<DettaglioCopia, std::string> copia_dettaglio(stato::Stato& stato, const std::string& id);

// Makes backup `id` the wanted contents, as one step that Undo takes back.
Result<modello::Righe, std::string> carica_copia(stato::Stato& stato, const std::string& id);

} // namespace tessaril::copie
