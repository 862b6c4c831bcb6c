#pragma once
// The editing model as the page sees it: table rows built from the instrument's contents and the wanted
// ones, and the undo and redo history of the wanted contents. Nothing here locks: callers hold the parts
// of the state they pass in.

#include "tessaril-core/program.h"
#include "tessaril-core/slot.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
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

} // namespace tessaril::modello
