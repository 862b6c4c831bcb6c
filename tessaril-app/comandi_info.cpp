// The small commands that tell the page about the instrument and the program, and the opening of the
// device link that every instrument operation goes through.

#include "tessaril-app/comandi.h"

#include "tessaril-app/applicazione.h"
#include "tessaril-app/cartella.h"
#include "tessaril-app/configurazione.h"
#include "tessaril-app/scrittura.h"
#include "tessaril-app/vorne.h"
#include "tessaril-core/slot.h"
#include "tessaril-core/tags.h"
#include "tessaril-core/utf8.h"
#include "tessaril-device/device.h"

#include <array>
#include <cstddef>
#include <utility>

namespace tessaril::comandi {

namespace {

// "Unit " and the last six characters of the serial; "Tessaril" when it has fewer.
std::string nome_di(const std::string& serie) {
    constexpr std::size_t QUANTI = 6;
    const std::vector<char32_t> caratteri = utf8::decode_lossy(serie);
    if (caratteri.size() < QUANTI) return "Tessaril";
    std::string nome = "Unit ";
    for (std::size_t i = caratteri.size() - QUANTI; i < caratteri.size(); ++i)
        utf8::append(nome, caratteri[i]);
    return nome;
}

// Lets go of a link whose port hung up, unless an instrument operation holds the link: the page polls
// from the thread that must never wait for a read to finish.
void lascia_se_morto(Stato& stato) {
    auto link = stato.device_se_libero();
    if (link && **link && !(**link)->vivo()) (*link)->reset();
}

} // namespace

void to_json(nlohmann::ordered_json& json, const Strumento& s) {
    json = nlohmann::ordered_json::object();
    json["porta"] = s.porta;
    json["serie"] = s.serie;
    json["nome"] = s.nome;
    json["versione_firmware"] = s.versione_firmware ? nlohmann::ordered_json(*s.versione_firmware) : nullptr;
    json["versione_chiesta"] = s.versione_chiesta;
}

Result<std::optional<Strumento>, std::string> cerca(Stato& stato) {
    lascia_se_morto(stato);
    auto trovati = device::find_all();
    if (!trovati) return fail(device::to_string(trovati.error()));
    if (trovati->empty()) return std::optional<Strumento>();
    const device::Found& primo = trovati->front();
    Strumento strumento{primo.porta, primo.serie.value_or(""), "", std::nullopt, false};
    strumento.nome = nome_di(strumento.serie);
    {
        auto serie = stato.serie();
        if (serie->empty()) *serie = strumento.serie;
    }
    // The version is this unit's only when it was asked of this serial; each lock alone.
    const bool sua = *stato.serie_versione_fw() == strumento.serie;
    if (sua) {
        if (const auto versione = *stato.versione_fw()) {
            strumento.versione_chiesta = true;
            strumento.versione_firmware = *versione;
        }
    }
    return std::optional<Strumento>(std::move(strumento));
}

Result<void, std::string> apri_se_serve(Stato& stato, bool ricorda) {
    {
        auto link = stato.device();
        if (*link && (*link)->vivo()) return {};
        // A port that hung up never answers again, even when the instrument is back under the same path:
        // it is found and opened afresh.
        link->reset();
    }
    auto trovati = device::find_all();
    if (!trovati) return fail(device::to_string(trovati.error()));
    if (trovati->empty()) return fail(std::string("no Tessaril connected"));
    const device::Found& primo = trovati->front();
    if (ricorda) *stato.serie() = primo.serie.value_or("");
    auto aperto = device::Device::open(primo);
    if (!aperto) return fail(device::to_string(aperto.error()));
    *stato.device() = std::move(*aperto);
    return {};
}

// ---- What the page must not guess

namespace {

constexpr std::string_view FIRMWARE_MINIMO = "1.2.0";
// A full read of the 500 slots at the wire's speed.
constexpr double SECONDI_LETTURA = 20.5;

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
    return utf8::lossy(percorso.string());
}

// The member reached through `chiavi` in the configuration, if every step is there.
const nlohmann::json* membro(const nlohmann::json& json, std::initializer_list<std::string_view> chiavi) {
    const nlohmann::json* qui = &json;
    for (std::string_view chiave : chiavi) {
        if (!qui->is_object()) return nullptr;
        const auto trovato = qui->find(chiave);
        if (trovato == qui->end()) return nullptr;
        qui = &*trovato;
    }
    return qui;
}

// The first element of a list.
const nlohmann::json* primo(const nlohmann::json* lista) {
    if (!lista || !lista->is_array() || lista->empty()) return nullptr;
    return &lista->front();
}

std::optional<std::string> se_testo(const nlohmann::json* json) {
    if (!json || !json->is_string()) return std::nullopt;
    return json->get<std::string>();
}

} // namespace

void to_json(nlohmann::ordered_json& json, const Limiti& l) {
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
    return {
        configurazione::configurazione().versione,
        static_cast<std::uint16_t>(slot::COUNT),
        slot::show(slot::LAST),
        slot::show(slot::LAST),
        SECONDI_LETTURA,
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
        se_testo(primo(membro(configurazione, {"plugins", "updater", "endpoints"}))).value_or("nessuno"),
        std::string(FIRMWARE_MINIMO),
        "000-" + slot::show(slot::LAST) + " (max " + slot::show(slot::LAST) + ")",
        testo_di(scrittura::libreria_predefinita()),
        cartella ? testo_di(*cartella) : "not chosen yet",
        vorne::dove(app),
    };
}

} // namespace tessaril::comandi
