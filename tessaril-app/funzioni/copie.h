#pragma once
// Safety copies and backups: a copy of the instrument recorded as a snapshot before anything is written,
// and the backups sheet's listing, comparison and restore.

#include "tessaril-app/modello/modello.h"
#include "tessaril-app/stato/eventi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"
#include "tessaril-core/slot.h"
#include "tessaril-library/snapshot.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::copie {

// How many slots a listing names at most.
inline constexpr std::size_t QUALI_AL_PIU = 12;

// A safety copy: the snapshot that stands for it, and the programs actually read for it.
struct Copia {
    snapshot::Snapshot snapshot;
    SlotMap letti;
};

// Reads `da_leggere` (none: all 500, in order) from the instrument, stores every program and records a
// snapshot covering all 500 slots, the slots not read taken over from `fonte`. A read that fails sets the
// copy aside with its reason. Refuses, reading nothing, when the instrument connected is not `libreria`'s
// unit.
Result<Copia, std::string> fotografia_di(eventi::Eventi& eventi, stato::Stato& stato,
                                         const snapshot::Libreria& libreria,
                                         const std::optional<snapshot::Snapshot>& fonte,
                                         const std::optional<std::vector<slot::Slot>>& da_leggere);

// The programs of every slot of a snapshot, all or none.
Result<SlotMap, snapshot::SnapshotError> programmi_di(const snapshot::Libreria& libreria,
                                                      const snapshot::Snapshot& snapshot);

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
