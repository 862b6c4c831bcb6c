#include "tessaril-app/funzioni/strumento/strumento.h"

#include "tessaril-app/funzioni/strumento/fotografia.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/luoghi/registro.h"
#include "tessaril-core/slot.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/orologio.h"

#include <cstddef>
#include <set>
#include <utility>
#include <vector>

namespace tessaril::strumento {

using stato::Stato;

namespace {

// The first Tessaril listed; none when none is connected, the listing's error text when the ports cannot
// be listed.
Result<std::optional<device::Found>, std::string> primo_listato() {
    auto trovati = device::find_all();
    if (!trovati) return fail(device::to_string(trovati.error()));
    if (trovati->empty()) return std::optional<device::Found>();
    return std::optional<device::Found>(std::move(trovati->front()));
}

const std::string NESSUNO_CONNESSO = "no Tessaril connected";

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

// Whether a write runs, read under the target map's lock, where the write sets the flag before it copies
// the maps: what is put in the maps while that lock is held lands wholly before that copy, or not at all.
Result<void, std::string> nessuna_scrittura(Stato& stato, const stato::Presa<SlotMap>& /*target*/) {
    if (*stato.occupato()) return fail(stato::IN_SCRITTURA);
    return {};
}

// Makes `letti` the instrument's contents, `dubbi` the slots whose contents they cannot tell and, with
// `voluti` put over them, the wanted ones, with nothing to undo, and answers the rows. Refused while a
// write runs: its commit would pass over the older contents, and the next write would offer to undo what
// this one wrote.
Result<modello::Righe, std::string> metti_letti(Stato& stato, SlotMap letti, std::set<slot::Slot> dubbi = {},
                                                const SlotMap& voluti = {}) {
    auto cache = stato.cache();
    auto in_dubbio = stato.dubbi();
    auto target = stato.target();
    if (auto libero = nessuna_scrittura(stato, target); !libero) return fail(libero.error());
    *in_dubbio = std::move(dubbi);
    *target = letti;
    for (const auto& [s, programma] : voluti)
        target->insert_or_assign(s, programma);
    *cache = std::move(letti);
    stato.modifiche()->svuota();
    return modello::righe(*cache, *target);
}

// Opens the first instrument listed into the held link, unless it holds a live one; with `ricorda` the
// serial of the port opened becomes the current one.
Result<void, std::string> apri_nel(stato::Presa<std::optional<device::Device>>& link, Stato& stato,
                                   bool ricorda) {
    if (*link && (*link)->vivo()) return {};
    // A port that hung up never answers again, even when the instrument is back under the same path:
    // it is found and opened afresh.
    link->reset();
    auto trovato = primo_listato();
    if (!trovato) return fail(std::move(trovato).error());
    if (!*trovato) return fail(NESSUNO_CONNESSO);
    const device::Found& primo = **trovato;
    if (ricorda) *stato.serie() = primo.serie.value_or("");
    auto aperto = device::Device::open(primo);
    if (!aperto) return fail(device::to_string(aperto.error()));
    *link = std::move(*aperto);
    return {};
}

// Records what was read as a snapshot of the unit, unless it holds nothing new; none when it cannot be
// recorded, which leaves the read as good as it was.
std::optional<snapshot::Snapshot> registra(Stato& stato, const SlotMap& letti) {
    auto libreria = luoghi::libreria(stato);
    if (!libreria) return std::nullopt;
    std::vector<slot::Slot> tutti;
    for (const auto& voce : letti)
        tutti.push_back(voce.first);
    auto builder = libreria->builder(static_cast<std::uint32_t>(program::FORMAT_SIZE), tutti);
    for (const auto& [s, programma] : letti)
        if (!builder.add(s, programma)) return std::nullopt;
    auto finita = std::move(builder).finish();
    if (!finita) return std::nullopt;
    return libreria->solo_se_nuova(std::move(*finita));
}

} // namespace

Result<void, std::string> della_libreria(const device::Device& link, const snapshot::Libreria& libreria) {
    const std::string serie = link.found().serie.value_or("");
    if (!serie.empty()) {
        auto cartella = registro::cartella_per(libreria.root(), serie);
        if (cartella && *cartella == libreria.unit()) return {};
    }
    return fail("this is a different Tessaril (" + (serie.empty() ? std::string("no USB serial") : serie) +
                "), not the one these programs belong to (" + libreria.unit() +
                "). Nothing was written: read it first, so we know which unit this is.");
}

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
    auto trovato = primo_listato();
    if (!trovato) return fail(std::move(trovato).error());
    if (!*trovato) return std::optional<Strumento>();
    Strumento strumento{(*trovato)->porta, (*trovato)->serie.value_or(""), "", std::nullopt, false};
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
    auto link = stato.device();
    return apri_nel(link, stato, ricorda);
}

void to_json(nlohmann::ordered_json& json, const Lettura& l) {
    json = nlohmann::ordered_json::object();
    json["righe"] = l.righe;
    json["letto"] = l.letto;
    json["fotografia"] =
        l.fotografia ? nlohmann::ordered_json(*l.fotografia) : nlohmann::ordered_json(nullptr);
}

