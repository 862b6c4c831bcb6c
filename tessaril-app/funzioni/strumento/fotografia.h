#pragma once
// The safety copy: the instrument's programs read and recorded as a snapshot before anything is written,
// and the programs a snapshot holds, read back from the library.

#include "tessaril-app/stato/eventi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"
#include "tessaril-core/slot.h"
#include "tessaril-library/giornale.h"
#include "tessaril-library/snapshot.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaril::strumento {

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

// What the instrument holds as far as the library knows, from `snapshot` on: every slot that this
// program's journals begun at or after its time, or made with it as their safety copy, confirm takes the
// program last confirmed there, with the save counter its read-back saw. `snapshot` itself when a
// confirmed slot's program cannot be told or read back: then nothing is guessed.
snapshot::Snapshot con_le_scritte(const snapshot::Libreria& libreria, const snapshot::Snapshot& snapshot);

// Stores the programs `voluti` holds for the slots of `lista` and records that whole plan in `giornale`,
// on disk before anything is sent: a write cut off by a crash can then be carried on after a restart.
Result<void, std::string> annota_piano(giornale::Giornale& giornale, const snapshot::Libreria& libreria,
                                       const SlotMap& voluti, const std::vector<slot::Slot>& lista);

// What the newest write that stopped halfway still had to put on the instrument and the user did not give
// up, slot by slot, those in doubt among them: the changes a restart brings back as wanted over
// `ripristinata` (the restored contents, as `con_le_scritte` gives them). A copy taken since gives
// nothing up. None when there is no such write, or its plan cannot be recovered (a journal of an older
// version, a planned program missing from the library).
SlotMap da_riprendere(const snapshot::Libreria& libreria, const snapshot::Snapshot& ripristinata);

// Records that the user gave up changes the newest write that stopped halfway had still to make: given
// what is wanted now (`voluti`), each slot no longer wanted as it planned; without, all of them. The slots
// it left in doubt stay so. A failure to record it is let go: the changes then come back at the next
// start as pending ones.
void rinuncia(const snapshot::Libreria& libreria, const SlotMap* voluti = nullptr);

// Records that the writes that stopped halfway are over as a whole: the instrument was read since, or is
// another board. Nothing of them comes back, and none of their slots is in doubt any more.
void chiudi_interrotte(const snapshot::Libreria& libreria);

// The slots whose save this program's journals since `snapshot` sent and never saw again.
std::set<slot::Slot> in_dubbio(const snapshot::Libreria& libreria, const snapshot::Snapshot& snapshot);

// Whether slot `s`, holding `programma`, holds what this program's own journaled writes (`nostre`, as
// `giornale::scritte_dopo` gives them) left there.
bool nostra(const std::map<slot::Slot, giornale::Scritta>& nostre, slot::Slot s,
            const program::Program& programma);

// Whether carrying on writes every slot the interrupted write `ripresa` still had to write: its whole
// plan is known, and each such slot is either a change still to write or already wanted as planned.
bool si_riprende(const giornale::Ripresa& ripresa, const SlotMap& cache, const SlotMap& target);

// The programs of every slot of a snapshot, all or none.
Result<SlotMap, snapshot::SnapshotError> programmi_di(const snapshot::Libreria& libreria,
                                                      const snapshot::Snapshot& snapshot);

} // namespace tessaril::strumento
