#pragma once
// The unit's library and what brings it up to date at start-up, and the one road by which programs reach
// the instrument: safety copies, backups, the write preview and the journaled write. Every command that
// reads or writes a unit's library gets its handle from `libreria`; only the start-up steps and the About
// sheet use the default library root directly.

#include "tessaril-app/modello.h"
#include "tessaril-core/piano.h"
#include "tessaril-core/result.h"
#include "tessaril-core/slot.h"
#include "tessaril-library/snapshot.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::comandi {
class Eventi;
class Stato;
} // namespace tessaril::comandi
namespace tessaril::migrazione {
struct Resoconto;
}

namespace tessaril::scrittura {

// ---- Where the library is

// HOME, else USERPROFILE, else the working directory ".".
std::filesystem::path casa();

// "Kelv/Tessaril Librarian" in the user's data folder: XDG_DATA_HOME, else ".local/share" in the home
// folder. Computing it creates nothing.
std::filesystem::path libreria_predefinita();

// Where earlier versions kept the library: "Music/Tessaril" in the home folder.
std::filesystem::path libreria_vecchia();

// The library of the current unit, under the library root. Fails while no USB serial is known, or
// when the unit's folder name is not safe to use. Touches no file but the unit registry.
Result<snapshot::Libreria, std::string> libreria(comandi::Stato& stato);

// ---- Safety copies

// The time the page budgets for a safety copy, whatever kind the write takes.
inline constexpr double SECONDI_COPIA = 20.5;

// A safety copy: the snapshot that stands for it, and the programs actually read for it.
struct Copia {
    snapshot::Snapshot snapshot;
    SlotMap letti;
};

// Reads `da_leggere` (none: all 500, in order) from the instrument, stores every program and records a
// snapshot covering all 500 slots, the slots not read taken over from `fonte`. A read that fails sets the
// copy aside with its reason. Refuses, reading nothing, when the instrument connected is not `libreria`'s
// unit.
Result<Copia, std::string> fotografia_di(comandi::Eventi& eventi, comandi::Stato& stato,
                                         const snapshot::Libreria& libreria,
                                         const std::optional<snapshot::Snapshot>& fonte,
                                         const std::optional<std::vector<slot::Slot>>& da_leggere);

// The programs of every slot of a snapshot, all or none.
Result<SlotMap, snapshot::SnapshotError> programmi_di(const snapshot::Libreria& libreria,
                                                      const snapshot::Snapshot& snapshot);

// ---- Backups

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
Result<VoceBackup, std::string> copia_adesso(comandi::Eventi& eventi, comandi::Stato& stato);

// The unit's backups, newest first.
Result<std::vector<VoceBackup>, std::string> copie(comandi::Stato& stato);

// What restoring backup `id` would change, slot by slot.
Result<DettaglioCopia, std::string> copia_dettaglio(comandi::Stato& stato, const std::string& id);

// Makes backup `id` the wanted contents, as one step that Undo takes back.
Result<modello::Righe, std::string> carica_copia(comandi::Stato& stato, const std::string& id);

// ---- The write

// What writing one slot map over another would do, as the preview and the balance count it.
struct Conteggio {
    std::size_t identici = 0;
    std::size_t da_scrivere = 0;
    // Of those, the ones written over a program that has a name, and which ("{slot} {name}").
    std::size_t sostituzioni = 0;
    std::vector<std::string> coperti;
    // Of those, the ones whose sound stays: only the name or the tags change.
    std::size_t solo_metadati = 0;
    double secondi = 0;
};

Conteggio conta(const piano::Piano& piano);

// An earlier write that was journaled and never finished.
struct Interrotta {
    std::string quando;
    std::size_t confermate = 0;
    std::vector<slot::Slot> in_dubbio;
    // The slots it planned and neither confirmed nor found already in place.
    std::uint64_t da_rifare = 0;
    std::string backup;

    bool operator==(const Interrotta&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Interrotta& interrotta);

// What the pending write would do.
struct Preparazione {
    std::size_t da_scrivere = 0;
    std::size_t sostituzioni = 0;
    std::size_t solo_metadati = 0;
    std::size_t identici = 0;
    // "{slot} {name}" of each named program the write would overwrite.
    std::vector<std::string> coperti;
    double secondi_scrittura = 0;
    double secondi_backup = SECONDI_COPIA;
    std::string cartella;
    std::optional<Interrotta> interrotta;

    bool operator==(const Preparazione&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Preparazione& preparazione);

// The answer of a write that finished.
struct EsitoSync {
    std::size_t scritte = 0;
    std::size_t gia_identiche = 0;
    std::string backup;
    // Slots found changed on the instrument by something other than this program.
    std::vector<slot::Slot> cambiate_da_altri;
    modello::Righe righe;

    bool operator==(const EsitoSync&) const = default;
};

void to_json(nlohmann::ordered_json& json, const EsitoSync& esito);

// The preview of the write; reads no instrument and writes nothing.
Result<Preparazione, std::string> prepara_sync(comandi::Stato& stato);

// Writes the wanted contents to the instrument: a safety copy, the drift check (skipped with `forza`),
// then every slot that differs, journaled and read back. Sets the busy flag while it runs.
Result<EsitoSync, std::string> sincronizza(comandi::Eventi& eventi, comandi::Stato& stato, bool forza);

// The write itself, against the unit's library and the snapshot taken as the previous one.
Result<EsitoSync, std::string> sincronizza_davvero(comandi::Eventi& eventi, comandi::Stato& stato,
                                                   const snapshot::Libreria& libreria,
                                                   const std::optional<snapshot::Snapshot>& precedente,
                                                   bool forza);

// ---- Start-up steps
// Run once per start, in this order, on the default library root and before the state exists. Each
// answers its note for the user, or nothing; none prints.

// Moves the library from its old location, by one rename, when nothing is at the default root yet.
std::optional<std::string> migra_libreria();

// Converts the library to the current format: its report, nothing when there was nothing to do, or
// the error that must stop the start.
Result<std::optional<std::string>, std::string> migra_impronte();

// The report of a format conversion, for the user.
std::string resoconto(const migrazione::Resoconto& resoconto);

// Makes the Set List entries of every unit name sounds rather than program contents.
std::optional<std::string> migra_voci_liste();

} // namespace tessaril::scrittura
