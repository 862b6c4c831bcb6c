/*
 * Answers what the page asks about the program itself: its fixed limits, the tag vocabulary and
 * the About sheet. limiti, tassonomia and scheda_build fill plain structs, and the to_json
 * overloads, which nlohmann finds by argument type, turn those into objects with a fixed key
 * order. The limits and the sheet both draw on the built-in configuration, while the vocabulary
 * joins the core tag table with the labels kept here. This code holds no state between calls.
 */
#include "tessaril-app/funzioni/strumento/informazioni.h"

#include "tessaril-app/avvio/configurazione.h"
#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/funzioni/vorne/vorne.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-core/slot.h"
#include "tessaril-core/tags.h"
#include "tessaril-core/utf8.h"

#include <array>
#include <cstddef>
#include <utility>

namespace tessaril::informazioni {

namespace {

// Used by both limiti and scheda_build, so the limits and the About sheet cannot disagree.
constexpr std::string_view FIRMWARE_MINIMO = "1.2.0";

// Searched by id, so the order here does not affect the result. The size in the type has to grow
// with the table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> ETICHETTE = {{
    {"type.pad", "Pad"},
    {"type.synth", "PolySynth"},
    {"type.ep", "E.Piano"},
    {"type.lead", "Lead"},
    {"type.brass", "Brass"},
    {"type.string", "Strings"},
    {"type.pluck", "Plucked"},
    {"type.guitar", "Guitar"},
    {"type.woodw", "Wind"},
    {"type.world", "World"},
    {"type.organ", "Organ"},
    {"type.fx", "SoundFX"},
    {"type.bass", "Bass"},
    {"type.bells", "Bells"},
    {"type.vox", "Vox"},
    {"type.accordion", "Accordion"},
    {"attr.arp", "Arpeggio"},
    {"attr.cine", "Cinematic"},
    {"attr.dst", "Distorted"},
    {"attr.drone", "Drone"},
    {"attr.generative", "Generative"},
    {"attr.soundscape", "Texture"},
    {"attr.soft", "Soft"},
    {"attr.aggressive", "Harsh"},
    {"attr.bright", "Bright"},
    {"attr.dark", "Dark"},
    {"attr.atmospheric", "Ambient"},
    {"attr.complex", "Complex"},
    {"type.sequence", "Sequence"},
    {"type.modular", "Modular"},
}};

// A path as the page shows it.
std::string testo_di(const std::filesystem::path& percorso) {
    // nlohmann's dump throws on text that is not UTF-8, which a path may contain.
    return utf8::lossy(percorso.string());
}

// The member reached through `chiavi` in the configuration, if every step is there.
const nlohmann::json* membro(const nlohmann::json& json, std::initializer_list<std::string_view> chiavi) {
    // Nothing is copied: the result points into `json`, which must outlive it.
    const nlohmann::json* qui = &json;
    for (std::string_view chiave : chiavi) {
        // This also stops at the discarded value a failed parse leaves.
        if (!qui->is_object()) return nullptr;
        const auto trovato = qui->find(chiave);
        if (trovato == qui->end()) return nullptr;
        qui = &*trovato;
    }
    return qui;
}

// A missing member and one of another type both give none, so the caller needs a single fallback.
std::optional<std::string> se_testo(const nlohmann::json* json) {
    if (!json || !json->is_string()) return std::nullopt;
    return json->get<std::string>();
}

} // namespace

void to_json(nlohmann::ordered_json& json, const Limiti& l) {
    // Starts from an empty object, so the keys come out exactly in the order assigned below.
    json = nlohmann::ordered_json::object();
    json["versione"] = l.versione;
    json["posizioni"] = l.posizioni;
    json["massimo"] = l.massimo;
    json["massimo_fisico"] = l.massimo_fisico;
    json["secondi_lettura"] = l.secondi_lettura;
    json["tetto_selezione"] = l.tetto_selezione;
    json["firmware_minimo"] = l.firmware_minimo;
    json["gestore_file"] = l.gestore_file;
    json["menu_prende_i_tasti"] = l.menu_prende_i_tasti;
}

Limiti limiti() {
    // Filled by position: the order must follow the fields of Limiti. With 499 as the last slot,
    // the two maxima are the text "499" and the selection ceiling the number 499.
    return {
        configurazione::configurazione().versione,
        static_cast<std::uint16_t>(slot::COUNT),
        slot::show(slot::LAST),
        slot::show(slot::LAST),
        strumento::SECONDI_LETTURA,
        slot::LAST,
        std::string(FIRMWARE_MINIMO),
        "file manager",
        // The page handles the shortcuts: a GTK menu that took them would steal Enter, Ctrl+A and Ctrl+Z
        // from the page's text fields.
        false,
    };
}

void to_json(nlohmann::ordered_json& json, const VoceTag& v) {
    json = nlohmann::ordered_json::object();
    json["bit"] = v.bit;
    json["id"] = v.id;
    json["etichetta"] = v.etichetta;
    json["tipo"] = v.tipo;
}

std::vector<VoceTag> tassonomia() {
    std::vector<VoceTag> voci;
    for (std::size_t bit = 0; bit < tags::KNOWN_IDS.size(); ++bit) {
        const std::string_view id = tags::KNOWN_IDS[bit];
        // The kind comes from the prefix, not the position: bits 28 and 29 are "type" although
        // they follow the "attr" ids.
        voci.push_back({static_cast<std::uint8_t>(bit), std::string(id), etichetta(id),
                        id.starts_with("type.") ? "type" : "attr"});
    }
    return voci;
}

std::string etichetta(std::string_view id) {
    for (const auto& [chi, nome] : ETICHETTE)
        if (chi == id) return std::string(nome);
    return std::string(id);
}

void to_json(nlohmann::ordered_json& json, const Scheda& s) {
    json = nlohmann::ordered_json::object();
    json["nome"] = s.nome;
    json["copyright"] = s.copyright;
    json["versione"] = s.versione;
    json["canale"] = s.canale;
    json["firmware_minimo"] = s.firmware_minimo;
    json["posizioni"] = s.posizioni;
    json["libreria"] = s.libreria;
    json["cartella"] = s.cartella;
    // Without a tool the key stays, with null as its value.
    json["vorne"] = s.vorne ? nlohmann::ordered_json(*s.vorne) : nullptr;
}

Scheda scheda_build(const applicazione::App& app) {
    const nlohmann::json configurazione =
        nlohmann::json::parse(configurazione::testo(), nullptr, /*allow_exceptions=*/false);
    const auto cartella = cartella::scelta();
    return {
        configurazione::configurazione().prodotto,
        se_testo(membro(configurazione, {"bundle", "copyright"})).value_or(""),
        configurazione::configurazione().versione,
        configurazione::configurazione().aggiornamenti,
        std::string(FIRMWARE_MINIMO),
        "000-" + slot::show(slot::LAST) + " (max " + slot::show(slot::LAST) + ")",
        testo_di(luoghi::libreria_predefinita()),
        cartella ? testo_di(*cartella) : "not chosen yet",
        vorne::dove(app),
    };
}

} // namespace tessaril::informazioni
