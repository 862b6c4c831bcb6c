#pragma once
// The table rows the page shows: built from the instrument's contents and the wanted ones. Nothing here
// locks: callers hold the parts of the state they pass in.

#include "tessaril-core/program.h"
#include "tessaril-core/slot.h"
#include "tessaril-library/file_programma.h"

#include <nlohmann/json.hpp>

#include <cstdint>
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

// The rows as JSON text, written straight from them: the very bytes of the rows made into JSON and
// written out as every message to the page is, without the tree in between.
std::string testo_json(const Righe& righe);

// A program without a name: the first byte of its name field is zero. A slot whose wanted program has
// no name is free for an insertion to fill.
bool senza_nome(const program::Program& programma);

// The row of one slot: `strumento` is what the instrument holds, `voluto` what is wanted there (none:
// nothing is asked of the slot).
Riga riga(std::uint16_t slot, const program::Program& strumento, const program::Program* voluto = nullptr);

// One row per slot of the cache map, in slot order; slots only the target map holds get none.
Righe righe(const SlotMap& cache, const SlotMap& target);

} // namespace tessaril::modello

namespace tessaril::file_programma {
// How the page is told of a program renamed after its file.
void to_json(nlohmann::ordered_json& json, const Rinominato& rinominato);
} // namespace tessaril::file_programma
