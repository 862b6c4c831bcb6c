/*
 * Reads programs off the instrument into a snapshot, and lays the write journals over a snapshot
 * to work out what the instrument holds and what an interrupted write still has to put there.
 * Nothing is kept here between calls: the lasting state is in the library and its journals. A
 * write's plan goes on record through `annota_piano`; later `con_le_scritte` supplies the contents
 * that `da_riprendere` weighs that plan against, and `rinuncia` or `chiudi_interrotte` settles
 * what is no longer to be carried on.
 */
#include "tessaril-app/funzioni/strumento/fotografia.h"

#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/oggetti.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tessaril::strumento {

using stato::Stato;

Result<Copia, std::string> fotografia_di(eventi::Eventi& eventi, Stato& stato,
                                         const snapshot::Libreria& libreria,
                                         const std::optional<snapshot::Snapshot>& fonte,
                                         const std::optional<std::vector<slot::Slot>>& da_leggere) {
    auto link = collega(stato, libreria);
    if (!link) return fail(std::move(link).error());

    // Only a missing list means all slots; a list that is present but empty stays empty.
    const std::vector<slot::Slot> lista = da_leggere ? *da_leggere : tutti_gli_slot();
    auto builder = snapshot::SnapshotBuilder::da(libreria, program::FORMAT_SIZE, lista, fonte);
    Copia copia;
    auto letta = leggi_slot(eventi, ***link, lista, "backup", 8,
                            [&](slot::Slot s, program::Program programma) -> Result<void, std::string> {
                                // The builder takes the program first because the insertion below
                                // moves it away; `letti` thus holds only programs the builder
                                // accepted.
                                if (auto messo = builder.add(s, programma); !messo)
                                    return fail(snapshot::to_string(messo.error()));
                                copia.letti.insert_or_assign(s, std::move(programma));
                                return {};
                            });
    if (!letta) {
        const Fermata& fermata = letta.error();
        if (!fermata.link) return fail(fermata.perche);
        (void)std::move(builder).abandon(fermata.perche + " at slot " + slot::show(fermata.slot));
        return fail("the safety copy stopped at " + std::to_string(fermata.fatte) + " of " +
                    std::to_string(lista.size()) + " (" + fermata.perche +
                    "). Nothing was written: without a complete copy we do not start.");
    }
    auto finita = std::move(builder).finish();
    if (!finita) return fail(snapshot::to_string(finita.error()));
    copia.snapshot = libreria.solo_se_nuova(std::move(*finita));
    return copia;
}

// Works on a copy, so any doubt returns the original whole: if slot X is confirmed and readable
// but slot Y is not readable, X's update is dropped too.
snapshot::Snapshot con_le_scritte(const snapshot::Libreria& libreria, const snapshot::Snapshot& snapshot) {
    snapshot::Snapshot aggiornata = snapshot;
    for (const auto& [s, scritta] : giornale::scritte_dopo(libreria, snapshot.taken, snapshot.id)) {
        if (!scritta.confermata) continue;
        if (!scritta.confermato_id || !scritta.contatore) return snapshot;
        aggiornata.voci.insert_or_assign(s, snapshot::Voce{*scritta.confermato_id, *scritta.contatore});
        // The lookup goes through the snapshot's entries, so it must follow the insertion; its
        // result is used only to prove the program can be loaded.
        if (!libreria.program(aggiornata, s)) return snapshot;
    }
    return aggiornata;
}

Result<void, std::string> annota_piano(giornale::Giornale& giornale, const snapshot::Libreria& libreria,
                                       const SlotMap& voluti, const std::vector<slot::Slot>& lista) {
    // Every program is stored before the plan is recorded, so a plan never names one whose storing
    // failed. A failure midway leaves the journal without a plan.
    std::map<slot::Slot, oggetti::ObjectId> piano;
    for (const slot::Slot s : lista) {
        const auto voluto = voluti.find(s);
        if (voluto == voluti.end()) return fail(std::string("the plan does not match the model"));
        auto id = libreria.objects().put(voluto->second.bytes(), voluto->second.content_bytes());
        if (!id) return fail(oggetti::to_string(id.error()));
        piano.emplace(s, *id);
    }
    if (auto annotato = giornale.pianifica(piano); !annotato)
        return fail(atomic::to_string(annotato.error()));
    return {};
}

