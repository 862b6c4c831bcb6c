#pragma once
// The library's nine Set Lists as the page sees them: each entry resolved to the slot that holds its
// sound in the target map now, after entries whose sound has gone from every slot were re-linked by
// name.

#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"
#include "tessaril-library/liste.h"
#include "tessaril-library/snapshot.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::liste {

// One filled position, resolved.
struct VoceFuori {
    std::optional<std::uint16_t> slot;
    // "P007", or "—" when no slot holds the sound.
    std::string programma;
    std::string nome;
    std::string etichetta;
    bool orfana = false;

    bool operator==(const VoceFuori&) const = default;
};

struct ListaFuori {
    std::uint8_t numero = 1;
    std::string nome;
    std::array<std::optional<VoceFuori>, POSIZIONI> voci;
    std::size_t quante = 0;
    // Where the next entry goes: the first empty position, else in a full list the first that resolves
    // to slot 1 (what an unset instrument entry holds).
    std::optional<std::size_t> prima_libera;
    std::size_t capienza = POSIZIONI;

    bool operator==(const ListaFuori&) const = default;
};

struct VoceRiparata {
    std::string etichetta;
    std::string nome;

    bool operator==(const VoceRiparata&) const = default;
};

struct ListeFuori {
    std::array<ListaFuori, QUANTE> liste;
    // The instrument's lists were never read into this library.
    bool mai_lette = true;
    std::vector<VoceRiparata> riparate;

    bool operator==(const ListeFuori&) const = default;
};

void to_json(nlohmann::ordered_json& json, const VoceFuori& voce);
void to_json(nlohmann::ordered_json& json, const ListaFuori& lista);
void to_json(nlohmann::ordered_json& json, const VoceRiparata& voce);
void to_json(nlohmann::ordered_json& json, const ListeFuori& liste);

// The sound of every program of the target map, hashed once: what one call resolves entries against.
// Sorted by sound, then slot. A snapshot; edits made afterwards are not seen.
struct Suono {
    slot::Slot slot;
    oggetti::ObjectId suono;
    std::string nome;
};
using Suoni = std::vector<Suono>;

Suoni suoni(stato::Stato& stato);

// The unit's library for all Set List work. Its folder is always named by the USB serial itself, so
// the Set List files of a unit never move with the unit registry.
Result<snapshot::Libreria, std::string> libreria(stato::Stato& stato);

// The slot whose program has the entry's sound: one carrying the entry's name first, then the lowest.
std::optional<slot::Slot> dove(const Suoni& suoni, const Voce& voce);
std::optional<slot::Slot> dove(stato::Stato& stato, const Voce& voce);

ListaFuori fuori(const Suoni& suoni, const Lista& lista);

// The front-end command: re-links orphans by name, then answers the nine lists.
Result<ListeFuori, std::string> liste_leggi(stato::Stato& stato);

} // namespace tessaril::liste
