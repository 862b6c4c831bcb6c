#include "tessaril-app/funzioni/scrittura/scrittura.h"

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/copie.h"
#include "tessaril-app/funzioni/strumento/fotografia.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-core/piano.h"
#include "tessaril-device/device.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/giornale.h"
#include "tessaril-library/oggetti.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <variant>

namespace tessaril::scrittura {

using stato::Stato;

namespace {

// The slots a plan writes, in ascending order.
std::vector<slot::Slot> da_scrivere(const piano::Piano& piano) {
    std::vector<slot::Slot> elenco;
    for (const piano::Voce& v : piano.da_scrivere())
        elenco.push_back(v.slot);
    return elenco;
}

// The one error text the page reads: how many slots changed on the instrument, and the first twelve. A
// save found by the write itself, after the safety copy, adds how many slots were written before it: the
// page must not say that nothing was written, nor that the copy holds that save.
std::string scostamento(const std::vector<slot::Slot>& cambiate,
                        std::optional<std::size_t> scritte_prima = std::nullopt) {
    std::string testo = "SCOSTAMENTO|" + std::to_string(cambiate.size()) + "|";
    for (std::size_t i = 0; i < cambiate.size() && i < copie::QUALI_AL_PIU; ++i)
        testo += (i == 0 ? "" : ", ") + slot::show(cambiate[i]);
    if (scritte_prima) testo += "|" + std::to_string(*scritte_prima);
    return testo;
}

std::string fermata(const std::string& perche, slot::Slot dove, std::size_t scritte,
                    const std::string& backup) {
    return perche + "\n\nI stopped at slot " + slot::show(dove) + ": " + std::to_string(scritte) +
           " written and read back. Everything that was there before is in the backup " + backup + ".";
}

// A safety copy may read only the slots the write will change when the cache holds what the library knows
// of the instrument: every program in it still has the save counter recorded in `noto`.
bool basta_incrementale(const SlotMap& letti, const std::optional<snapshot::Snapshot>& noto) {
    if (!noto || noto->voci.size() != letti.size()) return false;
    return std::all_of(letti.begin(), letti.end(), [&](const auto& voce) {
        const auto registrata = noto->voci.find(voce.first);
        return registrata != noto->voci.end() && registrata->second.contatore == voce.second.save_counter();
    });
}

// The slots an incremental copy reads: those to write, and every slot a journal sent without a
// confirmation since, whose save may have taken effect; ascending.
std::vector<slot::Slot> con_i_dubbi(const std::vector<slot::Slot>& lista,
                                    const std::map<slot::Slot, giornale::Scritta>& nostre) {
    std::set<slot::Slot> slot(lista.begin(), lista.end());
    for (const auto& [s, scritta] : nostre)
        if (scritta.in_dubbio && s <= slot::LAST) slot.insert(s);
    return {slot.begin(), slot.end()};
}

// What a write has learnt of the instrument, taken into the maps however the write ends.
struct Appreso {
    // The programs the copy read otherwise than the cache held them, and whether the user changed them.
    SlotMap letti;
    std::set<slot::Slot> da_scrivere;
    // The slots written or found already in place, as the instrument then holds them.
    SlotMap scritti;
    // The slot sent whose read-back never came: its save may have taken effect.
    std::set<slot::Slot> in_dubbio;
};

// The cache takes in what the instrument holds; the target too where the user changed nothing, so that a
// change made on the instrument shows and is never written back. The copy has read every slot that was in
// doubt: only the one the write leaves so stays.
void prendi(Stato& stato, const Appreso& appreso) {
    auto cache = stato.cache();
    *stato.dubbi() = appreso.in_dubbio;
    auto target = stato.target();
    for (const auto& [s, programma] : appreso.letti) {
        cache->insert_or_assign(s, programma);
        if (!appreso.da_scrivere.contains(s)) target->insert_or_assign(s, programma);
    }
    for (const auto& [s, programma] : appreso.scritti)
        cache->insert_or_assign(s, programma);
}

// The busy flag, set by one write and cleared by that write alone, however it ends. It is set under the
// target map's lock, where the edits read it (`comandi::da_cambiare`), so that no edit lands after the
// write has copied the target map.
class Occupato {
  public:
    // None while another write holds the flag: a second write would send what the first is sending,
    // and the first, ending, would clear the flag under it.
    static std::optional<Occupato> prendi(Stato& stato) {
        auto target = stato.target();
        auto occupato = stato.occupato();
        if (*occupato) return std::nullopt;
        *occupato = true;
        return Occupato(stato);
    }
    Occupato(Occupato&& altro) noexcept : stato_(std::exchange(altro.stato_, nullptr)) {}
    Occupato& operator=(Occupato&&) = delete;
    ~Occupato() {
        if (stato_) *stato_->occupato() = false;
    }