Result<Lettura, std::string> leggi(eventi::Eventi& eventi, Stato& stato) {
    // Asked first, so that a read during a write neither waits for the port nor names another unit.
    if (auto libero = nessuna_scrittura(stato, stato.target()); !libero) return fail(libero.error());
    auto trovato = primo_listato();
    if (!trovato) return fail(std::move(trovato).error());
    if (!*trovato) return fail(NESSUNO_CONNESSO);
    const device::Found& primo = **trovato;
    *stato.serie() = primo.serie.value_or("");
    // Held from the opening to the end: a run of the maker's tool waits for it instead of taking the port.
    auto link = stato.device();
    // A write that began while this waited for the port holds it between its safety copy and its first
    // slot: this read is refused before it touches the link or records anything.
    if (auto libero = nessuna_scrittura(stato, stato.target()); !libero) return fail(libero.error());
    // The unit just named is the one to read: a link still open to another instrument would fill this
    // unit's library with that one's programs.
    if (*link && (*link)->found() != primo) link->reset();
    if (auto aperto = apri_nel(link, stato, true); !aperto) return fail(aperto.error());
    device::Device& strumento = **link;
    // Replies are matched to requests only by arriving next: whatever an open link still holds would be
    // taken as the answer to the first request. Its failure shows in the first read.
    (void)strumento.drain();
    SlotMap letti;
    auto letto = leggi_slot(eventi, strumento, tutti_gli_slot(), "read", 1,
                            [&](slot::Slot s, program::Program programma) -> Result<void, std::string> {
                                letti.insert_or_assign(s, std::move(programma));
                                return {};
                            });
    if (!letto) return fail(std::move(letto).error().perche);
    Lettura lettura;
    lettura.letto = orologio::adesso();
    // Nor one that began while it read: its own safety copy comes after this one.
    if (auto libero = nessuna_scrittura(stato, stato.target()); !libero) return fail(libero.error());
    if (auto fotografia = registra(stato, letti)) lettura.fotografia = fotografia->id;
    auto righe = metti_letti(stato, std::move(letti));
    if (!righe) return fail(std::move(righe).error());
    // What a write cut off had still to make is pending no more: the read shows the instrument as it is.
    if (auto libreria = luoghi::libreria(stato)) chiudi_interrotte(*libreria);
    lettura.righe = std::move(*righe);
    return lettura;
}

Result<std::optional<Lettura>, std::string> carica_cache(Stato& stato) {
    auto libreria = luoghi::libreria(stato);
    if (!libreria) return std::optional<Lettura>();
    auto elenco = libreria->snapshots();
    if (elenco.empty()) return std::optional<Lettura>();
    const snapshot::Snapshot& ultima = elenco.front();
    // A write keeps its outcome in the journal only: without it, the next start would show, and the next
    // write put back, what the instrument held before.
    const snapshot::Snapshot ripristinata = con_le_scritte(*libreria, ultima);
    auto programmi = programmi_di(*libreria, ripristinata);
    if (!programmi) return std::optional<Lettura>();
    // The changes a write cut off by a crash had still to make are pending again, so carrying on makes them.
    auto righe = metti_letti(stato, std::move(*programmi), in_dubbio(*libreria, ultima),
                             da_riprendere(*libreria, ripristinata));
    if (!righe) return fail(std::move(righe).error());
    return std::optional<Lettura>(Lettura{std::move(*righe), ultima.taken, ultima.id});
}

std::vector<slot::Slot> tutti_gli_slot() {
    std::vector<slot::Slot> tutti(slot::COUNT);
    for (std::size_t s = 0; s < slot::COUNT; ++s)
        tutti[s] = static_cast<slot::Slot>(s);
    return tutti;
}

Result<void, Fermata>
leggi_slot(eventi::Eventi& eventi, device::Device& strumento, const std::vector<slot::Slot>& lista,
           const std::string& fase, std::uint16_t primo_avviso,
           const std::function<Result<void, std::string>(slot::Slot, program::Program)>& preso) {
    const auto totale = static_cast<std::uint16_t>(lista.size());
    std::uint16_t fatte = 0;
    for (const slot::Slot s : lista) {
        auto programma = strumento.read_program(s, program::FORMAT_SIZE);
        if (!programma) return fail(Fermata{fatte, s, device::to_string(programma.error()), true});
        if (auto dato = preso(s, std::move(*programma)); !dato)
            return fail(Fermata{fatte, s, std::move(dato).error(), false});
        ++fatte;
        if (fatte == totale || fatte % 8 == primo_avviso % 8)
            eventi::manda(eventi, eventi::Avanzamento{fatte, totale, fase});
    }
    return {};
}

Result<stato::Presa<std::optional<device::Device>>, std::string> collega(Stato& stato,
                                                                         const snapshot::Libreria& libreria) {
    auto link = stato.device();
    if (auto aperto = apri_nel(link, stato, false); !aperto) return fail(aperto.error());
    if (auto suo = della_libreria(**link, libreria); !suo) return fail(suo.error());
    return link;
}

} // namespace tessaril::strumento
