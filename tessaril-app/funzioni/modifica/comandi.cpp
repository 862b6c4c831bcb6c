/*
 * Edits the wanted slot map, the target, one undoable step at a time, and sums up what writing it
 * over the cache map would do. Edits that take programs from the open folder copy them first and
 * let the folder go. Then da_cambiare locks the cache before the target and refuses while a write
 * runs. With both locks held, a new edit finishes its checks, calls registra while the target is
 * unchanged, changes the map and answers the new rows. The history is locked after the maps, and
 * code that holds several of these parts must keep that order to avoid a deadlock.
 */
#include "tessaril-app/funzioni/modifica/comandi.h"

#include "tessaril-core/piano.h"
#include "tessaril-core/tags.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>
#include <variant>

namespace tessaril::comandi {

using stato::Stato;

void to_json(nlohmann::ordered_json& json, const Bilancio& b) {
    json = nlohmann::ordered_json::object();
    json["identici"] = b.identici;
    json["da_scrivere"] = b.da_scrivere;
    json["sostituzioni"] = b.sostituzioni;
    json["solo_metadati"] = b.solo_metadati;
    json["secondi"] = b.secondi;
    json["coperti"] = b.coperti;
    // The keys for undo and redo are present even with nothing to undo or redo; their value is
    // then null. Both branches are spelled as ordered_json because the conditional needs one
    // common type.
    json["undo"] = b.undo ? nlohmann::ordered_json(*b.undo) : nlohmann::ordered_json(nullptr);
    json["rifai"] = b.rifai ? nlohmann::ordered_json(*b.rifai) : nlohmann::ordered_json(nullptr);
}

// Goes through the plan once. An entry without a diff adds nothing to the write totals, and
// sostituzioni and solo_metadati are both subsets of da_scrivere that may overlap: a rename over a
// named program counts in both.
Conteggio conta(const piano::Piano& piano) {
    Conteggio c;
    for (const piano::Voce& voce : piano.voci()) {
        if (std::holds_alternative<piano::Uguale>(voce.stato)) ++c.identici;
        const program::Diff* diff = voce.cambia();
        if (!diff) continue;
        ++c.da_scrivere;
        if (voce.sovrascrive) {
            ++c.sostituzioni;
            // Pushed together with the increment above, so coperti holds exactly as many lines as
            // sostituzioni counts.
            c.coperti.push_back(slot::show(voce.slot) + " " + voce.nome_attuale);
        }
        if (!diff->sound) ++c.solo_metadati;
    }
    c.secondi = piano.secondi_stimati();
    return c;
}

// ---- Editing

namespace {

const std::string NON_LETTO = "that slot has not been read yet";
const std::string NON_NELLA_CARTELLA = "that Program is not in the open folder";
const std::string DEFAULT_NON_SI_INSERISCE = "slot 000 is the Default State: nothing is inserted before it";
const std::string DEFAULT_NON_SI_SPOSTA = "slot 000 is the Default State and does not move";
const std::string& OCCUPATO = stato::IN_SCRITTURA;

// Takes 32 bits so that a value too large for a slot reaches the message as it was given.
std::string fuori(std::uint32_t valore) {
    return slot::to_string(slot::SlotOutOfRange{valore});
}

std::string tre(std::uint16_t slot) {
    return slot::show(slot);
}

// Gives an empty string for a slot the map does not hold; used only to word the descriptions of
// undo steps.
std::string nome_in(const SlotMap& mappa, slot::Slot slot) {
    const auto trovato = mappa.find(slot);
    return trovato == mappa.end() ? std::string() : trovato->second.name();
}

// A slot an insertion may overwrite: nothing is wanted there, or a program without a name.
bool libero(const SlotMap& target, unsigned slot) {
    const auto trovato = target.find(static_cast<slot::Slot>(slot));
    return trovato == target.end() || modello::senza_nome(trovato->second);
}

// The first `n` free slots from `da` up to the end of the memory, fewer when there are not that many.
std::vector<slot::Slot> liberi(const SlotMap& target, unsigned da, std::size_t n) {
    std::vector<slot::Slot> trovati;
    // The counter is wider than a slot number, and a start past LAST yields an empty list, which
    // callers see as too few free slots. The result is ascending, so its last element is the
    // furthest slot an insertion has to reach.
    for (unsigned s = da; s <= slot::LAST && trovati.size() < n; ++s)
        if (libero(target, s)) trovati.push_back(static_cast<slot::Slot>(s));
    return trovati;
}

// Both ends are included; the list is empty when `primo` is greater than `ultimo`.
std::vector<slot::Slot> da_a(unsigned primo, unsigned ultimo) {
    std::vector<slot::Slot> tutti;
    for (unsigned s = primo; s <= ultimo; ++s)
        tutti.push_back(static_cast<slot::Slot>(s));
    return tutti;
}

// Moves `da`'s entry, program and all, to `a`, which holds none; an absent entry leaves `a` empty.
void sposta_voce(SlotMap& mappa, slot::Slot da, slot::Slot a) {
    // Extracting a missing key gives an empty node, so a gap moves along like a program would.
    // Slot `a` must really be vacant: inserting a node under a key already present does not
    // replace the entry, and the program in the node would be lost.
    if (auto nodo = mappa.extract(da)) {
        nodo.key() = a;
        mappa.insert(std::move(nodo));
    }
}

// Both entries leave the map before either goes back, so the new keys cannot collide. If only one
// slot holds a program, the exchange is a plain move and the other slot ends up absent.
void scambia_voci(SlotMap& mappa, slot::Slot x, slot::Slot y) {
    auto nx = mappa.extract(x);
    auto ny = mappa.extract(y);
    if (nx) {
        nx.key() = y;
        mappa.insert(std::move(nx));
    }
    if (ny) {
        ny.key() = x;
        mappa.insert(std::move(ny));
    }
}

// Copies of the open folder's programs under these keys, in order; the folder map is held alone.
Result<std::vector<program::Program>, std::string> dalla_cartella(Stato& stato,
                                                                  const std::vector<std::uint16_t>& chiavi) {
    // The folder lock lasts until this function returns. Callers run it before da_cambiare, so the
    // folder and the two maps are not held together.
    auto cartella = stato.cartella();
    std::vector<program::Program> copie;
    copie.reserve(chiavi.size());
    for (const std::uint16_t chiave : chiavi) {
        const auto trovato = cartella->find(chiave);
        // One missing key refuses the whole batch, before anything in the target has been touched.
        if (trovato == cartella->end()) return fail(NON_NELLA_CARTELLA);
        copie.push_back(trovato->second);
    }
    return copie;
}

// Records the step while the target map is still as it was before the change.
void registra(Stato& stato, const SlotMap& target, std::string descrizione,
              const std::vector<slot::Slot>& slot) {
    // The list must name each slot the coming change can alter, or undo could not restore it. The
    // history lock is released at the end of this statement, while the caller still holds both
    // maps.
    stato.modifiche()->registra(target, std::move(descrizione), slot);
}

// Inserts `nuovi` at `destinazione`: the named programs from there on move along, in order, into the
// first free slots, so nothing named is pushed out. `scarsi` words the refusal when too few slots are
// free, given how many were found.
template <class Scarsi>
Esito inserisci_programmi(Stato& stato, std::uint16_t destinazione, std::vector<program::Program> nuovi,
                          Scarsi scarsi) {
    // Taken before the free slots are counted, so that the count and the change see the same
    // target. `nuovi` must not be empty, since the last free slot found is read below.
    auto mappe = da_cambiare(stato);
    if (!mappe) return fail(std::move(mappe).error());
    auto& [cache, target] = *mappe;
    const auto trovati = liberi(*target, destinazione, nuovi.size());
    if (trovati.size() < nuovi.size()) return fail(scarsi(trovati.size()));

    // The change ends at the last free slot needed; programs after it stay where they are, and the
    // undo step covers only this range.
    const slot::Slot ultimo = trovati.back();
    registra(stato, *target,
             nuovi.size() == 1
                 ? "insert " + nuovi.front().name() + " at " + tre(destinazione)
                 : "insert " + std::to_string(nuovi.size()) + " Programs at " + tre(destinazione),
             da_a(destinazione, ultimo));

    // The named programs are taken out whole and put back under their new slots, never copied.
    std::vector<SlotMap::node_type> spinti;
    // Empties the whole range. Nodes of programs without a name are dropped here, which is what
    // makes room for the new ones.
    for (unsigned s = destinazione; s <= ultimo; ++s)
        if (auto nodo = target->extract(static_cast<slot::Slot>(s));
            nodo && !modello::senza_nome(nodo.mapped()))
            spinti.push_back(std::move(nodo));
    // Example: two new programs at 10, with A in 10, 11 free, B in 12 and 13 free. The range is 10
    // to 13, the new ones take 10 and 11, A goes to 12 and B to 13. The range holds as many free
    // slots as there are new programs, so the count ends exactly at `ultimo`.
    unsigned s = destinazione;
    for (auto& p : nuovi)
        target->insert_or_assign(static_cast<slot::Slot>(s++), std::move(p));
    for (auto& nodo : spinti) {
        nodo.key() = static_cast<slot::Slot>(s++);
        target->insert(std::move(nodo));
    }
    return modello::righe(*cache, *target);
}

// Replaces the wanted program of a slot by `cambia`'s version of it, as one step.
template <class Cambia>
Esito cambia_programma(Stato& stato, std::uint16_t slot, const std::string& verbo, Cambia cambia) {
    if (slot > slot::LAST) return fail(fuori(slot));
    auto mappe = da_cambiare(stato);
    if (!mappe) return fail(std::move(mappe).error());
    auto& [cache, target] = *mappe;
    auto programma = Stato::voglio(*cache, *target, slot);
    if (!programma) return fail(NON_LETTO);
    // Worded before `cambia` runs, so a rename is described by the old name.
    std::string descrizione = verbo + " " + tre(slot) + " " + programma->name();
    // A refused edit returns before registra and before the target is assigned, so it leaves no
    // undo step behind.
    if (auto fatto = cambia(*programma); !fatto) return fail(fatto.error());
    registra(stato, *target, std::move(descrizione), {slot});
    target->insert_or_assign(slot, std::move(*programma));
    return modello::righe(*cache, *target);
}

} // namespace

Result<Mappe, std::string> da_cambiare(Stato& stato) {
    // Braced initialisation runs left to right, which locks the cache before the target. On
    // refusal both locks are released when `mappe` goes out of scope.
    Mappe mappe{stato.cache(), stato.target()};
    if (*stato.occupato()) return fail(OCCUPATO);
    return mappe;
}

Esito metti(Stato& stato, std::uint16_t destinazione, std::uint16_t sorgente) {
    // Slot 000 is accepted here, unlike in an insertion, because placing a program shifts no
    // other.
    if (destinazione > slot::LAST) return fail(fuori(destinazione));
    auto copie = dalla_cartella(stato, {sorgente});
    if (!copie) return fail(copie.error());
    program::Program nuovo = std::move(copie->front());

    auto mappe = da_cambiare(stato);
    if (!mappe) return fail(std::move(mappe).error());
    auto& [cache, target] = *mappe;
    const auto voluto = Stato::voglio(*cache, *target, destinazione);
    // The description needs the name of `nuovo`, so it has to be built before the program is moved
    // into the target.
    registra(stato, *target,
             voluto && !modello::senza_nome(*voluto) ? "replace " + tre(destinazione) + " " + voluto->name()
                                                     : "place " + nuovo.name() + " in " + tre(destinazione),
             {destinazione});
    target->insert_or_assign(destinazione, std::move(nuovo));
    return modello::righe(*cache, *target);
}

Esito metti_molti(Stato& stato, std::uint16_t destinazione, const std::vector<std::uint16_t>& sorgenti) {
    if (sorgenti.empty()) return fail(std::string("nothing to place"));
    const std::size_t n = sorgenti.size();
    // The sum is the first slot after the block, so equality with COUNT is allowed: with 500
    // slots, 3 programs at 497 fill 497 to 499, while 498 is refused. Since `n` is at least 1
    // here, `ultimo` below cannot wrap.
    if (destinazione + n > slot::COUNT)
        return fail(std::to_string(n) + " Programs starting at " + tre(destinazione) +
                    " would run past the end of the memory (" + tre(slot::LAST) + "). Drop them further up.");
    auto copie = dalla_cartella(stato, sorgenti);
    if (!copie) return fail(copie.error());

    auto mappe = da_cambiare(stato);
    if (!mappe) return fail(std::move(mappe).error());
    auto& [cache, target] = *mappe;
    const unsigned ultimo = destinazione + n - 1;
    registra(stato, *target,
             n == 1 ? "replace " + tre(destinazione) + " " + nome_in(*target, destinazione)
                    : "replace " + std::to_string(n) + " Programs from " + tre(destinazione),
             da_a(destinazione, ultimo));
    unsigned s = destinazione;
    for (auto& p : *copie)
        target->insert_or_assign(static_cast<slot::Slot>(s++), std::move(p));
    return modello::righe(*cache, *target);
}

Esito inserisci(Stato& stato, std::uint16_t destinazione, std::uint16_t sorgente) {
    if (destinazione > slot::LAST) return fail(fuori(destinazione));
    if (destinazione == 0) return fail(DEFAULT_NON_SI_INSERISCE);
    auto copie = dalla_cartella(stato, {sorgente});
    if (!copie) return fail(copie.error());
    // The number of free slots found is ignored: with a single program to insert, a refusal means
    // that none was found.
    return inserisci_programmi(stato, destinazione, std::move(*copie), [&](std::size_t) {
        return "there is no free slot between " + tre(destinazione) +
               " and the end of the memory. Inserting here would push the last Program out, so I will not do "
               "it: free a slot first, or replace instead of inserting.";
    });
}

Esito inserisci_molti(Stato& stato, std::uint16_t destinazione, const std::vector<std::uint16_t>& sorgenti) {
    if (sorgenti.empty()) return fail(std::string("nothing to insert"));
    if (destinazione == 0) return fail(DEFAULT_NON_SI_INSERISCE);
    auto copie = dalla_cartella(stato, sorgenti);
    if (!copie) return fail(copie.error());
    // Saved now because the vector is moved into the call, and the refusal is worded after that.
    const std::size_t n = copie->size();
    return inserisci_programmi(stato, destinazione, std::move(*copie), [&](std::size_t trovati) {
        return "there are only " + std::to_string(trovati) + " free slots between " + tre(destinazione) +
               " and the end of the memory, and " + std::to_string(n) +
               " Programs to insert. Inserting here would push Programs out, so I will not do it: free some "
               "slots, or replace instead of inserting.";
    });
}

// Repeats the search an insertion makes, but changes nothing and skips the busy check. The answer
// holds only until the target lock is released, so a later insertion searches again.
Result<std::uint16_t, std::string> quanto_scorre(Stato& stato, std::uint16_t destinazione,
                                                 std::uint16_t quanti) {
    const std::size_t n = quanti == 0 ? 1 : quanti;
    auto target = stato.target();
    const auto trovati = liberi(*target, destinazione, n);
    if (trovati.size() < n) return fail(std::string("not enough free slots after here"));
    // The range up to the last free slot, less the `n` free slots in it. With 10 and 11 named, 12
    // free and one program to insert at 10, that is 12 - 10 + 1 - 1 = 2 programs pushed along.
    return static_cast<std::uint16_t>(trovati.back() - destinazione + 1 - n);
}

Esito sposta(Stato& stato, std::uint16_t da, std::uint16_t a, bool inserisci) {
    if (da == 0 || a == 0) return fail(DEFAULT_NON_SI_SPOSTA);
    if (da > slot::LAST) return fail(fuori(da));
    if (a > slot::LAST) return fail(fuori(a));

    auto mappe = da_cambiare(stato);
    if (!mappe) return fail(std::move(mappe).error());
    auto& [cache, target] = *mappe;
    // Comes before registra, so dropping a program on its own slot adds no step to the history.
    if (da == a) return modello::righe(*cache, *target);
    const auto trovato = target->find(da);
    if (trovato == target->end()) return fail(NON_LETTO);
    const std::string nome = trovato->second.name();

    if (inserisci) {
        // Only the slots between the two ends change, whichever way the program travels, and undo
        // needs both ends.
        registra(stato, *target, "insert " + nome + " at " + tre(a), da_a(std::min(da, a), std::max(da, a)));
        // The programs in between slide one place towards `da`, keeping their order, each into the slot
        // the previous one left.
        auto spostato = target->extract(trovato);
        // Each step fills the slot just vacated, so the loop has to start at `da`. Moving 3 to 6
        // carries 4 to 3, 5 to 4 and 6 to 5; moving 6 to 3 carries 5 to 6, 4 to 5 and 3 to 4.
        // Either way `a` is left vacant for the moved program.
        if (da < a)
            for (unsigned k = da; k < a; ++k)
                sposta_voce(*target, static_cast<slot::Slot>(k + 1), k);
        else
            for (unsigned k = da; k > a; --k)
                sposta_voce(*target, static_cast<slot::Slot>(k - 1), k);
        spostato.key() = a;
        target->insert(std::move(spostato));
    } else {
        // Without insertion the two slots trade contents, so a program standing in `a` ends up in
        // `da` and is not lost.
        registra(stato, *target, "move " + nome + " to " + tre(a), {da, a});
        scambia_voci(*target, da, a);
    }
    return modello::righe(*cache, *target);
}

Esito sposta_molti(Stato& stato, const std::vector<std::uint16_t>& da, std::uint16_t a) {
    // Sorted and without duplicates, so the programs land in slot order however the caller listed
    // them, and a slot given twice counts once. The tests on the front and back below, and
    // set_union, rely on this order.
    std::vector<slot::Slot> elenco(da.begin(), da.end());
    std::sort(elenco.begin(), elenco.end());
    elenco.erase(std::unique(elenco.begin(), elenco.end()), elenco.end());
    const std::size_t n = elenco.size();
    if (n == 0) return fail(std::string("nothing to move"));
    if (a == 0 || elenco.front() == 0) return fail(DEFAULT_NON_SI_SPOSTA);
    if (elenco.back() > slot::LAST)
        return fail(
            fuori(*std::find_if(elenco.begin(), elenco.end(), [](slot::Slot s) { return s > slot::LAST; })));
    if (a + n > slot::COUNT)
        return fail(std::to_string(n) + " Programs starting at " + tre(a) +
                    " would run past the end of the memory (" + tre(slot::LAST) + ").");

    auto mappe = da_cambiare(stato);
    if (!mappe) return fail(std::move(mappe).error());
    auto& [cache, target] = *mappe;
    const auto destinazioni = da_a(a, a + n - 1);
    // The exchanges touch only the slots the programs start from and the ones they go to. Moving 2
    // and 3 to 3 records 2, 3 and 4.
    std::vector<slot::Slot> toccati;
    std::set_union(elenco.begin(), elenco.end(), destinazioni.begin(), destinazioni.end(),
                   std::back_inserter(toccati));
    registra(stato, *target,
             n == 1 ? "move " + nome_in(*target, elenco.front()) + " to " + tre(a)
                    : "move " + std::to_string(n) + " Programs to " + tre(a),
             toccati);

    // Where each listed program stands now, and which not yet placed program stands in a slot: an
    // exchange may carry a listed program into the slot the previous one left.
    std::vector<slot::Slot> posizione = elenco;
    std::map<slot::Slot, std::size_t> chi;
    for (std::size_t i = 0; i < n; ++i)
        chi.emplace(elenco[i], i);
    // Moving 2 and 3 to 3, with A, B, C in 2, 3, 4: the first exchange puts A in 3 and B in 2, and
    // B's position is updated to 2. The second exchanges 2 and 4, which leaves C, A, B.
    // Destinations are distinct, so a placed program is not disturbed again.
    for (std::size_t i = 0; i < n; ++i) {
        const slot::Slot qui = posizione[i];
        const slot::Slot meta = destinazioni[i];
        // This program is about to be settled, so `chi` must stop listing it. That also frees the
        // key `qui` for a listed program the exchange may push there.
        chi.erase(qui);
        if (qui == meta) continue;
        scambia_voci(*target, qui, meta);
        // Without this update, the later turn of the pushed program would start from its old slot
        // and move the wrong one.
        if (auto spinto = chi.find(meta); spinto != chi.end()) {
            posizione[spinto->second] = qui;
            chi.emplace(qui, spinto->second);
            chi.erase(spinto);
        }
    }
    return modello::righe(*cache, *target);
}

Esito rinomina(Stato& stato, std::uint16_t slot, const std::string& nome) {
    return cambia_programma(stato, slot, "rename", [&](program::Program& p) -> Result<void, std::string> {
        // The name goes through testo::taglia before set_name judges it; a refusal becomes the
        // sentence for the user and the slot keeps its old name.
        if (auto posto = p.set_name(testo::taglia(nome)); !posto)
            return fail(program::to_string(program::InvalidName{posto.error()}));
        return {};
    });
}

Esito imposta_tag(Stato& stato, std::uint16_t slot, std::uint8_t bit, bool acceso) {
    // Checked before any lock is taken; the valid bits are 0 to 63.
    if (bit >= 64) return fail("bit " + std::to_string(bit) + " is outside the 64-bit field");
    return cambia_programma(stato, slot, "tag", [&](program::Program& p) -> Result<void, std::string> {
        tags::Tags insieme = p.tags();
        tags::set(insieme, bit, acceso);
        p.set_tags(insieme);
        return {};
    });
}

// Puts the cache contents back in the target, for one slot or for the whole map. This is itself a
// recorded step, so a discard can be undone.
Esito scarta(Stato& stato, std::optional<std::uint16_t> slot) {
    if (slot && *slot > slot::LAST) return fail(fuori(*slot));
    auto mappe = da_cambiare(stato);
    if (!mappe) return fail(std::move(mappe).error());
    auto& [cache, target] = *mappe;
    if (slot) {
        registra(stato, *target, "discard changes to " + tre(*slot) + " " + nome_in(*cache, *slot), {*slot});
        // If the cache holds nothing for this slot, discarding means removing the wanted entry as
        // well.
        if (auto letto = cache->find(*slot); letto != cache->end())
            target->insert_or_assign(*slot, letto->second);
        else
            target->erase(*slot);
    } else {
        // Every slot the replacement touches, including those only the cache map holds, so that Undo
        // gives back exactly the map it replaces.
        std::vector<slot::Slot> toccati;
        // With 1 and 2 in the target and 2 and 3 in the cache, the step covers 1, 2 and 3: undo
        // then brings 1 back and takes 3 away again.
        for (const auto& voce : *target)
            toccati.push_back(voce.first);
        for (const auto& voce : *cache)
            toccati.push_back(voce.first);
        std::sort(toccati.begin(), toccati.end());
        toccati.erase(std::unique(toccati.begin(), toccati.end()), toccati.end());
        registra(stato, *target, "discard all my changes", toccati);
        *target = *cache;
    }
    return modello::righe(*cache, *target);
}

Esito annulla(Stato& stato) {
    auto mappe = da_cambiare(stato);
    if (!mappe) return fail(std::move(mappe).error());
    auto& [cache, target] = *mappe;
    // The history writes the earlier contents straight into the target, so the same two locks and
    // busy check apply as for a new edit. False means that there was no step to take back.
    if (!stato.modifiche()->annulla(*target)) return fail(std::string("nothing to undo"));
    return modello::righe(*cache, *target);
}

Esito rifai(Stato& stato) {
    auto mappe = da_cambiare(stato);
    if (!mappe) return fail(std::move(mappe).error());
    auto& [cache, target] = *mappe;
    // Works like annulla, in the other direction along the same history.
    if (!stato.modifiche()->rifai(*target)) return fail(std::string("nothing to redo"));
    return modello::righe(*cache, *target);
}

// Holds both locks while the rows are built, so they describe a single moment. It does not ask for
// the busy flag, so the list stays available during a write.
modello::Righe elenco(Stato& stato) {
    auto cache = stato.cache();
    auto target = stato.target();
    return modello::righe(*cache, *target);
}

Result<Bilancio, std::string> bilancio(Stato& stato) {
    auto cache = stato.cache();
    // With an empty cache there is nothing to compare the target with, so no plan is attempted.
    if (cache->empty()) return fail(std::string("read the instrument first"));
    auto dubbi = stato.dubbi();
    auto target = stato.target();
    Bilancio b;
    {
        // The inner scope gives the history back before the plan is computed, while the maps stay
        // locked so that the plan and the counts come from the same contents.
        auto modifiche = stato.modifiche();
        b.undo = modifiche->prossimo_annulla();
        b.rifai = modifiche->prossimo_rifai();
    }
    auto pianificato = piano::Piano::nuovo(*cache, *target, *dubbi);
    // The plan reports its failure as a slot error, which is turned into the user's sentence here;
    // the partly filled balance is dropped.
    if (!pianificato) return fail(slot::to_string(pianificato.error()));
    Conteggio c = conta(*pianificato);
    b.identici = c.identici;
    b.da_scrivere = c.da_scrivere;
    b.sostituzioni = c.sostituzioni;
    b.solo_metadati = c.solo_metadati;
    b.secondi = c.secondi;
    b.coperti = std::move(c.coperti);
    return b;
}

} // namespace tessaril::comandi
