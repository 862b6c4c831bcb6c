#pragma once
// The folder view: one folder of program files at a time, with its sub-folders, the way up and the
// breadcrumbs from the user folder. Opening a folder makes its programs the folder map that the edit
// commands take programs from.

#include "tessaril-app/modello/modello.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"
#include "tessaril-library/file_programma.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaril::sfoglia {

struct Sottocartella {
    std::string nome;
    std::filesystem::path percorso;
    // Program files in it and up to three levels below.
    std::size_t quanti = 0;
};
void to_json(nlohmann::ordered_json& json, const Sottocartella& sottocartella);

// What the folder pane shows: a folder opened, or the files dropped on the window.
struct Locale {
    std::string cartella;
    modello::Righe righe;
    std::size_t saltati = 0;
    std::vector<file_programma::Rinominato> rinominati;
    std::vector<Sottocartella> cartelle;
    std::optional<std::string> su;
    std::vector<std::string> briciole;
};
void to_json(nlohmann::ordered_json& json, const Locale& locale);

// One row per program in ascending number; the numbers in `senza_etichetta` get an empty label.
modello::Righe righe_di(const SlotMap& programmi, const std::set<std::uint16_t>& senza_etichetta = {});

// The sub-folders the view lists in `cartella`, each with its count, sorted by name in lower case.
std::vector<Sottocartella> sottocartelle(const std::filesystem::path& cartella);

// Program files ("*.tessaril" in any case) in `cartella` and, `profondita` levels down, in its
// sub-folders (links followed). Hidden files and folders count too. A folder that cannot be listed counts 0.
std::size_t conta_tessaril(const std::filesystem::path& cartella, std::uint8_t profondita);

// Reads the folder's programs into the folder map and sets the folder path; fails with the system's text
// alone when the folder cannot be listed, leaving the state as it was.
Result<Locale, std::string> apri_cartella(stato::Stato& stato, const std::string& percorso);

} // namespace tessaril::sfoglia