SlotMap da_riprendere(const snapshot::Libreria& libreria, const snapshot::Snapshot& ripristinata) {
    const std::vector<giornale::Ripresa> interrotti = giornale::interrotti(libreria);
    if (interrotti.empty()) return {};
    const giornale::Ripresa& ultima = interrotti.front();
    const auto resto = ultima.da_riprendere();
    if (!resto) return {};
    // A copy taken since may have found a slot saved by someone else after the write's own copy: that
    // save stays, as it does for a slot the user did not change; the write's plan is not put over it
    // unasked.
    const snapshot::Elenco elenco = libreria.snapshots();
    const auto sua = std::find_if(elenco.begin(), elenco.end(), [&](const snapshot::Snapshot& copia) {
        return copia.id == ultima.backup_id;
    });
    const auto salvata_da_altri = [&](slot::Slot s, const oggetti::ObjectId& id) {
        // Without the write's own copy there is nothing to compare with, so no slot is held back.
        if (sua == elenco.end()) return false;
        const auto prima = sua->voci.find(s);
        const auto ora = ripristinata.voci.find(s);
        // Say the write's copy had A and the plan is B. Finding A now means still to write, B
        // means already as planned, and C means another save, which is left alone. A slot absent
        // from either snapshot is not held back.
        return prima != sua->voci.end() && ora != ripristinata.voci.end() &&
               ora->second.id != prima->second.id && ora->second.id != id;
    };
    // Scratch snapshot: `program` loads by snapshot entry, so each planned id is entered here to
    // be read.
    snapshot::Snapshot voluta = ripristinata;
    SlotMap voluti;
    for (const auto& [s, id] : *resto) {
        if (salvata_da_altri(s, id)) continue;
        // Each keeps the save counter of what the slot holds, as an edit here would.
        const auto ora = ripristinata.voci.find(s);
        voluta.voci.insert_or_assign(
            s, snapshot::Voce{id, ora == ripristinata.voci.end() ? 0 : ora->second.contatore});
        auto programma = libreria.program(voluta, s);
        // One unreadable program drops the whole result, so a plan is never brought back in part.
        if (!programma) return {};
        voluti.insert_or_assign(s, std::move(*programma));
    }
    return voluti;
}

void rinuncia(const snapshot::Libreria& libreria, const SlotMap* voluti) {
    const std::vector<giornale::Ripresa> interrotti = giornale::interrotti(libreria);
    if (interrotti.empty()) return;
    const giornale::Ripresa& ultima = interrotti.front();
    const auto resto = ultima.da_riprendere();
    if (!resto) return;
    const auto voluto_come_previsto = [&](slot::Slot s, const oggetti::ObjectId& id) {
        // With no `voluti` no slot matches, so every remaining one is given up.
        if (!voluti) return false;
        const auto voluto = voluti->find(s);
        return voluto != voluti->end() && oggetti::impronta(voluto->second.content_bytes()) == id;
    };
    // If the plan still had X as A and Y as B, and `voluti` holds X as A and Y as C, only Y lands
    // here.
    std::set<slot::Slot> lasciate;
    for (const auto& [s, id] : *resto)
        if (!voluto_come_previsto(s, id)) lasciate.insert(s);
    (void)giornale::rinuncia(ultima.path, lasciate);
}

void chiudi_interrotte(const snapshot::Libreria& libreria) {
    // Goes through every interrupted write, not just the first, and passes no set at all, which
    // closes the write as a whole.
    for (const giornale::Ripresa& interrotta : giornale::interrotti(libreria))
        // One whose plan is lost brought nothing back, and stays reported until a write finishes.
        if (interrotta.da_riprendere()) (void)giornale::rinuncia(interrotta.path, std::nullopt);
}

std::set<slot::Slot> in_dubbio(const snapshot::Libreria& libreria, const snapshot::Snapshot& snapshot) {
    std::set<slot::Slot> dubbi;
    // Same journal range as in `con_le_scritte`, so both judge a snapshot by the same writes.
    for (const auto& [s, scritta] : giornale::scritte_dopo(libreria, snapshot.taken, snapshot.id))
        if (scritta.aperta()) dubbi.insert(s);
    return dubbi;
}

bool nostra(const std::map<slot::Slot, giornale::Scritta>& nostre, slot::Slot s,
            const program::Program& programma) {
    const auto scritta = nostre.find(s);
    return scritta != nostre.end() &&
           scritta->second.nostra(oggetti::impronta(programma.content_bytes()), programma.save_counter());
}

// With nothing left to write the answer is true; a remaining slot missing from `target` makes it
// false.
bool si_riprende(const giornale::Ripresa& ripresa, const SlotMap& cache, const SlotMap& target) {
    const auto resto = ripresa.da_riprendere();
    if (!resto) return false;
    return std::all_of(resto->begin(), resto->end(), [&](const auto& voce) {
        const auto voluto = target.find(voce.first);
        if (voluto == target.end()) return false;
        if (oggetti::impronta(voluto->second.content_bytes()) == voce.second) return true;
        const auto letto = cache.find(voce.first);
        // The wanted program differs from the plan here, so it counts only if it will be written:
        // wanted C over a cached D passes, wanted C over a cached C does not. A slot not in the
        // cache counts as still to write.
        return letto == cache.end() || letto->second.content_bytes() != voluto->second.content_bytes();
    });
}

Result<SlotMap, snapshot::SnapshotError> programmi_di(const snapshot::Libreria& libreria,
                                                      const snapshot::Snapshot& snapshot) {
    SlotMap programmi;
    for (const auto& [s, voce] : snapshot.voci) {
        auto programma = libreria.program(snapshot, s);
        // The first program that fails to load ends the loop, and those already gathered are
        // discarded.
        if (!programma) return fail(std::move(programma).error());
        programmi.insert_or_assign(s, std::move(*programma));
    }
    return programmi;
}

} // namespace tessaril::strumento
