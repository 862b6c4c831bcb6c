#pragma once
// The editing model as the page sees it: table rows built from the instrument's contents and the wanted
// ones, the undo and redo history of the wanted contents, and the programs of a folder of program files.
// Nothing here locks: callers hold the parts of the state they pass in.

#include "tessaril-core/program.h"
#include "tessaril-core/result.h"
#include "tessaril-core/slot.h"
#include "tessaril-library/atomic.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::modello {

// One table row: the program the instrument holds in a slot and what the user wants there instead.
struct Riga {
    std::uint16_t slot = 0;
    std::string etichetta;
    std::string nome;
    std::optional<std::string> voicing;
    std::optional<std::pair<bool, bool>> arp;
    std::vector<std::string> tags;
    std::vector<std::uint8_t> bit;
    bool vuoto = false;
    std::string contatore;
    std::string impronta;
    std::string stato;
    std::optional<std::string> nome_dopo;
    std::optional<std::vector<std::string>> tags_dopo;

    bool operator==(const Riga&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Riga& riga);

using Righe = std::vector<Riga>;

// A program whose stored name was replaced by one taken from its file's name.
struct Rinominato {
    std::optional<std::uint16_t> slot;
    std::string file;
    std::string prima;
    std::string dopo;
    bool accorciato = false;

    bool operator==(const Rinominato&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Rinominato& rinominato);

// A program without a name: the first byte of its name field is zero. A slot whose wanted program has
// no name is free for an insertion to fill.
bool senza_nome(const program::Program& programma);

// The row of one slot: `strumento` is what the instrument holds, `voluto` what is wanted there (none:
// nothing is asked of the slot).
Riga riga(std::uint16_t slot, const program::Program& strumento, const program::Program* voluto = nullptr);

// One row per slot of the cache map, in slot order; slots only the target map holds get none.
Righe righe(const SlotMap& cache, const SlotMap& target);

// One undoable step: its one-line description and the entries the target map had, before the step, in
// the slots it touched (none: the slot was absent).
struct Passo {
    std::string descrizione;
    std::vector<std::pair<slot::Slot, std::optional<program::Program>>> contenuti;

    bool operator==(const Passo&) const = default;
};

// Puts the step's saved entries into the map and answers the step that would put back what they
// replaced: undo and redo are the same exchange, run in opposite directions.
Passo scambia(SlotMap& target, Passo passo);

// The undo and redo history of the target map.
class Modifiche {
  public:
    static constexpr std::size_t MASSIMO = 60;

    // Saves the target map's entries of `slot` (in that order) before a change; forgets what could be
    // redone, and the oldest step once there are more than MASSIMO.
    void registra(const SlotMap& target, std::string descrizione, const std::vector<slot::Slot>& slot);
    // Undoes the newest step and answers its description; none when there is nothing to undo.
    std::optional<std::string> annulla(SlotMap& target);
    // Redoes the step undone last and answers its description; none when there is nothing to redo.
    std::optional<std::string> rifai(SlotMap& target);
    void svuota();

    // What Undo and Redo would do now, for the Edit menu.
    std::optional<std::string> prossimo_annulla() const;
    std::optional<std::string> prossimo_rifai() const;

    bool operator==(const Modifiche&) const = default;

  private:
    std::deque<Passo> annulla_; // oldest first
    std::vector<Passo> rifai_;  // the step undone last is last
};

// ---- A folder of program files

// The programs of a folder, keyed by the slot number at the start of each file's name when it is below
// 500, otherwise by a running number from 1000 up.
struct LetturaCartella {
    // Programs whose stored name was replaced by the one in their file's name, in the order read.
    std::vector<Rinominato> rinominati;
    SlotMap programmi;
    // Program files that could not be read or hold no valid record.
    std::size_t saltati = 0;
    // The running-number keys still in the map.
    std::set<std::uint16_t> progressivi;

    bool operator==(const LetturaCartella&) const = default;
};

inline constexpr std::uint16_t PRIMO_PROGRESSIVO = 1000;

// The number at the start of a file's name: the part of its stem before the first "_", less one
// leading "P" or "p", when that is all ASCII digits and fits 16 bits. "007_Bass" and "P007_Bass" give
// 7; "007 Bass" and "Bass_007" give none. The limit of 500 is the caller's.
std::optional<std::uint16_t> numero_di_slot(const std::filesystem::path& file);

// A program name made from a file's name: its stem without a leading number and "_", made printable
// ASCII (accented Latin letters lose their accents, typographic dashes and quotes become plain ones,
// anything else outside ASCII is dropped), at most 16 characters, without blanks at either end. None
// when nothing is left.
std::optional<std::string> nome_dal_file(const std::filesystem::path& file);

// Reads every program file ("*.tessaril", in any case) of a folder, in the order of the lower-cased
// names. A file that later in that order shares a key takes it over. Only regular files are opened, so
// pipes, devices and folders named like program files are counted as skipped and never waited on. Fails
// only when the folder cannot be listed.
Result<LetturaCartella, atomic::IoError> leggi_cartella(const std::filesystem::path& cartella);

} // namespace tessaril::modello
