#pragma once
// The instrument: finding it, opening the link to it, and reading its whole memory (or restoring the
// newest snapshot of it without it).

#include "tessaril-app/modello/modello.h"
#include "tessaril-app/stato/eventi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/program.h"
#include "tessaril-core/result.h"
#include "tessaril-core/slot.h"
#include "tessaril-device/device.h"
#include "tessaril-library/snapshot.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::strumento {

// A full read of the 500 slots at the wire's speed: the time the page budgets for a read and for a
// safety copy alike.
inline constexpr double SECONDI_LETTURA = 20.5;

// The instrument `cerca` finds.
struct Strumento {
    std::string porta;
    // Empty when the port reports no USB serial.
    std::string serie;
    std::string nome;
    // The firmware version cached for this unit; none while unknown or when the instrument gave none.
    std::optional<std::string> versione_firmware;
    // The cached version, even an empty one, was asked of this unit.
    bool versione_chiesta = false;

    bool operator==(const Strumento&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Strumento& strumento);

// Whether a Tessaril is connected, and which: the first listed, opening nothing. None when there is
// none; the listing's error text when the ports cannot be listed. The first serial seen becomes the
// current one while none is known; a known one is never replaced here. An idle link whose port hung up
// is let go.
Result<std::optional<Strumento>, std::string> cerca(stato::Stato& stato);

// Opens the link to the first instrument listed, unless one is open; a link whose port hung up or failed
// counts as none and is let go. The device lock is held while listing and opening, so the opening never
// meets a run of the maker's tool holding the port. With `ricorda` the serial of the port opened becomes
// the current one, replacing what was there; a safety copy or a write, which must stay with the unit its
// library and maps belong to, opens without it.
Result<void, std::string> apri_se_serve(stato::Stato& stato, bool ricorda = true);

// What was read, or restored: the rows, when the contents were read (Unix seconds) and the snapshot
// that holds them (none when none was recorded).
struct Lettura {
    modello::Righe righe;
    std::int64_t letto = 0;
    std::optional<std::string> fotografia;

    bool operator==(const Lettura&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Lettura& lettura);

// Reads all 500 slots of the first instrument listed, records them as a snapshot unless nothing changed
// since the newest one, and makes them both maps with nothing to undo. On any failure the maps and the
// history stay as they were.
Result<Lettura, std::string> leggi(eventi::Eventi& eventi, stato::Stato& stato);

// The same from the unit's newest snapshot, without the instrument; none when there is nothing to
// restore (no unit known, no snapshot, a program missing from the library), and then nothing changes.
// Refused while a write runs: its commit would pass over the older contents, and the next write would
// offer to undo what this one wrote.
Result<std::optional<Lettura>, std::string> carica_cache(stato::Stato& stato);

// Where a read of several slots stopped: how many were read before it, at which slot, and why; `link` is
// false when the one handed the programs stopped it.
struct Fermata {
    std::uint16_t fatte = 0;
    slot::Slot slot = 0;
    std::string perche;
    bool link = true;
};

// Reads the slots of `lista` in order, handing each program to `preso`, which may stop the read with its
// text. Progress goes out as `fase` at every eighth slot counted from `primo_avviso`, and at the last.
Result<void, Fermata>
leggi_slot(eventi::Eventi& eventi, device::Device& strumento, const std::vector<slot::Slot>& lista,
           const std::string& fase, std::uint16_t primo_avviso,
           const std::function<Result<void, std::string>(slot::Slot, program::Program)>& preso);

// The 500 slots in order.
std::vector<slot::Slot> tutti_gli_slot();

// The text of an operation that finds no link open.
inline const std::string NESSUNO_APERTO = "no instrument open";

// Whether the open link reaches one of the boards of `libreria`'s unit: a copy or a write must never
// mix one instrument with another's library and programs, nor a check compare one with another's copy.
Result<void, std::string> della_libreria(const device::Device& link, const snapshot::Libreria& libreria);

// Opens the link when needed and takes it, once it is known to reach `libreria`'s unit: a safety copy or
// a write must never mix one instrument with another's library and programs.
Result<stato::Presa<std::optional<device::Device>>, std::string> collega(stato::Stato& stato,
                                                                         const snapshot::Libreria& libreria);

} // namespace tessaril::strumento
