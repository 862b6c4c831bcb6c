#pragma once
// Program packs: the maker's catalogue of published packs, and the download that checks one against its
// entry and unpacks its programs, whole or not at all, into a folder of its own under "Packs" in the
// user's programs folder. A pack file is a plain run of 1276-byte program records.

#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tessaril::pacchi {

// One published pack, as the catalogue lists it. The page gets it inside `Stato` and hands it back
// unchanged to `pacco_scarica`.
struct Voce {
    std::string id;
    std::string nome;
    std::string versione;
    std::string file; // the published file's name: never used to name anything on disk
    std::string url;
    std::string sha256;
    std::uint64_t byte = 0;
    std::uint64_t quanti = 0;
    std::string note;
    std::string letto_con;
    std::string fw_minimo;

    bool operator==(const Voce&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Voce& voce);

// An entry read strictly; `dove` names its place in messages ("pacchi[2]").
Result<Voce, std::string> voce_da_json(const nlohmann::ordered_json& json, std::string dove = "");

// The catalogue as published: `formato` is checked for its type only.
Result<std::vector<Voce>, std::string> leggi_catalogo(std::string_view testo);

// One entry of `pacchi_disponibili`'s answer.
struct Stato {
    Voce voce;
    bool locale = false; // the pack folder holds the pack already
    std::filesystem::path cartella;
};

void to_json(nlohmann::ordered_json& json, const Stato& stato);

// What `pacco_scarica` answers.
struct Aperto {
    std::filesystem::path cartella;
    std::uint64_t quanti = 0;
};

void to_json(nlohmann::ordered_json& json, const Aperto& aperto);

// The catalogue's address: TESSARIL_CATALOGO_PACK when set, else the maker's.
std::string indirizzo_catalogo();

// "Packs" in the user's programs folder, or in the proposed one while none is chosen. Creates nothing.
std::filesystem::path dove_vanno();

// "{nome} {versione}" made safe as a file name.
std::string nome_cartella(const Voce& voce);

// Whether `cartella` is a folder holding at least `quanti` entries named "*.tessaril" of its own.
bool completa(const std::filesystem::path& cartella, std::uint64_t quanti);

// Checks the bytes against the entry, then unpacks them into their pack folder under `packs`, replacing
// any earlier copy whole. Nothing is written before every check has passed.
Result<Aperto, std::string> apri_pacco(const Voce& voce, std::span<const std::uint8_t> bytes,
                                       const std::filesystem::path& packs);

// Commands.
Result<std::vector<Stato>, std::string> pacchi_disponibili();
Result<Aperto, std::string> pacco_scarica(const Voce& voce);

} // namespace tessaril::pacchi
