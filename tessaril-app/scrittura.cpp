/*
 * Keeps a library of program backups on disk and writes the wanted programs to the instrument.
 * Stato carries the shared data: the cache holds what was last read, the target what the user
 * wants, and a Piano built from the two gives the slots to write. A write first takes a safety
 * copy, looks for changes made elsewhere, plans again on the fresh reads, then journals, sends and
 * verifies slot by slot. The listing and loading of backups work on the same snapshots, and
 * loading changes only the target. The last functions bring an older library to its present place
 * and form.
 */
#include "tessaril-app/scrittura.h"

#include "tessaril-app/comandi.h"
#include "tessaril-app/unita.h"
#include "tessaril-core/utf8.h"
#include "tessaril-device/device.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/giornale.h"
#include "tessaril-library/liste.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/oggetti.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>
#include <utility>
#include <variant>

namespace tessaril::scrittura {

namespace fs = std::filesystem;

// ---- Where the library is

namespace {

// An environment variable that is set and is valid text.
std::optional<std::string> variabile(const char* nome) {
    const char* valore = std::getenv(nome);
    if (valore == nullptr || !testo::utf8_valido(valore)) return std::nullopt;
    return std::string(valore);
}

} // namespace

// When neither variable is usable the result is relative, so the library paths built on it follow
// the working directory.
fs::path casa() {
    if (auto home = variabile("HOME")) return std::move(*home);
    if (auto profilo = variabile("USERPROFILE")) return std::move(*profilo);
    return ".";
}

fs::path libreria_predefinita() {
    // A relative or empty XDG_DATA_HOME is not to be used, as for every XDG base folder.
    const auto xdg = variabile("XDG_DATA_HOME");
    // With XDG_DATA_HOME=/data the library goes under /data; with a relative value such as "data",
    // or none, it goes under .local/share in casa().
    const fs::path dati = xdg && fs::path(*xdg).is_absolute() ? fs::path(*xdg) : casa() / ".local" / "share";
    return dati / "Kelv" / "Tessaril Librarian";
}

// The source folder for migra_libreria(), which moves it to libreria_predefinita().
fs::path libreria_vecchia() {
    return casa() / "Music" / "Tessaril";
}

Result<snapshot::Libreria, std::string> libreria(comandi::Stato& stato) {
    // Copied out in one statement, so the handle on the serial is gone before unita::radice() uses
    // the same state.
    std::string serie = *stato.serie();
    if (serie.empty()) return fail(std::string("read the instrument first, so we know which unit this is"));
    fs::path radice = unita::radice(stato);
    auto cartella = unita::cartella_per(radice, serie);
    if (!cartella) return fail(std::move(cartella).error());
    return snapshot::Libreria(std::move(radice), std::move(*cartella));
}

// ---- The link to the instrument

namespace {

const std::string NESSUNO_APERTO = "no instrument open";

// Whether the open link reaches one of the boards of `libreria`'s unit: a copy or a write must never
// mix one instrument with another's library and programs.
Result<void, std::string> della_libreria(const device::Device& link, const snapshot::Libreria& libreria) {
    // A link without a serial becomes the empty string and is always refused below, since nothing
    // ties it to a unit.
    const std::string serie = link.found().serie.value_or("");
    if (!serie.empty()) {
        // The comparison is between unit folders, not serials: two serials that cartella_per()
        // maps to the same folder are both accepted. A failed lookup counts as a different
        // instrument.
        auto cartella = unita::cartella_per(libreria.root(), serie);
        if (cartella && *cartella == libreria.unit()) return {};
    }
    return fail("this is a different Tessaril (" + (serie.empty() ? std::string("no USB serial") : serie) +
                "), not the one these programs belong to (" + libreria.unit() +
                "). Nothing was written: read it first, so we know which unit this is.");
}

// Opens the link when needed and takes it, once it is known to reach `libreria`'s unit.
Result<comandi::Presa<std::optional<device::Device>>, std::string>
collega(comandi::Stato& stato, const snapshot::Libreria& libreria) {
    if (auto aperto = comandi::apri_se_serve(stato, false); !aperto) return fail(aperto.error());
    // The handle is taken after the opening step, so the link is tested again here. The unit check
    // runs on this same handle, which is then returned: what the caller uses is exactly what was
    // checked.
    auto link = stato.device();
    if (!*link) return fail(NESSUNO_APERTO);
    if (auto suo = della_libreria(**link, libreria); !suo) return fail(suo.error());
    return link;
}

} // namespace

// ---- Safety copies

namespace {

std::vector<slot::Slot> tutti_gli_slot() {
    std::vector<slot::Slot> tutti(slot::COUNT);
    // Counting in size_t and casting each value lets the loop reach COUNT even if Slot itself
    // cannot hold that number.
    for (std::size_t s = 0; s < slot::COUNT; ++s)
        tutti[s] = static_cast<slot::Slot>(s);
    return tutti;
}

// A length above 65535 would wrap; the callers pass lengths of slot lists, for the 16-bit totals
// of the progress events.
std::uint16_t quanti(std::size_t n) {
    return static_cast<std::uint16_t>(n);
}

} // namespace

// Reads the slots in `da_leggere`, or all of them when it is nullopt, and builds a snapshot from
// them; `fonte` is the earlier snapshot handed to the builder beside that list. The programs read
// are returned too, so the caller can plan on them without asking the instrument again. An empty
// list is not the same as nullopt: it reads nothing.
Result<Copia, std::string> fotografia_di(comandi::Eventi& eventi, comandi::Stato& stato,
                                         const snapshot::Libreria& libreria,
                                         const std::optional<snapshot::Snapshot>& fonte,
                                         const std::optional<std::vector<slot::Slot>>& da_leggere) {
    auto link = collega(stato, libreria);
    if (!link) return fail(std::move(link).error());
    // The three stars go through the Result, the handle and the optional. `link` must stay alive
    // as long as `strumento` is used.
    device::Device& strumento = ***link;

    const std::vector<slot::Slot> lista = da_leggere ? *da_leggere : tutti_gli_slot();
    const std::uint16_t totale = quanti(lista.size());
    auto builder = snapshot::SnapshotBuilder::da(libreria, program::FORMAT_SIZE, lista, fonte);
    Copia copia;
    std::uint16_t fatte = 0;
    for (const slot::Slot s : lista) {
        auto letto = strumento.read_program(s, program::FORMAT_SIZE);
        if (!letto) {
            // One unreadable slot ends the whole copy. If the fourth of 20 reads fails, `fatte` is
            // still 3 and the message says 3 of 20.
            const std::string perche = device::to_string(letto.error());
            (void)std::move(builder).abandon(perche + " at slot " + slot::show(s));
            return fail("the safety copy stopped at " + std::to_string(fatte) + " of " +
                        std::to_string(totale) + " (" + perche +
                        "). Nothing was written: without a complete copy we do not start.");
        }
        // The builder must get the program before the next line moves it into `letti`.
        if (auto messo = builder.add(s, *letto); !messo) return fail(snapshot::to_string(messo.error()));
        copia.letti.insert_or_assign(s, std::move(*letto));
        ++fatte;
        // Progress goes out every eight slots and at the end: 20 slots give events at 8, 16 and
        // 20. An empty list sends none.
        if (fatte == totale || fatte % 8 == 0)
            comandi::manda(eventi, comandi::Avanzamento{fatte, totale, "backup"});
    }
    auto finita = std::move(builder).finish();
    if (!finita) return fail(snapshot::to_string(finita.error()));
    // Callers must take the backup's id from this result, not from the snapshot just finished.
    copia.snapshot = libreria.solo_se_nuova(std::move(*finita));
    return copia;
}

// All or nothing: the first program that cannot be loaded fails the call, so a backup is never
// shown or loaded with slots silently left out.
Result<SlotMap, snapshot::SnapshotError> programmi_di(const snapshot::Libreria& libreria,
                                                      const snapshot::Snapshot& snapshot) {
    SlotMap programmi;
    for (const auto& [s, voce] : snapshot.voci) {
        auto programma = libreria.program(snapshot, s);
        if (!programma) return fail(std::move(programma).error());
        programmi.insert_or_assign(s, std::move(*programma));
    }
    return programmi;
}

// ---- Backups

namespace {

const std::string NESSUNA_COPIA = "no backup with that name";
// Limits only how many slots are named, in `quali` and in scostamento(); the counts beside them
// stay complete.
constexpr std::size_t QUALI_AL_PIU = 12;

std::optional<snapshot::Snapshot> trova_copia(const snapshot::Libreria& libreria, const std::string& id) {
    for (snapshot::Snapshot& s : libreria.snapshots())
        if (s.id == id) return std::move(s);
    return std::nullopt;
}

// The fields every listing of a backup fills the same way.
VoceBackup voce_di(const snapshot::Snapshot& s) {
    // `diversi`, `dalla_precedente`, `quali` and `strumento_noto` are left alone here, because
    // they depend on the cache or on the neighbouring backup, which only the callers have.
    VoceBackup voce;
    voce.id = s.id;
    voce.quando = s.leggibile();
    voce.posizioni = s.voci.size();
    voce.verificate = s.verified_now;
    if (s.inherited_from) voce.ereditata_da = s.inherited_from->first;
    return voce;
}

// The separator goes in only when something is already there, so a change of sound and tags gives
// "sound · tags" and no change gives an empty text.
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

} // namespace

void to_json(nlohmann::ordered_json& json, const VoceBackup& v) {
    json = nlohmann::ordered_json::object();
    json["id"] = v.id;
    json["quando"] = v.quando;
    json["posizioni"] = v.posizioni;
    json["diversi"] = v.diversi;
    // Null means there is no earlier backup to compare with, whereas 0 means there is one and
    // nothing differs from it.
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
    // The rows are converted by the RigaCopia overload above, found through its namespace.
    json["righe"] = d.righe;
    json["contro_strumento"] = d.contro_strumento;
}

Result<VoceBackup, std::string> copia_adesso(comandi::Eventi& eventi, comandi::Stato& stato) {
    auto libreria = scrittura::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    // No source and no list: a backup asked for by hand reads every slot.
    auto copia = fotografia_di(eventi, stato, *libreria, std::nullopt, std::nullopt);
    if (!copia) return fail(std::move(copia).error());
    VoceBackup voce = voce_di(copia->snapshot);
    // The instrument has just been read in full, so it is known here whatever the cache holds.
    voce.strumento_noto = true;
    return voce;
}

Result<std::vector<VoceBackup>, std::string> copie(comandi::Stato& stato) {
    auto libreria = scrittura::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    std::map<slot::Slot, oggetti::ObjectId> strumento;
    {
        // The braces end this hold on the cache once the fingerprints are made, before the
        // snapshots are listed.
        auto cache = stato.cache();
        for (const auto& [s, programma] : *cache)
            strumento.emplace(s, oggetti::impronta(programma.content_bytes()));
    }
    const std::vector<snapshot::Snapshot> elenco = libreria->snapshots();
    std::vector<VoceBackup> voci;
    voci.reserve(elenco.size());
    for (std::size_t i = 0; i < elenco.size(); ++i) {
        const snapshot::Snapshot& copia = elenco[i];
        VoceBackup voce = voce_di(copia);
        voce.strumento_noto = !strumento.empty();
        // Only slots present on both sides are compared. If slots 1, 2 and 3 are in the backup,
        // the cache has 1 and 2, and only 2 has another fingerprint, `diversi` grows by 1.
        for (const auto& [s, v] : copia.voci)
            if (const auto letto = strumento.find(s); letto != strumento.end() && letto->second != v.id)
                ++voce.diversi;
        // The next element is the one treated as the previous backup, so this depends on the list
        // running from newest to oldest. The last one has no neighbour and keeps
        // `dalla_precedente` unset.
        if (i + 1 < elenco.size()) {
            const snapshot::Snapshot& prima = elenco[i + 1];
            std::size_t diverse = 0;
            for (const auto& [s, v] : copia.voci) {
                const auto vecchia = prima.voci.find(s);
                // A slot the older backup does not have is not counted as a change.
                if (vecchia == prima.voci.end() || vecchia->second.id == v.id) continue;
                // The count goes on past the limit: with 15 changed slots, `dalla_precedente`
                // becomes 15 while `quali` holds the first 12.
                if (++diverse <= QUALI_AL_PIU) voce.quali.push_back(s);
            }
            voce.dalla_precedente = diverse;
        }
        voci.push_back(std::move(voce));
    }
    return voci;
}

// Shows what loading and writing this backup would change, without touching the target or the
// instrument.
Result<DettaglioCopia, std::string> copia_dettaglio(comandi::Stato& stato, const std::string& id) {
    auto libreria = scrittura::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    const auto copia = trova_copia(*libreria, id);
    if (!copia) return fail(NESSUNA_COPIA);
    auto voluti = programmi_di(*libreria, *copia);
    if (!voluti) return fail(snapshot::to_string(voluti.error()));

    DettaglioCopia dettaglio;
    dettaglio.quando = copia->leggibile();
    // A copy, because with nothing read yet it is replaced by the target. `contro_strumento` is
    // set before that replacement, so it tells which of the two the rows were compared with.
    SlotMap presenti = *stato.cache();
    dettaglio.contro_strumento = !presenti.empty();
    if (presenti.empty()) presenti = *stato.target();
    auto piano = piano::Piano::nuovo(presenti, *voluti);
    if (!piano) return fail(slot::to_string(piano.error()));
    // cambia() is dereferenced untested, so each entry of da_scrivere() must carry a diff; conta()
    // uses the same pointer to decide what counts as a write.
    for (const piano::Voce& v : piano->da_scrivere())
        dettaglio.righe.push_back(RigaCopia{v.slot, v.nome_attuale, v.nome_nuovo, cosa_cambia(*v.cambia())});
    return dettaglio;
}

Result<modello::Righe, std::string> carica_copia(comandi::Stato& stato, const std::string& id) {
    // A write works on its own copy of the target and empties the undo history when it succeeds,
    // so a backup loaded meanwhile would lose its undo step.
    if (auto libero = comandi::non_occupato(stato); !libero) return fail(std::move(libero).error());
    auto libreria = scrittura::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    const auto copia = trova_copia(*libreria, id);
    if (!copia) return fail(NESSUNA_COPIA);
    auto voluti = programmi_di(*libreria, *copia);
    if (!voluti) return fail(snapshot::to_string(voluti.error()));

    // Both handles are held to the end so that the rows match the model just stored. The cache is
    // taken before the target, as in prepara_sync() and sincronizza_davvero(); taking them in
    // opposite orders could leave two threads waiting on each other.
    auto cache = stato.cache();
    auto target = stato.target();
    {
        // The slots the backup fills and those it empties alike, so Undo gives every one of them back.
        std::set<slot::Slot> toccati;
        // With slots 1 and 2 in the target and 2 and 3 in the backup, the set becomes 1, 2, 3: no
        // duplicates, and in order.
        for (const auto& voce : *target)
            toccati.insert(voce.first);
        for (const auto& voce : *voluti)
            toccati.insert(voce.first);
        // Must come before the target is replaced below, since it needs the old programs. The
        // replacement is total: a slot missing from the backup is also missing from the target
        // afterwards.
        stato.modifiche()->registra(*target, "load backup " + copia->leggibile(),
                                    std::vector<slot::Slot>(toccati.begin(), toccati.end()));
    }
    *target = std::move(*voluti);
    return modello::righe(*cache, *target);
}

// ---- The write

namespace {

// The slots a plan writes, in ascending order.
std::vector<slot::Slot> da_scrivere(const piano::Piano& piano) {
    std::vector<slot::Slot> elenco;
    for (const piano::Voce& v : piano.da_scrivere())
        elenco.push_back(v.slot);
    return elenco;
}

// The one error text the page reads: how many slots changed on the instrument, and the first twelve.
std::string scostamento(const std::vector<slot::Slot>& cambiate) {
    // Three fields parted by bars: the marker, the full count, the slot names joined by commas.
    // With 15 changed slots the second field says 15 and the third names 12.
    std::string testo = "SCOSTAMENTO|" + std::to_string(cambiate.size()) + "|";
    for (std::size_t i = 0; i < cambiate.size() && i < QUALI_AL_PIU; ++i)
        testo += (i == 0 ? "" : ", ") + slot::show(cambiate[i]);
    return testo;
}

// `scritte` leaves out the slots found already identical, so it can be lower than the number of
// slots passed before the stop.
std::string fermata(const std::string& perche, slot::Slot dove, std::size_t scritte,
                    const std::string& backup) {
    return perche + "\n\nI stopped at slot " + slot::show(dove) + ": " + std::to_string(scritte) +
           " written and read back. Everything that was there before is in the backup " + backup + ".";
}

// A safety copy may read only the slots the write will change when nothing else changed since the
// previous snapshot: every program read last still has the save counter recorded there.
bool basta_incrementale(const SlotMap& letti, const std::optional<snapshot::Snapshot>& precedente) {
    // Equal sizes, together with finding every slot of `letti` in the snapshot, prove that both
    // hold the same slots. One counter that moved, say from 41 to 42, is enough to require a full
    // copy.
    if (!precedente || precedente->voci.size() != letti.size()) return false;
    return std::all_of(letti.begin(), letti.end(), [&](const auto& voce) {
        const auto registrata = precedente->voci.find(voce.first);
        return registrata != precedente->voci.end() &&
               registrata->second.contatore == voce.second.save_counter();
    });
}

// The slots the copy found saved since `precedente` by something other than this program's journaled
// writes, ascending.
std::vector<slot::Slot> cambiate_da_altri(const snapshot::Libreria& libreria,
                                          const snapshot::Snapshot& precedente,
                                          const snapshot::Snapshot& copia) {
    // Starts from the moment `precedente` was taken, because writes before it are already in its
    // counters.
    const std::map<slot::Slot, giornale::Scritta> nostre = giornale::scritte_dopo(libreria, precedente.taken);
    std::vector<slot::Slot> cambiate;
    for (const auto& [s, voce] : copia.voci) {
        const auto prima = precedente.voci.find(s);
        // An unchanged counter means no save since then, and a slot new to the copy has nothing to
        // be compared with.
        if (prima == precedente.voci.end() || prima->second.contatore == voce.contatore) continue;
        const auto nostra = nostre.find(s);
        // A moved counter is ours only if the journal's entry agrees on both content and counter.
        // A slot gone from 41 to 42 with no matching entry was saved by someone else.
        if (nostra == nostre.end() || !nostra->second.nostra(voce.id, voce.contatore)) cambiate.push_back(s);
    }
    return cambiate;
}

// Clears the busy flag however the write ends.
class Occupato {
  public:
    explicit Occupato(comandi::Stato& stato) : stato_(stato) { *stato_.occupato() = true; }
    ~Occupato() { *stato_.occupato() = false; }
    // Not copyable, because the first copy destroyed would clear the flag while the write is still
    // running.
    Occupato(const Occupato&) = delete;
    Occupato& operator=(const Occupato&) = delete;