  private:
    explicit Occupato(Stato& stato) : stato_(&stato) {}
    Stato* stato_;
};

// Writes the slots of `lista` as `voluti` has them, journaled and read back, counted in `esito`. Every slot
// done goes into `scritti` as the instrument then holds it: with the save counter its read-back saw, or,
// found already in place, with the one the copy read (`letti_ora`). A slot sent that fails goes into
// `in_dubbio`; one that no longer holds what the copy read was sent nothing, and stops the write there with
// the drift report.
Result<void, std::string> scrivi(eventi::Eventi& eventi, Stato& stato, const snapshot::Libreria& libreria,
                                 const SlotMap& voluti, const std::vector<slot::Slot>& lista,
                                 const SlotMap& letti_ora, EsitoSync& esito, SlotMap& scritti,
                                 std::set<slot::Slot>& in_dubbio) {
    auto giornale = giornale::Giornale::apri(libreria, esito.backup, lista.size());
    if (!giornale) return fail(atomic::to_string(giornale.error()));
    if (auto annotato = strumento::annota_piano(*giornale, libreria, voluti, lista); !annotato)
        return fail(std::move(annotato).error());
    auto link = strumento::collega(stato, libreria);
    if (!link) return fail(std::move(link).error());
    device::Device& strumento = ***link;
    const auto totale = static_cast<std::uint16_t>(lista.size());
    std::uint16_t fatte = 0;
    for (const slot::Slot s : lista) {
        const auto voluto = voluti.find(s);
        if (voluto == voluti.end()) return fail(std::string("the plan does not match the model"));
        const program::Program& programma = voluto->second;
        auto id = libreria.objects().put(programma.bytes(), programma.content_bytes());
        if (!id) return fail(oggetti::to_string(id.error()));
        // The journal names the slot that stopped the write, if it can still be written to.
        const auto ferma = [&](const std::string& perche) {
            (void)giornale->fallito(s, perche);
            return fermata(perche, s, esito.scritte, esito.backup);
        };
        // A slot is never sent unless the journal says so first: after a crash it would go unreported.
        if (auto annotato = giornale->in_invio(s, *id); !annotato)
            return fail(ferma(atomic::to_string(annotato.error())));
        const auto copiato = letti_ora.find(s);
        auto scritto =
            strumento.write_and_verify(s, programma, copiato == letti_ora.end() ? nullptr : &copiato->second);
        if (!scritto) {
            const std::string perche = device::to_string(scritto.error());
            if (!std::holds_alternative<device::Changed>(scritto.error())) {
                in_dubbio.insert(s);
                return fail(ferma(perche));
            }
            // Saved on the instrument after the copy read it: asked about as a save the copy found. The
            // cache keeps what it held, so the next write's copy reads the slot and asks again.
            (void)giornale->fallito(s, perche);
            return fail(scostamento({s}, esito.scritte));
        }
        program::Program ora = programma;
        if (const std::optional<std::uint32_t> contatore = *scritto) {
            (void)giornale->confermato(s, *contatore);
            ora.set_save_counter(*contatore);
            ++esito.scritte;
        } else {
            (void)giornale->saltato(s);
            if (copiato != letti_ora.end() && copiato->second.content_bytes() == programma.content_bytes())
                ora.set_save_counter(copiato->second.save_counter());
            ++esito.gia_identiche;
        }
        scritti.insert_or_assign(s, std::move(ora));
        eventi::manda(eventi, eventi::Avanzamento{++fatte, totale, "write"});
    }
    (void)std::move(*giornale).concludi();
    return {};
}

// The edit's answer, once what it gave up of a write cut off is recorded: all of it, or what is no longer
// wanted as planned.
comandi::Esito con_la_rinuncia(Stato& stato, comandi::Esito esito, bool tutto) {
    if (!esito) return esito;
    auto libreria = luoghi::libreria(stato);
    if (!libreria) return esito;
    if (tutto) {
        strumento::rinuncia(*libreria);
    } else {
        const SlotMap voluti = *stato.target();
        strumento::rinuncia(*libreria, &voluti);
    }
    return esito;
}

} // namespace

void to_json(nlohmann::ordered_json& json, const Interrotta& i) {
    json = nlohmann::ordered_json::object();
    json["quando"] = i.quando;
    json["confermate"] = i.confermate;
    json["in_dubbio"] = i.in_dubbio;
    json["da_rifare"] = i.da_rifare;
    json["backup"] = i.backup;
    json["riprende"] = i.riprende;
}

void to_json(nlohmann::ordered_json& json, const Preparazione& p) {
    json = nlohmann::ordered_json::object();
    json["da_scrivere"] = p.da_scrivere;
    json["sostituzioni"] = p.sostituzioni;
    json["solo_metadati"] = p.solo_metadati;
    json["identici"] = p.identici;
    json["coperti"] = p.coperti;
    json["secondi_scrittura"] = p.secondi_scrittura;
    json["secondi_backup"] = p.secondi_backup;
    json["cartella"] = p.cartella;
    json["interrotta"] = p.interrotta ? nlohmann::ordered_json(*p.interrotta) : nullptr;
}

void to_json(nlohmann::ordered_json& json, const EsitoSync& e) {
    json = nlohmann::ordered_json::object();
    json["scritte"] = e.scritte;
    json["gia_identiche"] = e.gia_identiche;
    json["backup"] = e.backup;
    json["cambiate_da_altri"] = e.cambiate_da_altri;
    json["righe"] = e.righe;
}

Result<Preparazione, std::string> prepara_sync(Stato& stato) {
    auto libreria = luoghi::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    auto cache = stato.cache();
    auto dubbi = stato.dubbi();
    auto target = stato.target();
    if (cache->empty()) return fail(std::string("read the instrument first"));
    auto piano = piano::Piano::nuovo(*cache, *target, *dubbi);
    if (!piano) return fail(slot::to_string(piano.error()));

    comandi::Conteggio c = comandi::conta(*piano);
    Preparazione p;
    p.da_scrivere = c.da_scrivere;
    p.sostituzioni = c.sostituzioni;
    p.solo_metadati = c.solo_metadati;
    p.identici = c.identici;
    p.coperti = std::move(c.coperti);
    p.secondi_scrittura = c.secondi;
    p.cartella = libreria->base().string();
    const std::vector<giornale::Ripresa> interrotti = giornale::interrotti(*libreria);
    if (!interrotti.empty()) {
        const giornale::Ripresa& r = interrotti.front();
        p.interrotta = Interrotta{r.leggibile(),
                                  r.ok.size(),
                                  std::vector<slot::Slot>(r.sent.begin(), r.sent.end()),
                                  r.ancora_da_rifare(),
                                  r.backup_id,
                                  strumento::si_riprende(r, *cache, *target)};
    }
    return p;
}

comandi::Esito scarta(Stato& stato, std::optional<std::uint16_t> slot) {
    return con_la_rinuncia(stato, comandi::scarta(stato, slot), !slot);
}

comandi::Esito annulla(Stato& stato) {
    return con_la_rinuncia(stato, comandi::annulla(stato), false);
}

Result<EsitoSync, std::string> sincronizza(eventi::Eventi& eventi, Stato& stato, bool forza) {
    auto libreria = luoghi::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    const snapshot::Elenco elenco = libreria->snapshots();
    std::optional<snapshot::Snapshot> precedente;
    if (!elenco.empty()) precedente = elenco.front();
    const auto occupato = Occupato::prendi(stato);
    if (!occupato) return fail(stato::IN_SCRITTURA);
    return sincronizza_davvero(eventi, stato, *libreria, precedente, forza);
}

Result<EsitoSync, std::string> sincronizza_davvero(eventi::Eventi& eventi, Stato& stato,
                                                   const snapshot::Libreria& libreria,
                                                   const std::optional<snapshot::Snapshot>& precedente,
                                                   bool forza) {
    // The write works on copies, so the locks are not held across the instrument's slow exchanges.
    const SlotMap letti = *stato.cache();
    const std::set<slot::Slot> dubbi = *stato.dubbi();
    const SlotMap voluti = *stato.target();

    // The user's changes, and nothing else, are written: a slot the program saw and the user left alone
    // keeps whatever the instrument holds. A slot in doubt is written whatever the user did to it: it may
    // hold a save of this program's that the user has since undone.
    auto piano = piano::Piano::nuovo(letti, voluti, dubbi);
    if (!piano) return fail(slot::to_string(piano.error()));
    const std::vector<slot::Slot> lista = da_scrivere(*piano);

    // What the library knows the instrument holds: the newest snapshot, with this program's confirmed
    // writes since taken in, so that a write after a write still copies only what it changes.
    std::optional<snapshot::Snapshot> noto;
    std::map<slot::Slot, giornale::Scritta> nostre;
    if (precedente) {
        noto = strumento::con_le_scritte(libreria, *precedente);
        nostre = giornale::scritte_dopo(libreria, precedente->taken, precedente->id);
    }
    std::optional<std::vector<slot::Slot>> da_rileggere;
    const bool incrementale = basta_incrementale(letti, noto);
    if (incrementale) da_rileggere = con_i_dubbi(lista, nostre);
    auto copia =
        strumento::fotografia_di(eventi, stato, libreria, incrementale ? noto : std::nullopt, da_rileggere);
    if (!copia) return fail(std::move(copia).error());

    EsitoSync esito;
    esito.backup = copia->snapshot.id;
    Appreso appreso;
    appreso.da_scrivere.insert(lista.begin(), lista.end());
    for (const auto& [s, programma] : copia->letti) {
        const auto prima = letti.find(s);
        if (prima != letti.end() && prima->second.same_save(programma)) continue;
        appreso.letti.insert_or_assign(s, programma);
        // A slot the write would cover, saved on the instrument since the program last knew it.
        if (precedente && prima != letti.end() && appreso.da_scrivere.contains(s) &&
            !strumento::nostra(nostre, s, programma))
            esito.cambiate_da_altri.push_back(s);
    }
    if (!esito.cambiate_da_altri.empty() && !forza) return fail(scostamento(esito.cambiate_da_altri));

    auto scritta = scrivi(eventi, stato, libreria, voluti, lista, copia->letti, esito, appreso.scritti,
                          appreso.in_dubbio);
    prendi(stato, appreso);
    if (!scritta) return fail(std::move(scritta).error());

    stato.modifiche()->svuota();
    auto cache = stato.cache();
    auto target = stato.target();
    esito.righe = modello::righe(*cache, *target);
    return esito;
}

} // namespace tessaril::scrittura
