/*
 * Takes a backup of the current unit, lists its backups, compares one with what is known of the
 * unit, and loads one into the target map. Every operation starts from the unit's snapshot library
 * and hands failures back as text. The shared state is the cache of programs read, the target the
 * user wants, and the set of slots in doubt: taking a backup can update the cache and settle
 * doubts, listing and comparing change none of them, and loading replaces the target. The JSON
 * converters at the top shape the results for output.
 */
#include "tessaril-app/funzioni/scrittura/copie.h"

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/strumento/fotografia.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-core/piano.h"
#include "tessaril-library/giornale.h"
#include "tessaril-library/oggetti.h"
#include "tessaril-library/snapshot.h"

#include <map>
#include <set>
#include <utility>

namespace tessaril::copie {

using stato::Stato;

namespace {

const std::string NESSUNA_COPIA = "no backup with that name";

std::optional<snapshot::Snapshot> trova_copia(const snapshot::Libreria& libreria, const std::string& id) {
    for (const snapshot::Snapshot& s : libreria.snapshots())
        if (s.id == id) return s;
    return std::nullopt;
}

// Backup `id` of the current unit with the programs of all its slots.
Result<std::pair<snapshot::Snapshot, SlotMap>, std::string> con_programmi(Stato& stato,
                                                                          const std::string& id) {
    // Three steps can fail here, each with its own text: opening the library, finding the id, and
    // reading the programs. Callers do this before touching any state, so an error leaves cache
    // and target as they were.
    auto libreria = luoghi::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    auto copia = trova_copia(*libreria, id);
    if (!copia) return fail(NESSUNA_COPIA);
    auto programmi = strumento::programmi_di(*libreria, *copia);
    if (!programmi) return fail(snapshot::to_string(programmi.error()));
    return std::pair(std::move(*copia), std::move(*programmi));
}

// The fields every listing of a backup fills the same way.
VoceBackup voce_di(const snapshot::Snapshot& s) {
    VoceBackup voce;
    voce.id = s.id;
    voce.quando = s.leggibile();
    voce.posizioni = s.voci.size();
    voce.verificate = s.verified_now;
    if (s.inherited_from) voce.ereditata_da = s.inherited_from->first;
    return voce;
}

// Joins the parts that differ in a fixed order, with a middle dot (UTF-8 bytes C2 B7) only between
// words: sound and tags differing gives "sound · tags", and no difference gives an empty string.
std::string cosa_cambia(const program::Diff& diff) {
    std::string cosa;
    const auto aggiungi = [&](bool cambia, const char* parola) {
        if (!cambia) return;
        if (!cosa.empty()) cosa += " \xC2\xB7 ";
        cosa += parola;
    };
    aggiungi(diff.sound, "sound");
    aggiungi(diff.name, "name");
    aggiungi(diff.tags, "tags");
    return cosa;
}

// Each slot in doubt that the copy found holding what the cache has, or this program's own save (as
// `nostre` tells), is known again: the cache takes it in, the target keeps what the user wants. Any other
// program there was saved by someone else, and the next write asks about it.
void conosci_i_dubbi(Stato& stato, const std::map<slot::Slot, giornale::Scritta>& nostre,
                     const SlotMap& letti) {
    auto cache = stato.cache();
    auto dubbi = stato.dubbi();
    for (auto s = dubbi->begin(); s != dubbi->end();) {
        const auto letto = letti.find(*s);
        const auto prima = cache->find(*s);
        // A slot absent from the copy stays in doubt. One absent from the cache can still be
        // settled, but only through `nostre`.
        const bool noto =
            letto != letti.end() &&
            ((prima != cache->end() && prima->second.content_bytes() == letto->second.content_bytes()) ||
             strumento::nostra(nostre, *s, letto->second));
        if (!noto) {
            ++s;
            continue;
        }
        cache->insert_or_assign(*s, letto->second);
        // erase returns the iterator after the removed slot, so this branch must not advance it
        // again; the other branch does so itself.
        s = dubbi->erase(s);
    }
}

} // namespace

void to_json(nlohmann::ordered_json& json, const VoceBackup& v) {
    json = nlohmann::ordered_json::object();
    json["id"] = v.id;
    json["quando"] = v.quando;
    json["posizioni"] = v.posizioni;
    json["diversi"] = v.diversi;
    // Null means there is no older backup to compare with, which differs from 0, meaning one
    // exists and no shared slot changed.
    json["dalla_precedente"] = v.dalla_precedente ? nlohmann::ordered_json(*v.dalla_precedente) : nullptr;
    json["quali"] = v.quali;
    json["strumento_noto"] = v.strumento_noto;
    json["verificate"] = v.verificate;
    json["ereditata_da"] = v.ereditata_da ? nlohmann::ordered_json(*v.ereditata_da) : nullptr;
}

void to_json(nlohmann::ordered_json& json, const RigaCopia& r) {
    json = nlohmann::ordered_json::object();
    json["slot"] = r.slot;
    json["prima"] = r.prima;
    json["dopo"] = r.dopo;
    json["cosa"] = r.cosa;
}

void to_json(nlohmann::ordered_json& json, const DettaglioCopia& d) {
    json = nlohmann::ordered_json::object();
    json["quando"] = d.quando;
    json["righe"] = d.righe;
    json["contro_strumento"] = d.contro_strumento;
}

Result<VoceBackup, std::string> copia_adesso(eventi::Eventi& eventi, Stato& stato) {
    auto libreria = luoghi::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    // Asked before the copy becomes the newest snapshot: what the writes made on the one before sent.
    std::map<slot::Slot, giornale::Scritta> nostre;
    // With no earlier snapshot `nostre` stays empty, and a doubt can then be settled only by a
    // match with the cache.
    if (const snapshot::Elenco elenco = libreria->snapshots(); !elenco.empty())
        nostre = giornale::scritte_dopo(*libreria, elenco.front().taken, elenco.front().id);
    auto copia = strumento::fotografia_di(eventi, stato, *libreria, std::nullopt, std::nullopt);
    if (!copia) return fail(std::move(copia).error());
    // Reached only once the copy has succeeded; a failed one leaves the doubts and the cache
    // alone.
    conosci_i_dubbi(stato, nostre, copia->letti);
    VoceBackup voce = voce_di(copia->snapshot);
    // The unit has just been read, so its content is known. The comparison with the previous
    // backup is left unset here; `copie` works it out.
    voce.strumento_noto = true;
    return voce;
}

Result<std::vector<VoceBackup>, std::string> copie(Stato& stato) {
    auto libreria = luoghi::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    // Fingerprints are computed once per cached slot, so every backup below is compared by object
    // id without loading its programs.
    std::map<slot::Slot, oggetti::ObjectId> strumento;
    {
        auto cache = stato.cache();
        for (const auto& [s, programma] : *cache)
            strumento.emplace(s, oggetti::impronta(programma.content_bytes()));
    }
    const snapshot::Elenco elenco = libreria->snapshots();
    std::vector<VoceBackup> voci;
    voci.reserve(elenco.size());
    for (std::size_t i = 0; i < elenco.size(); ++i) {
        const snapshot::Snapshot& copia = elenco[i];
        VoceBackup voce = voce_di(copia);
        // With an empty cache `diversi` stays at its starting value, and this flag tells the
        // reader that the count means nothing. Slots missing from the cache are likewise left out
        // of the count.
        voce.strumento_noto = !strumento.empty();
        for (const auto& [s, v] : copia.voci)
            if (const auto letto = strumento.find(s); letto != strumento.end() && letto->second != v.id)
                ++voce.diversi;
        // The list runs from newest to oldest, so the next index holds the previous backup, and
        // the last entry has none.
        if (i + 1 < elenco.size()) {
            const snapshot::Snapshot& prima = elenco[i + 1];
            std::size_t diverse = 0;
            for (const auto& [s, v] : copia.voci) {
                const auto vecchia = prima.voci.find(s);
                // Only slots present in both backups count. If the older holds slots 1 and 2, and
                // the newer holds 1 unchanged, 2 altered and 3 added, the result is 1.
                if (vecchia == prima.voci.end() || vecchia->second.id == v.id) continue;
                // The cap limits the slots named, not the count: with a cap of 3, five changed
                // slots would give three names and a total of 5.
                if (++diverse <= QUALI_AL_PIU) voce.quali.push_back(s);
            }
            voce.dalla_precedente = diverse;
        }
        voci.push_back(std::move(voce));
    }
    return voci;
}

Result<DettaglioCopia, std::string> copia_dettaglio(Stato& stato, const std::string& id) {
    auto trovata = con_programmi(stato, id);
    if (!trovata) return fail(std::move(trovata).error());
    const snapshot::Snapshot& copia = trovata->first;
    SlotMap& voluti = trovata->second;

    DettaglioCopia dettaglio;
    dettaglio.quando = copia.leggibile();
    SlotMap presenti = *stato.cache();
    // Must be noted before the fallback below fills `presenti` from the target, or the result
    // would claim a comparison with the instrument that never took place.
    dettaglio.contro_strumento = !presenti.empty();
    if (presenti.empty()) presenti = *stato.target();
    // The plan goes from what is present to what the backup holds, so its writes are the slots
    // that restoring would change, and each becomes a row with the old and new name.
    auto piano = piano::Piano::nuovo(presenti, voluti);
    if (!piano) return fail(slot::to_string(piano.error()));
    for (const piano::Voce& v : piano->da_scrivere())
        dettaglio.righe.push_back(RigaCopia{v.slot, v.nome_attuale, v.nome_nuovo, cosa_cambia(*v.cambia())});
    return dettaglio;
}

// Changes only the target, replacing it whole: slots the backup lacks disappear from it. The cache
// is just read, to build the returned rows.
Result<modello::Righe, std::string> carica_copia(Stato& stato, const std::string& id) {
    auto trovata = con_programmi(stato, id);
    if (!trovata) return fail(std::move(trovata).error());
    const snapshot::Snapshot& copia = trovata->first;
    SlotMap& voluti = trovata->second;

    auto mappe = comandi::da_cambiare(stato);
    if (!mappe) return fail(std::move(mappe).error());
    // These are references into `mappe`, which has to stay alive until the rows are built.
    auto& [cache, target] = *mappe;
    {
        // The slots the backup fills and those it empties alike, so Undo gives every one of them back.
        std::set<slot::Slot> toccati;
        // Collects the union of both key sets: a target with slots 1 and 2 and a backup with 2 and
        // 3 record 1, 2 and 3. The set drops duplicates and keeps the slots sorted.
        for (const auto& voce : *target)
            toccati.insert(voce.first);
        for (const auto& voce : voluti)
            toccati.insert(voce.first);
        // Has to run before the assignment below, while `target` still holds the old programs that
        // Undo needs.
        stato.modifiche()->registra(*target, "load backup " + copia.leggibile(),
                                    std::vector<slot::Slot>(toccati.begin(), toccati.end()));
    }
    *target = std::move(voluti);
    return modello::righe(*cache, *target);
}

} // namespace tessaril::copie