  private:
    comandi::Stato& stato_;
};

} // namespace

// The counts overlap and must not be added up: an entry that replaces a program and changes only
// its name raises `da_scrivere`, `sostituzioni` and `solo_metadati` by one each.
Conteggio conta(const piano::Piano& piano) {
    Conteggio c;
    for (const piano::Voce& voce : piano.voci()) {
        if (std::holds_alternative<piano::Uguale>(voce.stato)) ++c.identici;
        // The diff is null for an entry that needs no write, so nothing below may use it before
        // this test.
        const program::Diff* diff = voce.cambia();
        if (!diff) continue;
        ++c.da_scrivere;
        if (voce.sovrascrive) {
            ++c.sostituzioni;
            c.coperti.push_back(slot::show(voce.slot) + " " + voce.nome_attuale);
        }
        if (!diff->sound) ++c.solo_metadati;
    }
    c.secondi = piano.secondi_stimati();
    return c;
}

void to_json(nlohmann::ordered_json& json, const Interrotta& i) {
    json = nlohmann::ordered_json::object();
    json["quando"] = i.quando;
    json["confermate"] = i.confermate;
    json["in_dubbio"] = i.in_dubbio;
    json["da_rifare"] = i.da_rifare;
    json["backup"] = i.backup;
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
    // Null when the journal reports no interrupted write.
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

// Gathers the figures to show before a write and sends nothing. They come from the cache, while
// sincronizza_davvero() plans again after its safety copy, so the final numbers can differ.
Result<Preparazione, std::string> prepara_sync(comandi::Stato& stato) {
    auto libreria = scrittura::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    auto cache = stato.cache();
    auto target = stato.target();
    // Without a reading, the plan would compare the target with nothing and its figures would mean
    // nothing.
    if (cache->empty()) return fail(std::string("read the instrument first"));
    auto piano = piano::Piano::nuovo(*cache, *target);
    if (!piano) return fail(slot::to_string(piano.error()));

    Conteggio c = conta(*piano);
    Preparazione p;
    p.da_scrivere = c.da_scrivere;
    p.sostituzioni = c.sostituzioni;
    p.solo_metadati = c.solo_metadati;
    p.identici = c.identici;
    p.coperti = std::move(c.coperti);
    p.secondi_scrittura = c.secondi;
    p.cartella = libreria->base().string();
    const std::vector<giornale::Ripresa> interrotti = giornale::interrotti(*libreria);
    // Only the first interrupted write is reported, even when the list holds more.
    if (!interrotti.empty()) {
        const giornale::Ripresa& r = interrotti.front();
        p.interrotta =
            Interrotta{r.leggibile(), r.ok.size(), std::vector<slot::Slot>(r.sent.begin(), r.sent.end()),
                       r.ancora_da_rifare(), r.backup_id};
    }
    return p;
}

Result<EsitoSync, std::string> sincronizza(comandi::Eventi& eventi, comandi::Stato& stato, bool forza) {
    auto libreria = scrittura::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    std::vector<snapshot::Snapshot> elenco = libreria->snapshots();
    std::optional<snapshot::Snapshot> precedente;
    // Picked before the safety copy is made: afterwards, the front of the list could be that very
    // copy, and a comparison with it would show no change.
    if (!elenco.empty()) precedente = std::move(elenco.front());
    // Lives until the return, so the flag covers the copy as well as the write and is cleared on
    // each error path too.
    Occupato occupato(stato);
    return sincronizza_davvero(eventi, stato, *libreria, precedente, forza);
}

// The order of the steps is the protection: copy, check for changes made elsewhere, plan, open the
// journal, send. An error before the sending loop leaves the instrument as it was.
Result<EsitoSync, std::string> sincronizza_davvero(comandi::Eventi& eventi, comandi::Stato& stato,
                                                   const snapshot::Libreria& libreria,
                                                   const std::optional<snapshot::Snapshot>& precedente,
                                                   bool forza) {
    // The write works on copies, so the locks are not held across the instrument's slow exchanges.
    const SlotMap letti = *stato.cache();
    const SlotMap voluti = *stato.target();

    // Left as nullopt it makes fotografia_di() read every slot. In the incremental case it holds
    // the planned slots, even if there are none.
    std::optional<std::vector<slot::Slot>> da_rileggere;
    const bool incrementale = basta_incrementale(letti, precedente);
    if (incrementale) {
        auto piano = piano::Piano::nuovo(letti, voluti);
        if (!piano) return fail(slot::to_string(piano.error()));
        da_rileggere = da_scrivere(*piano);
    }
    auto copia =
        fotografia_di(eventi, stato, libreria, incrementale ? precedente : std::nullopt, da_rileggere);
    if (!copia) return fail(std::move(copia).error());
    // What was last read, overlaid with what the copy has just read, so that the second plan
    // starts from the freshest contents known.
    SlotMap adesso = letti;
    for (const auto& [s, programma] : copia->letti)
        adesso.insert_or_assign(s, programma);

    EsitoSync esito;
    esito.backup = copia->snapshot.id;
    if (precedente) {
        esito.cambiate_da_altri = cambiate_da_altri(libreria, *precedente, copia->snapshot);
        // Without `forza` the coded text goes back to the page with nothing written, though the
        // copy just made remains. With it the write goes on, and the slots are still listed in the
        // result.
        if (!esito.cambiate_da_altri.empty() && !forza) return fail(scostamento(esito.cambiate_da_altri));
    }

    // The first plan, if there was one, rested on the cache; a slot changed since then may now
    // need a write, or no longer need one.
    auto piano = piano::Piano::nuovo(adesso, voluti);
    if (!piano) return fail(slot::to_string(piano.error()));
    const std::vector<slot::Slot> lista = da_scrivere(*piano);
    // Tied to the backup's id, and opened before the link is taken so that no slot can be sent
    // without a journal.
    auto giornale = giornale::Giornale::apri(libreria, esito.backup, lista.size());
    if (!giornale) return fail(atomic::to_string(giornale.error()));

    {
        // fotografia_di() gave up its handle when it returned, so the link may have changed since
        // and its unit is checked again.
        auto link = collega(stato, libreria);
        if (!link) return fail(std::move(link).error());
        device::Device& strumento = ***link;
        const std::uint16_t totale = quanti(lista.size());
        std::uint16_t fatte = 0;
        for (const slot::Slot s : lista) {
            // The plan was made from `voluti`, so a miss means the two disagree; stopping avoids
            // sending a program nobody asked for.
            const auto voluto = voluti.find(s);
            if (voluto == voluti.end()) return fail(std::string("the plan does not match the model"));
            const program::Program& programma = voluto->second;
            // The program is stored in the library before it is sent, and the id obtained is what
            // the journal records for this slot.
            auto id = libreria.objects().put(programma.bytes(), programma.content_bytes());
            if (!id) return fail(oggetti::to_string(id.error()));
            // The journal names the slot that stopped the write, if it can still be written to.
            const auto ferma = [&](const std::string& perche) {
                (void)giornale->fallito(s, perche);
                // `esito` is captured by reference, so the message carries the count at the moment
                // of the stop.
                return fermata(perche, s, esito.scritte, esito.backup);
            };
            // A slot is never sent unless the journal says so first: after a crash it would go unreported.
            if (auto annotato = giornale->in_invio(s, *id); !annotato)
                return fail(ferma(atomic::to_string(annotato.error())));
            // Three outcomes: an error stops the write, a counter means written and read back, and
            // an empty optional means the slot already held this program.
            auto scritto = strumento.write_and_verify(s, programma);
            if (!scritto) return fail(ferma(device::to_string(scritto.error())));
            if (const std::optional<std::uint32_t> contatore = *scritto) {
                (void)giornale->confermato(s, *contatore);
                ++esito.scritte;
            } else {
                (void)giornale->saltato(s);
                ++esito.gia_identiche;
            }
            // Sent for skipped slots too, so the progress reaches the total even when nothing had
            // to be written.
            comandi::manda(eventi, comandi::Avanzamento{++fatte, totale, "write"});
        }
        (void)std::move(*giornale).concludi();
    }

    *stato.cache() = voluti;
    // Reached only when the whole list went through. A write that stops returns earlier and keeps
    // the undo history.
    stato.modifiche()->svuota();
    // Taken again because the cache has just been replaced; the rows have to show the new
    // contents.
    auto cache = stato.cache();
    auto target = stato.target();
    esito.righe = modello::righe(*cache, *target);
    return esito;
}

// ---- Start-up steps

namespace {

// Is anything at all there, a dangling link included?
bool esiste(const fs::path& percorso) {
    // The error code overload reports a failure through the status instead of throwing during
    // start-up.
    std::error_code ec;
    return fs::exists(fs::symlink_status(percorso, ec));
}

// The folder's name as text, whatever bytes it is made of.
std::string nome_di(const fs::path& cartella) {
    return utf8::lossy(cartella.filename().string());
}

} // namespace

std::string resoconto(const migrazione::Resoconto& r) {
    // The sizes are unsigned, so the test avoids a wrapped difference: 120 objects becoming 100
    // gives 20 merged, and a count that grew gives 0.
    const std::size_t fusi = r.oggetti_prima > r.oggetti_dopo ? r.oggetti_prima - r.oggetti_dopo : 0;
    return "identita' dei suoni aggiornata: " + std::to_string(r.unita.size()) + " unita', " +
           std::to_string(r.oggetti_prima) + " oggetti \xE2\x86\x92 " + std::to_string(r.oggetti_dopo) +
           " (" + std::to_string(fusi) + " fusi), " + std::to_string(r.fotografie) +
           " fotografie riscritte, " + std::to_string(r.voci) +
           " voci di lista. La precedente e' in \xC2\xAB" +
           (r.copia_precedente ? nome_di(*r.copia_precedente) : "\xE2\x80\x94") + "\xC2\xBB.";
}

// Returns text for success and failure alike, and nullopt when there was nothing to do. The other
// two start-up steps look only in the new place, so this one has to run before them.
std::optional<std::string> migra_libreria() {
    const fs::path radice = libreria_predefinita();
    const fs::path vecchia = libreria_vecchia();
    // An existing root, even a dangling link, is left alone; this also makes every start after a
    // successful move do nothing.
    if (esiste(radice) || !esiste(vecchia)) return std::nullopt;
    const fs::path sopra = radice.parent_path();
    // A rename does not create missing folders, so the parent has to exist first.
    if (auto fatta = atomic::create_folders(sopra); !fatta)
        return "non ho potuto creare " + sopra.string() + ": " + atomic::to_string(fatta.error());
    // Never over something that appeared at the root meanwhile.
    if (auto spostata = atomic::file_ops().rename_noreplace(vecchia, radice); !spostata)
        return "la libreria e' rimasta in " + vecchia.string() + ": non sono riuscito a spostarla (" +
               atomic::to_string(spostata.error()) +
               ").              Niente e' stato copiato e niente e' stato cancellato.";
    return "libreria spostata in " + radice.string();
}

Result<std::optional<std::string>, std::string> migra_impronte() {
    auto migrata = migrazione::migra(libreria_predefinita());
    if (!migrata) return fail(std::move(migrata).error());
    // Nothing to convert is a success without text, which the caller can tell from both a failure
    // and a report.
    if (!*migrata) return std::optional<std::string>();
    return std::optional<std::string>(resoconto(**migrata));
}

std::optional<std::string> migra_voci_liste() {
    const fs::path radice = libreria_predefinita();
    liste::Conversione somma;
    std::error_code ec;
    // A root that is missing or unreadable sets `ec` and skips the loop, so a first start without
    // a library is not an error.
    for (auto voce = fs::directory_iterator(radice, ec); !ec && voce != fs::directory_iterator();
         voce.increment(ec)) {
        // Separate from `ec`: a probe that fails on one entry must not end the walk over the
        // others.
        std::error_code ec_voce;
        // Only folders with an "objects" folder inside are treated as units; other entries in the
        // root are passed over.
        if (!fs::is_directory(voce->path() / "objects", ec_voce)) continue;
        const liste::Conversione fatta = liste::migra_voci(snapshot::Libreria(radice, nome_di(voce->path())));
        somma.tradotte += fatta.tradotte;
        somma.lasciate += fatta.lasciate;
    }
    // Stays silent when no unit had anything to convert. Otherwise one sentence covers them all:
    // two units with 3 and 4 translated entries give 7.
    if (somma.tradotte == 0 && somma.lasciate == 0) return std::nullopt;
    return "Set List entries now follow the sound: " + std::to_string(somma.tradotte) + " translated, " +
           std::to_string(somma.lasciate) + " left as they were";
}

} // namespace tessaril::scrittura
