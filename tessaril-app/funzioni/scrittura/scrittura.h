#pragma once
// The one road by which programs reach the instrument: the write preview and the journaled write, with
// a safety copy first and every slot read back.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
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
#include <string_view>
#include <vector>

namespace tessaril::scrittura {

// An earlier write that was journaled and never finished.
struct Interrotta {
    std::string quando;
    std::size_t confermate = 0;
    std::vector<slot::Slot> in_dubbio;
    // The slots it planned and neither confirmed nor found already in place.
    std::uint64_t da_rifare = 0;
    std::string backup;
    // Carrying on writes every slot it still had to write: its plan is known and those changes are
    // pending. False: the rest must be done again.
    bool riprende = false;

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
    double secondi_backup = strumento::SECONDI_LETTURA;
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
Result<Preparazione, std::string> prepara_sync(stato::Stato& stato);

// Writes the user's changes to the instrument: a safety copy, the drift check (skipped with `forza`),
// then every slot where the wanted contents differ from the cache, journaled and read back. A slot the
// copy finds saved on the instrument and the user left alone is taken into both maps, never written; the
// slots written before a failure are taken into the cache. A slot saved on the instrument between the copy
// and its own write is not written: the write stops there with the drift report. Sets the busy flag while
// it runs; refused with the busy text while another write runs.
Result<EsitoSync, std::string> sincronizza(eventi::Eventi& eventi, stato::Stato& stato, bool forza);

// Discard My Changes and Undo. What the user thereby gives up of the changes a write cut off had still to
// make is recorded, so that no restart brings it back: all of them when every change is discarded, else
// each no longer wanted as that write planned it.
comandi::Esito scarta(stato::Stato& stato, std::optional<std::uint16_t> slot);
comandi::Esito annulla(stato::Stato& stato);

// The write itself, against the unit's library and the snapshot taken as the previous one.
Result<EsitoSync, std::string> sincronizza_davvero(eventi::Eventi& eventi, stato::Stato& stato,
                                                   const snapshot::Libreria& libreria,
                                                   const std::optional<snapshot::Snapshot>& precedente,
                                                   bool forza);

} // namespace tessaril::scrittura
