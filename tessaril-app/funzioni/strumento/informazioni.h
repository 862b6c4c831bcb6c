#pragma once
// What the page asks about the program rather than the instrument: the constants it must not guess, the
// tag vocabulary and the About sheet.

#include "tessaril-app/stato/applicazione.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::informazioni {

// The constants the page must not guess.
struct Limiti {
    std::string versione;
    std::uint16_t posizioni = 0;
    std::string massimo;
    std::string massimo_fisico;
    // The expected duration of a full read.
    double secondi_lettura = 0;
    std::uint16_t tetto_selezione = 0;
    std::string firmware_minimo;
    // What the system's file manager is called in texts for the user.
    std::string gestore_file;
    // Whether the native menu receives the keyboard shortcuts; otherwise the page handles them.
    bool menu_prende_i_tasti = false;

    bool operator==(const Limiti&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Limiti& limiti);

Limiti limiti();

// One tag of the vocabulary, with its display label.
struct VoceTag {
    std::uint8_t bit = 0;
    std::string id;
    std::string etichetta;
    // "type" for a kind of sound, "attr" for a character of it.
    std::string tipo;

    bool operator==(const VoceTag&) const = default;
};

void to_json(nlohmann::ordered_json& json, const VoceTag& voce);

// The 30 known tags in bit order.
std::vector<VoceTag> tassonomia();

// The display label of a tag id; an unknown id is its own label.
std::string etichetta(std::string_view id);

// The facts the About sheet shows.
struct Scheda {
    std::string nome;
    std::string copyright;
    std::string versione;
    // The update channel's address, or "nessuno".
    std::string canale;
    std::string firmware_minimo;
    std::string posizioni;
    std::string libreria;
    // The user's programs folder, or "not chosen yet".
    std::string cartella;
    std::optional<std::string> vorne;

    bool operator==(const Scheda&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Scheda& scheda);

// Reads the configuration built into the program, the folder setting and the tool's place; a source
// missing or unreadable gives its fallback, so this never fails. Paths are given as text, bytes that
// are not UTF-8 replaced.
Scheda scheda_build(const applicazione::App& app);

} // namespace tessaril::informazioni
