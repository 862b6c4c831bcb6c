// The journaled write against the simulated instrument: what reaches the instrument, the journal, the state
// afterwards, drift, faults part-way (the instrument unplugged, a reply lost or garbled, the program killed)
// and the refusal of another instrument than the one the programs belong to.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/copie.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/funzioni/strumento/fotografia.h"
#include "tessaril-app/funzioni/strumento/informazioni.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/funzioni/strumento/unita.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tessaril-app/tests/scritture_spiate.h"
#include "tessaril-library/giornale.h"
#include "tessaril-library/oggetti.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessaril::scrittura {
namespace {

using copie::carica_copia;
using copie::copia_adesso;
using strumento::programmi_di;

namespace fs = std::filesystem;
using test::diversi;
using test::fatte;
using test::programma;

std::vector<slot::Slot> da_a(unsigned primo, unsigned ultimo) {
    std::vector<slot::Slot> slot;
    for (unsigned s = primo; s <= ultimo; ++s)
        slot.push_back(static_cast<slot::Slot>(s));
    return slot;
}

std::vector<unsigned> da_uno_a(unsigned n) {
    std::vector<unsigned> v;
    for (unsigned i = 1; i <= n; ++i)
        v.push_back(i);
    return v;
}

class Sync : public test::ConStrumento {
  protected:
    // Every journal of the unit, oldest first.
    std::vector<giornale::Lettura> giornali() {
        std::vector<fs::path> file;
        const fs::path cartella = giornale::cartella(libreria().base());
        if (fs::exists(cartella))
            for (const auto& voce : fs::directory_iterator(cartella))
                file.push_back(voce.path());
        std::sort(file.begin(), file.end());
        std::vector<giornale::Lettura> letti;
        for (const auto& f : file) {
            auto lettura = giornale::leggi(test::leggi_file(f));
            if (!lettura) throw std::runtime_error("not a journal: " + f.string());
            letti.push_back(std::move(*lettura));
        }
        return letti;
    }

    // Puts a new program (a sound of its own, named after the slot) in each slot, as wanted.
    SlotMap sostituisci(const std::vector<slot::Slot>& slot) {
        auto target = stato.target();
        for (const slot::Slot s : slot)
            target->insert_or_assign(s, programma("New " + slot::show(s), 90000 + s));
        return *target;
    }

    std::string id_piu_recente() { return libreria().snapshots().front().id; }

    // After a write that wrote `scritta` alone: the instrument holds it, `lasciata` keeps what the panel
    // saved there, and both maps show what the instrument holds.
    void solo_questa(slot::Slot scritta, const std::string& nome, slot::Slot lasciata,
                     const std::string& dal_pannello) {
        EXPECT_EQ(sim.counts().save, 1u);
        const SlotMap ora = memoria();
        EXPECT_EQ(ora.at(scritta).name(), nome);
        EXPECT_EQ(ora.at(lasciata).name(), dal_pannello);
        EXPECT_EQ(*stato.cache(), ora);
        EXPECT_EQ(stato.target()->at(lasciata), ora.at(lasciata));
        EXPECT_EQ(diversi(*stato.target(), ora), std::vector<slot::Slot>{});
    }

    bool occupato() {
        // Asked from a thread of its own: the write may be holding the device link on this one.
        return std::async(std::launch::async, [this] { return *stato.occupato(); }).get();
    }
};

TEST_F(Sync, WritesEveryChangedSlotJournaledAndReadBack) {
    come_letto();
    const SlotMap prima = *stato.cache();
    const std::string letta = id_piu_recente();
    ASSERT_TRUE(comandi::rinomina(stato, 5, "Renamed"));
    {
        auto target = stato.target();
        program::Program p = target->at(20);
        p.set_tags(p.tags() ^ 0b1000);
        target->insert_or_assign(20, p);
    }
    const SlotMap voluti = sostituisci(da_a(30, 37));
    std::vector<slot::Slot> cambiati = {5, 20};
    for (auto s : da_a(30, 37))
        cambiati.push_back(s);
    std::vector<bool> occupato_mentre;
    eventi.al_passo = [&](const eventi::Avanzamento&) { occupato_mentre.push_back(occupato()); };
    sim.reset_counts();

    auto esito = sincronizza(eventi, stato, false);

    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(esito->scritte, 10u);
    EXPECT_EQ(esito->gia_identiche, 0u);
    EXPECT_TRUE(esito->cambiate_da_altri.empty());
    // The instrument holds what was wanted, and nothing else changed.
    EXPECT_EQ(diversi(memoria(), voluti), std::vector<slot::Slot>{});
    EXPECT_EQ(diversi(memoria(), prima), cambiati);
    for (auto s : cambiati)
        EXPECT_EQ(sim.save_counter(s), prima.at(s).save_counter() + 1) << s;
    // Nothing had changed since the read: the copy re-read only the slots to write.
    const auto counts = sim.counts();
    EXPECT_EQ(counts.load, 10u + 2 * 10u);
    EXPECT_EQ(counts.save, 10u);
    const auto copie = libreria().snapshots();
    ASSERT_EQ(copie.front().id, esito->backup);
    EXPECT_EQ(esito->backup, letta) << "the copy holds what the read recorded";
    EXPECT_EQ(fatte(eventi.della_fase("backup")), (std::vector<unsigned>{8, 10}));
    EXPECT_EQ(fatte(eventi.della_fase("write")), da_uno_a(10));
    for (const auto& a : eventi.della_fase("write"))
        EXPECT_EQ(a.totali, 10u);
    EXPECT_EQ(occupato_mentre, std::vector<bool>(12, true));
    EXPECT_FALSE(*stato.occupato());

    const auto scritti = giornali();
    ASSERT_EQ(scritti.size(), 1u);
    EXPECT_TRUE(scritti[0].finished);
    EXPECT_EQ(scritti[0].ripresa.planned, 10u);
    EXPECT_EQ(scritti[0].ripresa.backup_id, esito->backup);
    EXPECT_EQ(std::vector<slot::Slot>(scritti[0].ripresa.ok.begin(), scritti[0].ripresa.ok.end()), cambiati);
    EXPECT_TRUE(scritti[0].ripresa.sent.empty());

    // The instrument's contents are known to their save counters, as a read would find them.
    EXPECT_EQ(*stato.cache(), memoria());
    EXPECT_EQ(*stato.target(), voluti);
    EXPECT_FALSE(stato.modifiche()->prossimo_annulla());
    EXPECT_EQ(esito->righe, modello::righe(memoria(), voluti));
    auto dopo = prepara_sync(stato);
    ASSERT_TRUE(dopo);
    EXPECT_EQ(dopo->da_scrivere, 0u);
    EXPECT_FALSE(dopo->interrotta);
}

// The cache holds the read-back save counters of the slots written, which the newest snapshot does not
// have; with the first write's journal taken in, the second write's copy still reads only its own slots,
// and its backup records what the first one left.
TEST_F(Sync, AWriteAfterAWriteCopiesOnlyWhatItChanges) {
    come_letto();
    const program::Program spostato = stato.cache()->at(40);
    ASSERT_NE(spostato.save_counter(), stato.cache()->at(41).save_counter());
    stato.target()->insert_or_assign(41, spostato);
    auto primo = sincronizza(eventi, stato, false);
    ASSERT_TRUE(primo) << primo.error();
    ASSERT_EQ(primo->scritte, 1u);
    ASSERT_TRUE(comandi::rinomina(stato, 60, "Later"));
    sim.reset_counts();
    eventi.svuota();

    auto secondo = sincronizza(eventi, stato, false);

    ASSERT_TRUE(secondo) << secondo.error();
    EXPECT_EQ(secondo->scritte, 1u);
    EXPECT_TRUE(secondo->cambiate_da_altri.empty()) << "slot 041 was written by the journaled write";
    EXPECT_EQ(sim.counts().load, 1u + 2u);
    EXPECT_EQ(fatte(eventi.della_fase("backup")), std::vector<unsigned>{1});
    const auto copia = libreria().snapshots().front();
    EXPECT_EQ(copia.id, secondo->backup);
    EXPECT_EQ(copia.verified_now, 1u);
    EXPECT_TRUE(copia.inherited_from);
    auto salvati = programmi_di(libreria(), copia);
    ASSERT_TRUE(salvati);
    EXPECT_EQ(salvati->at(41), memoria().at(41)) << "the backup holds what the first write left";
    EXPECT_EQ(*stato.cache(), memoria());
}

TEST_F(Sync, NothingToWriteStillJournalsTheEmptyWrite) {
    come_letto();
    const std::string letta = id_piu_recente();
    sim.reset_counts();

    auto esito = sincronizza(eventi, stato, false);

    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(esito->scritte, 0u);
    EXPECT_EQ(esito->gia_identiche, 0u);
    EXPECT_EQ(esito->backup, letta);
    EXPECT_EQ(eventi.quanti(), 0u);
    EXPECT_EQ(sim.counts().total, 0u);
    const auto scritti = giornali();
    ASSERT_EQ(scritti.size(), 1u);
    EXPECT_TRUE(scritti[0].finished);
    EXPECT_EQ(scritti[0].ripresa.planned, 0u);
    EXPECT_EQ(libreria().snapshots().size(), 1u);
}

TEST_F(Sync, ASlotAlreadyHoldingTheWantedProgramIsSkipped) {
    come_letto();
    const SlotMap voluti = sostituisci({42});
    // Between the copy and the write, the instrument comes to hold the wanted program by other means.
    eventi.al_passo = [&](const eventi::Avanzamento& a) {
        if (a.fase == "backup") sim.set_slot(42, voluti.at(42).bytes());
    };
    sim.reset_counts();

    auto esito = sincronizza(eventi, stato, false);

    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(esito->scritte, 0u);
    EXPECT_EQ(esito->gia_identiche, 1u);
    EXPECT_EQ(sim.counts().save, 0u);
    EXPECT_EQ(fatte(eventi.della_fase("write")), (std::vector<unsigned>{1}));
    const auto scritti = giornali();
    ASSERT_EQ(scritti.size(), 1u);
    EXPECT_EQ(scritti[0].ripresa.skipped, std::set<slot::Slot>{42});
    EXPECT_TRUE(scritti[0].finished);
}

// The history is cleared when the write ends, so an edit let in meanwhile could not be undone.
TEST_F(Sync, AnEditSentDuringTheWriteIsRefused) {
    come_letto();
    const SlotMap voluti = sostituisci({42});
    eventi.al_passo = [&](const eventi::Avanzamento& a) {
        if (a.fase != "write") return;
        auto rinominata =
            std::async(std::launch::async, [&] { return comandi::rinomina(stato, 43, "Meanwhile"); }).get();
        ASSERT_FALSE(rinominata);
        EXPECT_EQ(rinominata.error(),
                  "the instrument is being written: wait until the write has finished, then try again");
    };

    auto esito = sincronizza(eventi, stato, false);

    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(*stato.cache(), memoria());
    EXPECT_EQ(*stato.target(), voluti);
    EXPECT_EQ(esito->righe, modello::righe(memoria(), voluti));
    auto bilancio = comandi::bilancio(stato);
    ASSERT_TRUE(bilancio);
    EXPECT_EQ(bilancio->da_scrivere, 0u);
}

// What would undo a write if it landed while the write runs: a read or the newest snapshot put over the
// maps, or a second write, which would send the same slots and clear the busy flag under the first. Each
// is refused with the busy text and changes nothing, and the flag stays the first write's until it ends.
TEST_F(Sync, AReadARestoreOrASecondWriteDuringTheWriteIsRefused) {
    struct Caso {
        std::string nome;
        std::vector<slot::Slot> da_cambiare;
        std::function<Result<void, std::string>()> intruso;
    };
    test::EventiRegistrati altri;
    const std::vector<Caso> casi = {
        {"leggi", da_a(200, 259),
         [&]() -> Result<void, std::string> {
             auto letta = strumento::leggi(altri, stato);
             if (!letta) return fail(std::move(letta).error());
             return {};
         }},
        {"carica_cache",
         {42, 300},
         [&]() -> Result<void, std::string> {
             auto caricata = strumento::carica_cache(stato);
             if (!caricata) return fail(std::move(caricata).error());
             return {};
         }},
        {"sincronizza",
         {43, 301},
         [&]() -> Result<void, std::string> {
             auto scritta = sincronizza(altri, stato, false);
             if (!scritta) return fail(std::move(scritta).error());
             return {};
         }},
    };
    // Kept here, so that an intruder that waits does not hold up the write it waits for.
    std::vector<std::future<Result<void, std::string>>> intrusi;
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        come_letto();
        const SlotMap letti = *stato.cache();
        sostituisci(caso.da_cambiare);
        ASSERT_TRUE(comandi::rinomina(stato, caso.da_cambiare.front(), "Renamed"));
        const SlotMap voluti = *stato.target();
        const modifiche::Modifiche storia = *stato.modifiche();
        bool entrato = false;
        eventi.al_passo = [&](const eventi::Avanzamento& a) {
            if (a.fase != "write" || std::exchange(entrato, true)) return;
            // On a thread of its own, as the page's calls arrive.
            intrusi.push_back(std::async(std::launch::async, caso.intruso));
            // Only a guard against a hang: a refusal comes at once.
            ASSERT_EQ(intrusi.back().wait_for(std::chrono::minutes(2)), std::future_status::ready);
            const auto esito = intrusi.back().get();
            ASSERT_FALSE(esito);
            EXPECT_EQ(esito.error(), stato::IN_SCRITTURA);
            EXPECT_EQ(*stato.cache(), letti);
            EXPECT_EQ(*stato.target(), voluti);
            EXPECT_EQ(*stato.modifiche(), storia);
            EXPECT_TRUE(occupato()) << "the flag is still the write's";
        };

        auto esito = sincronizza(eventi, stato, false);
        eventi.al_passo = nullptr;

        ASSERT_TRUE(esito) << esito.error();
        EXPECT_TRUE(entrato) << "it came while the write ran";
        EXPECT_EQ(diversi(memoria(), voluti), std::vector<slot::Slot>{});
        EXPECT_EQ(*stato.cache(), memoria());
        EXPECT_EQ(*stato.target(), voluti);
        EXPECT_FALSE(*stato.occupato());
        EXPECT_EQ(comandi::bilancio(stato)->da_scrivere, 0u) << "nothing left to write back";
    }
}

// ---- After a restart

// A restart: a new state for the same unit, its last known contents restored as the page asks at start.
struct Riavvio {
    stato::Stato stato;
    std::optional<strumento::Lettura> lettura;
};

std::unique_ptr<Riavvio> riavvia(const std::string& serie) {
    auto nuovo = std::make_unique<Riavvio>();
    unita::ricorda_unita(nuovo->stato, serie);
    auto caricata = strumento::carica_cache(nuovo->stato);
    if (!caricata) throw std::runtime_error(caricata.error());
    nuovo->lettura = std::move(*caricata);
    return nuovo;
}

struct CasoRiavvio {
    const char* nome;
    bool interrotta;
};

void PrintTo(const CasoRiavvio& caso, std::ostream* os) {
    *os << caso.nome;
}

class DopoIlRiavvio : public Sync, public ::testing::WithParamInterface<CasoRiavvio> {};

// What a write did is known after a restart as right after it: the instrument's contents come back with
// the slots its journal confirms, and the next write neither takes them for changes made by others nor
// puts back what they held before.
TEST_P(DopoIlRiavvio, TheContentsShownAreWhatTheWriteLeftOnTheInstrument) {
    come_letto();
    const SlotMap prima = memoria();
    ASSERT_TRUE(comandi::sposta(stato, 3, 4, false));
    ASSERT_TRUE(comandi::rinomina(stato, 20, "Twenty"));
    ASSERT_EQ(diversi(*stato.target(), prima), (std::vector<slot::Slot>{3, 4, 20}));
    const SlotMap voluti = *stato.target();
    // The memory protection switch: saves from the second slot on are acknowledged and store nothing.
    if (GetParam().interrotta)
        eventi.al_passo = [&](const eventi::Avanzamento& a) {
            if (a.fase == "write" && a.fatte == 1) sim.protect(true);
        };
    auto scritta = sincronizza(eventi, stato, false);
    eventi.al_passo = nullptr;
    sim.protect(false);
    ASSERT_EQ(!scritta, GetParam().interrotta) << (scritta ? "" : scritta.error());
    const std::vector<slot::Slot> scritti =
        GetParam().interrotta ? std::vector<slot::Slot>{3} : std::vector<slot::Slot>{3, 4, 20};
    ASSERT_EQ(diversi(memoria(), prima), scritti);
    stato.device()->reset();

    const auto riavvio = riavvia(sim.serial());
    stato::Stato& nuovo = riavvio->stato;

    ASSERT_TRUE(riavvio->lettura);
    EXPECT_EQ(riavvio->lettura->fotografia, id_piu_recente());
    // Every slot as the instrument holds it, save counters included: only slots confirmed are taken in.
    EXPECT_EQ(*nuovo.cache(), memoria());
    if (GetParam().interrotta) {
        // What the write had still to do is pending again, and carrying on does it.
        EXPECT_EQ(diversi(*nuovo.target(), voluti), std::vector<slot::Slot>{});
        auto ripresa = sincronizza(eventi, nuovo, false);
        ASSERT_TRUE(ripresa) << ripresa.error();
        EXPECT_EQ(ripresa->cambiate_da_altri, std::vector<slot::Slot>{});
        EXPECT_EQ(ripresa->scritte, 2u);
        EXPECT_EQ(diversi(memoria(), voluti), std::vector<slot::Slot>{});
        return;
    }
    EXPECT_EQ(*nuovo.target(), memoria());
    EXPECT_EQ(riavvio->lettura->righe, modello::righe(memoria(), memoria()));
    EXPECT_EQ(comandi::bilancio(nuovo)->da_scrivere, 0u);
    if (!GetParam().interrotta) {
        // One state's part at a time: the lock order holds per thread, whichever state it belongs to.
        const auto dopo_la_scrittura = *stato.cache();
        EXPECT_EQ(*nuovo.cache(), dopo_la_scrittura) << "as right after the write";
    }

    ASSERT_TRUE(comandi::rinomina(nuovo, 4, "Four Anew"));
    auto anteprima = prepara_sync(nuovo);
    ASSERT_TRUE(anteprima) << anteprima.error();
    EXPECT_EQ(anteprima->da_scrivere, 1u);
    EXPECT_EQ(anteprima->solo_metadati, 1u);
    // It covers what slot 004 holds now, not what it held before the write.
    EXPECT_EQ(anteprima->coperti, std::vector<std::string>{"004 " + memoria().at(4).name()});
    EXPECT_EQ(anteprima->interrotta.has_value(), GetParam().interrotta);
    const program::Program in_quattro = memoria().at(4);

    auto di_nuovo = sincronizza(eventi, nuovo, false);

    ASSERT_TRUE(di_nuovo) << di_nuovo.error();
    EXPECT_EQ(di_nuovo->cambiate_da_altri, std::vector<slot::Slot>{});
    EXPECT_EQ(di_nuovo->scritte, 1u);
    const program::Program quattro = memoria().at(4);
    EXPECT_EQ(quattro.name(), "Four Anew");
    EXPECT_EQ(quattro.sound_bytes(), in_quattro.sound_bytes());
    if (!GetParam().interrotta) {
        EXPECT_EQ(quattro.sound_bytes(), prima.at(3).sound_bytes()) << "the sound moved from slot 003";
    }
    EXPECT_EQ(diversi(memoria(), *nuovo.target()), std::vector<slot::Slot>{});
    EXPECT_EQ(comandi::bilancio(nuovo)->da_scrivere, 0u);
}

INSTANTIATE_TEST_SUITE_P(Casi, DopoIlRiavvio,
                         ::testing::Values(CasoRiavvio{"Finished", false}, CasoRiavvio{"Interrupted", true}),
                         [](const auto& info) { return std::string(info.param.nome); });

// A write that only renames keeps the save counters of the programs it sends; the copy of the next write
// still reads the slots it wrote, or its backup would hold what they held before, and a restart after it
// would show that again.
TEST_F(Sync, AfterARenameTheNextCopyStillReadsTheRenamedSlots) {
    come_letto();
    ASSERT_TRUE(comandi::rinomina(stato, 20, "Twenty"));
    ASSERT_TRUE(comandi::rinomina(stato, 21, "Twenty-one"));
    auto primo = sincronizza(eventi, stato, false);
    ASSERT_TRUE(primo) << primo.error();
    ASSERT_TRUE(comandi::rinomina(stato, 21, "Twenty-one Again"));
    sim.reset_counts();

    auto secondo = sincronizza(eventi, stato, false);

    ASSERT_TRUE(secondo) << secondo.error();
    EXPECT_TRUE(secondo->cambiate_da_altri.empty());
    const auto copia = libreria().snapshots().front();
    ASSERT_EQ(copia.id, secondo->backup);
    auto salvati = programmi_di(libreria(), copia);
    ASSERT_TRUE(salvati);
    EXPECT_EQ(salvati->at(20).name(), "Twenty") << "the backup holds what the instrument held";
    stato.device()->reset();
    const auto riavvio = riavvia(sim.serial());
    EXPECT_EQ(*riavvio->stato.cache(), memoria());
}

// What a restore cannot tell is not guessed: a confirmed slot whose program is missing from the library
// leaves the newest snapshot as it is.
TEST_F(Sync, AConfirmedSlotWhoseProgramIsMissingLeavesTheSnapshotAsItIs) {
    come_letto();
    const SlotMap prima = memoria();
    ASSERT_TRUE(comandi::rinomina(stato, 20, "Twenty"));
    ASSERT_TRUE(comandi::rinomina(stato, 21, "Twenty-one"));
    const program::Program venti = stato.target()->at(20);
    auto scritta = sincronizza(eventi, stato, false);
    ASSERT_TRUE(scritta) << scritta.error();
    fs::remove(libreria().objects().percorso(oggetti::impronta(venti.content_bytes())));

    const auto riavvio = riavvia(sim.serial());

    EXPECT_EQ(*riavvio->stato.cache(), *programmi_di(libreria(), libreria().snapshots().front()));
    EXPECT_EQ(riavvio->stato.cache()->at(21).name(), prima.at(21).name());
}

// ---- Drift

struct CasoScostamento {
    const char* nome;
    std::vector<slot::Slot> cambiate; // saved on the panel and edited in the program
    std::string rapporto;
};

void PrintTo(const CasoScostamento& caso, std::ostream* os) {
    *os << caso.nome;
}

class Scostamento : public Sync, public ::testing::WithParamInterface<CasoScostamento> {};

TEST_P(Scostamento, PanelSavesOnSlotsToWriteStopTheWriteUntilForced) {
    const CasoScostamento& caso = GetParam();
    come_letto();
    const SlotMap prima = memoria();
    for (auto s : caso.cambiate)
        ASSERT_TRUE(comandi::rinomina(stato, s, "Mine " + slot::show(s)));
    const SlotMap cache = *stato.cache();
    const SlotMap voluti = *stato.target();
    for (auto s : caso.cambiate)
        sim.panel_save(s);
    sim.reset_counts();

    auto rifiutata = sincronizza(eventi, stato, false);

    ASSERT_FALSE(rifiutata);
    EXPECT_EQ(rifiutata.error(), caso.rapporto);
    EXPECT_EQ(sim.counts().save, 0u);
    EXPECT_TRUE(giornali().empty());
    EXPECT_EQ(*stato.cache(), cache);
    EXPECT_EQ(*stato.target(), voluti);
    EXPECT_TRUE(stato.modifiche()->prossimo_annulla());
    EXPECT_FALSE(*stato.occupato());

    // Writing anyway takes a new copy, which finds nothing new since the one just refused.
    auto forzata = sincronizza(eventi, stato, true);

    ASSERT_TRUE(forzata) << forzata.error();
    EXPECT_EQ(forzata->scritte, caso.cambiate.size());
    EXPECT_EQ(diversi(memoria(), voluti), std::vector<slot::Slot>{});
}

INSTANTIATE_TEST_SUITE_P(
    Casi, Scostamento,
    ::testing::Values(CasoScostamento{"OneSlot", {42}, "SCOSTAMENTO|1|042"},
                      CasoScostamento{
                          "FourteenSlotsListTwelve", da_a(1, 14),
                          "SCOSTAMENTO|14|001, 002, 003, 004, 005, 006, 007, 008, 009, 010, 011, 012"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_F(Sync, AWriteForcedFromTheStartListsTheSlotsChangedByOthers) {
    come_letto();
    ASSERT_TRUE(comandi::rinomina(stato, 42, "Mine"));
    const SlotMap voluti = *stato.target();
    sim.panel_save(42);

    auto esito = sincronizza(eventi, stato, true);

    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(esito->cambiate_da_altri, std::vector<slot::Slot>{42});
    EXPECT_EQ(esito->scritte, 1u);
    EXPECT_EQ(diversi(memoria(), voluti), std::vector<slot::Slot>{});
}

TEST_F(Sync, APanelSaveOnASlotNotToBeWrittenIsNeitherReadNorWritten) {
    come_letto();
    ASSERT_TRUE(comandi::rinomina(stato, 42, "Mine"));
    sim.panel_save(100, "Panel");
    sim.reset_counts();

    auto esito = sincronizza(eventi, stato, false);

    ASSERT_TRUE(esito) << esito.error();
    EXPECT_TRUE(esito->cambiate_da_altri.empty());
    EXPECT_EQ(sim.counts().load, 1u + 2u);
    auto programma = program::parse(sim.slot_bytes(100));
    ASSERT_TRUE(programma);
    EXPECT_EQ(programma->name(), "Panel");
}

// A save on the panel that a backup taken on demand has already recorded is still not the user's change:
// the write leaves it where it is and shows it.
TEST_F(Sync, APanelSaveRecordedByABackupIsNotWrittenBack) {
    come_letto();
    sim.panel_save(13, "Panel");
    ASSERT_TRUE(copia_adesso(eventi, stato));
    ASSERT_TRUE(comandi::rinomina(stato, 20, "Twenty"));
    sim.reset_counts();

    auto esito = sincronizza(eventi, stato, false);

    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(esito->scritte, 1u);
    solo_questa(20, "Twenty", 13, "Panel");
    {
        // The cache before the target, as every reader of the state takes them.
        const auto cache = stato.cache();
        const auto target = stato.target();
        EXPECT_EQ(esito->righe, modello::righe(*cache, *target));
    }
    EXPECT_EQ(comandi::bilancio(stato)->da_scrivere, 0u);
}

// Only a slot the user changed is named and written: a panel save elsewhere, read by the forced write's
// full copy, is taken in as the instrument holds it.
TEST_F(Sync, WritingAnywayWritesOnlyTheSlotsTheUserChanged) {
    come_letto();
    ASSERT_TRUE(comandi::rinomina(stato, 42, "Mine"));
    sim.panel_save(42, "Panel 42");
    sim.panel_save(100, "Panel 100");

    auto rifiutata = sincronizza(eventi, stato, false);
    ASSERT_FALSE(rifiutata);
    EXPECT_EQ(rifiutata.error(), "SCOSTAMENTO|1|042");
    sim.reset_counts();

    auto forzata = sincronizza(eventi, stato, true);

    ASSERT_TRUE(forzata) << forzata.error();
    EXPECT_EQ(forzata->cambiate_da_altri, std::vector<slot::Slot>{42});
    EXPECT_EQ(forzata->scritte, 1u);
    solo_questa(42, "Mine", 100, "Panel 100");
}

// Another board joins the unit: the contents shown are the unit's last ones, which this board does not
// hold. Writing one change anyway writes that one slot, and the rest show what the board holds.
TEST_F(Sync, AfterAMergeTheForcedWriteWritesOnlyTheChange) {
    come_letto();
    ASSERT_TRUE(unita::unita_registra(stato, "Studio", "", std::nullopt));
    const std::string unita = libreria().unit();
    const SlotMap del_primo = *stato.cache();
    stato.device()->reset();
    sim.unplug();
    test::Simulatore altro({.seed = 2, .ports_file = sim.ports_file()});
    unita::ricorda_unita(stato, altro.serial());
    ASSERT_TRUE(unita::unita_registra(stato, "", "", unita));
    ASSERT_EQ(libreria().unit(), unita);
    ASSERT_EQ(diversi(memoria_di(altro), del_primo).size(), slot::COUNT);
    ASSERT_TRUE(comandi::rinomina(stato, 42, "Mine"));

    auto rifiutata = sincronizza(eventi, stato, false);
    ASSERT_FALSE(rifiutata);
    EXPECT_EQ(rifiutata.error(), "SCOSTAMENTO|1|042");
    auto forzata = sincronizza(eventi, stato, true);

    ASSERT_TRUE(forzata) << forzata.error();
    EXPECT_EQ(forzata->cambiate_da_altri, std::vector<slot::Slot>{42});
    EXPECT_EQ(forzata->scritte, 1u);
    EXPECT_EQ(altro.counts().save, 1u);
    const SlotMap sua = memoria_di(altro);
    EXPECT_EQ(sua.at(42).name(), "Mine");
    EXPECT_EQ(*stato.cache(), sua);
    EXPECT_EQ(diversi(*stato.target(), sua), std::vector<slot::Slot>{});
    EXPECT_EQ(stato.target()->at(41), sua.at(41));
}

struct CasoPannello {
    const char* nome;
    std::optional<std::string> nome_dato; // the name saved on the panel; none: the same program saved again
};

void PrintTo(const CasoPannello& caso, std::ostream* os) {
    *os << caso.nome;
}

class PannelloDopoLaScrittura : public Sync, public ::testing::WithParamInterface<CasoPannello> {};

TEST_P(PannelloDopoLaScrittura, ASlotWrittenEarlierThenSavedOnThePanelIsDrift) {
    come_letto();
    ASSERT_TRUE(comandi::rinomina(stato, 41, "Mine"));
    // The first write's journal says what 041, 100 and 101 hold; 041 is then saved on the panel.
    {
        auto target = stato.target();
        const program::Program cento = target->at(100);
        ASSERT_NE(cento.save_counter(), target->at(101).save_counter());
        target->insert_or_assign(100, target->at(101));
        target->insert_or_assign(101, cento);
    }
    auto primo = sincronizza(eventi, stato, false);
    ASSERT_TRUE(primo) << primo.error();
    ASSERT_EQ(primo->scritte, 3u);
    sim.panel_save(41, GetParam().nome_dato);
    const std::vector<std::uint8_t> dal_pannello = sim.slot_bytes(41);
    ASSERT_TRUE(comandi::rinomina(stato, 41, "Mine Again"));
    sim.reset_counts();

    auto secondo = sincronizza(eventi, stato, false);

    ASSERT_FALSE(secondo);
    EXPECT_EQ(secondo.error(), "SCOSTAMENTO|1|041");
    EXPECT_EQ(sim.counts().load, 1u);
    EXPECT_EQ(sim.counts().save, 0u);
    EXPECT_EQ(sim.slot_bytes(41), dal_pannello);
}

INSTANTIATE_TEST_SUITE_P(Casi, PannelloDopoLaScrittura,
                         ::testing::Values(CasoPannello{"ANewName", "Panel Edit"},
                                           CasoPannello{"TheSameProgram", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.nome); });

// ---- Failures part-way

// The slots written before the failure are known as the instrument holds them: undoing such a change is a
// change to write again, and the next write puts it back.
TEST_F(Sync, AFailedReadBackStopsAtItsSlotAndShowsWhatItWrote) {
    come_letto();
    const SlotMap prima = *stato.cache();
    ASSERT_TRUE(comandi::rinomina(stato, 10, "Ten"));
    const SlotMap voluti = sostituisci(da_a(11, 13));
    // The memory protection switch: from the third slot on, saves are acknowledged and store nothing.
    eventi.al_passo = [&](const eventi::Avanzamento& a) {
        if (a.fase == "write" && a.fatte == 2) sim.protect(true);
    };

    auto esito = sincronizza(eventi, stato, false);

    ASSERT_FALSE(esito);
    eventi.al_passo = nullptr;
    sim.protect(false);
    const std::string backup = id_piu_recente();
    const std::string coda = "\n\nI stopped at slot 012: 2 written and read back. Everything that was there "
                             "before is in the backup " +
                             backup + ".";
    ASSERT_GT(esito.error().size(), coda.size());
    EXPECT_EQ(esito.error().substr(esito.error().size() - coda.size()), coda);
    EXPECT_TRUE(esito.error().starts_with("slot 012 was written and read back")) << esito.error();
    const auto scritti = giornali();
    ASSERT_EQ(scritti.size(), 1u);
    EXPECT_FALSE(scritti[0].finished);
    EXPECT_EQ(scritti[0].ripresa.ok, (std::set<slot::Slot>{10, 11}));
    EXPECT_EQ(scritti[0].ripresa.failed.count(12), 1u);
    SlotMap attesa = prima;
    for (slot::Slot s : {10, 11})
        attesa.insert_or_assign(s, memoria().at(s));
    EXPECT_EQ(*stato.cache(), attesa);
    EXPECT_EQ(*stato.target(), voluti);
    EXPECT_EQ(comandi::bilancio(stato)->da_scrivere, 2u);
    EXPECT_FALSE(*stato.occupato());

    ASSERT_TRUE(comandi::annulla(stato));
    EXPECT_EQ(comandi::bilancio(stato)->da_scrivere, 3u) << "the undone rename is a change to write";
    auto di_nuovo = sincronizza(eventi, stato, false);

    ASSERT_TRUE(di_nuovo) << di_nuovo.error();
    EXPECT_EQ(di_nuovo->scritte, 3u);
    EXPECT_EQ(memoria().at(10).name(), prima.at(10).name());
    EXPECT_EQ(diversi(memoria(), *stato.target()), std::vector<slot::Slot>{});
    EXPECT_EQ(*stato.cache(), memoria());
}

enum class Guasto { Staccato, StaccatoAlSalvataggio, RispostaPersa, RispostaStorpiata };

struct CasoGuasto {
    const char* nome;
    Guasto guasto;
};

void PrintTo(const CasoGuasto& caso, std::ostream* os) {
    *os << caso.nome;
}

class AMeta : public Sync {
  protected:
    // The instrument read, and six slots to write: 010 to 015.
    void SetUp() override {
        come_letto();
        prima = memoria();
        voluti = sostituisci(da_a(10, 15));
    }

    // Nothing half-written (only `giunti` hold the new programs, whole), the journal names the slot that
    // failed or leaves it in doubt, the next preview reports the write, and the safety copy brings back
    // what was there.
    void dopo_il_guasto(const std::vector<slot::Slot>& in_dubbio, const std::vector<slot::Slot>& giunti) {
        EXPECT_EQ(diversi(memoria(), prima), giunti);
        for (auto s : giunti)
            EXPECT_EQ(memoria().at(s).content_bytes(), voluti.at(s).content_bytes()) << s;
        const std::string backup = id_piu_recente();
        const auto interrotti = giornale::interrotti(libreria());
        ASSERT_EQ(interrotti.size(), 1u);
        EXPECT_EQ(interrotti[0].ok, (std::set<slot::Slot>{10, 11}));
        EXPECT_EQ(std::vector<slot::Slot>(interrotti[0].sent.begin(), interrotti[0].sent.end()), in_dubbio);
        if (in_dubbio.empty()) {
            EXPECT_EQ(interrotti[0].failed.count(12), 1u);
        }

        auto anteprima = prepara_sync(stato);
        ASSERT_TRUE(anteprima) << anteprima.error();
        ASSERT_TRUE(anteprima->interrotta);
        EXPECT_EQ(anteprima->interrotta->confermate, 2u);
        EXPECT_EQ(anteprima->interrotta->in_dubbio, in_dubbio);
        EXPECT_EQ(anteprima->interrotta->da_rifare, 4u);
        EXPECT_EQ(anteprima->interrotta->backup, backup);

        come_letto();
        auto righe = carica_copia(stato, backup);
        ASSERT_TRUE(righe) << righe.error();
        auto rimessa = sincronizza(eventi, stato, false);
        ASSERT_TRUE(rimessa) << rimessa.error();
        EXPECT_EQ(rimessa->scritte, giunti.size());
        EXPECT_EQ(diversi(memoria(), prima), std::vector<slot::Slot>{});
        auto poi = prepara_sync(stato);
        ASSERT_TRUE(poi);
        EXPECT_FALSE(poi->interrotta) << "a later write of the unit finished";
    }

    SlotMap prima;
    SlotMap voluti;
};

class GuastoAMeta : public AMeta, public ::testing::WithParamInterface<CasoGuasto> {};

// Exchanges of one slot's write: 81 to read it first, 80 to fill the edit buffer, the save, 81 to read back.
constexpr unsigned SCAMBI_PRIMA_DEL_SALVATAGGIO = 81 + 80;

TEST_P(GuastoAMeta, TheWriteStopsAtTheThirdSlotAndCanBeUndone) {
    const Guasto guasto = GetParam().guasto;
    eventi.al_passo = [&](const eventi::Avanzamento& a) {
        if (a.fase != "write" || a.fatte != 2) return;
        switch (guasto) {
        case Guasto::Staccato:
            sim.unplug_at_exchange(120); // half-way through filling the edit buffer
            break;
        case Guasto::StaccatoAlSalvataggio:
            sim.unplug_at_exchange(SCAMBI_PRIMA_DEL_SALVATAGGIO + 1);
            break;
        case Guasto::RispostaPersa:
            sim.lose_replies(1);
            break;
        case Guasto::RispostaStorpiata:
            sim.garble_next_reply();
            break;
        }
    };

    auto esito = sincronizza(eventi, stato, false);

    ASSERT_FALSE(esito);
    EXPECT_NE(esito.error().find("\n\nI stopped at slot 012: 2 written and read back."), std::string::npos)
        << esito.error();
    EXPECT_FALSE(*stato.occupato());
    eventi.al_passo = nullptr;
    if (guasto == Guasto::Staccato || guasto == Guasto::StaccatoAlSalvataggio) sim.replug();
    dopo_il_guasto({}, {10, 11});
}

INSTANTIATE_TEST_SUITE_P(Casi, GuastoAMeta,
                         ::testing::Values(CasoGuasto{"Unplugged", Guasto::Staccato},
                                           CasoGuasto{"UnpluggedAtTheSave", Guasto::StaccatoAlSalvataggio},
                                           CasoGuasto{"LostReply", Guasto::RispostaPersa},
                                           CasoGuasto{"GarbledReply", Guasto::RispostaStorpiata}),
                         [](const auto& info) { return std::string(info.param.nome); });

// The save of slot 012 takes effect, but the write hears nothing of it: the answer to the save is lost,
// or the read-back is cut off by an unplug.
struct CasoSalvataggioTaciuto {
    const char* nome;
    void (*arma)(test::Simulatore&);
};

void PrintTo(const CasoSalvataggioTaciuto& caso, std::ostream* os) {
    *os << caso.nome;
}

class SalvataggioTaciuto : public AMeta, public ::testing::WithParamInterface<CasoSalvataggioTaciuto> {};

TEST_P(SalvataggioTaciuto, TheSlotIsThisProgramsOwnWriteNotDrift) {
    eventi.al_passo = [&](const eventi::Avanzamento& a) {
        if (a.fase == "write" && a.fatte == 2) GetParam().arma(sim);
    };
    auto esito = sincronizza(eventi, stato, false);
    ASSERT_FALSE(esito);
    ASSERT_NE(esito.error().find("\n\nI stopped at slot 012: 2 written and read back."), std::string::npos)
        << esito.error();
    eventi.al_passo = nullptr;
    if (sim.port().empty()) sim.replug();
    ASSERT_EQ(diversi(memoria(), prima), (std::vector<slot::Slot>{10, 11, 12}));
    sim.reset_counts();

    auto di_nuovo = sincronizza(eventi, stato, false);

    ASSERT_TRUE(di_nuovo) << di_nuovo.error();
    EXPECT_TRUE(di_nuovo->cambiate_da_altri.empty());
    EXPECT_EQ(di_nuovo->scritte, 3u);
    EXPECT_EQ(sim.counts().save, 3u);
    EXPECT_EQ(diversi(memoria(), voluti), std::vector<slot::Slot>{});
}

void risposta_al_salvataggio_persa(test::Simulatore& s) {
    s.lose_reply_at_exchange(SCAMBI_PRIMA_DEL_SALVATAGGIO + 1);
}

void rilettura_interrotta(test::Simulatore& s) {
    s.unplug_at_exchange(SCAMBI_PRIMA_DEL_SALVATAGGIO + 2);
}

INSTANTIATE_TEST_SUITE_P(Casi, SalvataggioTaciuto,
                         ::testing::Values(CasoSalvataggioTaciuto{"SaveAnswerLost",
                                                                  risposta_al_salvataggio_persa},
                                           CasoSalvataggioTaciuto{"ReadBackCutOff", rilettura_interrotta}),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST_F(AMeta, KilledBeforeConfirmingASlotLeavesItInDoubt) {
    scrittura_uccisa_prima_di("ok 012");

    // As at the next start: the last contents come back from the newest snapshot, the edits are gone.
    stato::Stato nuovo;
    *nuovo.serie() = sim.serial();
    auto ultimi = programmi_di(libreria(), libreria().snapshots().front());
    ASSERT_TRUE(ultimi);
    *nuovo.cache() = *ultimi;
    *nuovo.target() = std::move(*ultimi);
    auto anteprima = prepara_sync(nuovo);
    ASSERT_TRUE(anteprima) << anteprima.error();
    ASSERT_TRUE(anteprima->interrotta);
    EXPECT_EQ(anteprima->interrotta->in_dubbio, std::vector<slot::Slot>{12});

    dopo_il_guasto({12}, {10, 11, 12});
}

struct CasoUccisa {
    const char* nome;
    const char* riga;
    std::vector<slot::Slot> confermate;
};

void PrintTo(const CasoUccisa& caso, std::ostream* os) {
    *os << caso.nome;
}

class UccisaDopoIlSalvataggio : public AMeta, public ::testing::WithParamInterface<CasoUccisa> {};

// After a restart the slot in doubt holds the program sent to it, and the rest of the killed write comes back
// as pending changes. The next write, with one more edit, reads the slot in doubt again whatever kind of copy
// it takes, so its backup and the contents shown have it; it finds that slot already in place and writes the
// rest and the edit, nothing else.
TEST_P(UccisaDopoIlSalvataggio, TheNextWriteReadsTheSlotInDoubtAgainAndCarriesOn) {
    const CasoUccisa& caso = GetParam();
    scrittura_uccisa_prima_di(caso.riga);
    const slot::Slot in_dubbio = static_cast<slot::Slot>(10 + caso.confermate.size());
    ASSERT_EQ(memoria().at(in_dubbio).content_bytes(), voluti.at(in_dubbio).content_bytes());
    const auto riavvio = riavvia(sim.serial());
    stato::Stato& nuovo = riavvio->stato;
    for (const slot::Slot s : caso.confermate)
        EXPECT_EQ(nuovo.cache()->at(s), memoria().at(s)) << s;
    ASSERT_TRUE(comandi::rinomina(nuovo, 60, "Sixty"));
    const SlotMap atteso = *nuovo.target();
    EXPECT_EQ(diversi(atteso, voluti), std::vector<slot::Slot>{60});
    // The killed write planned slots 010 to 015.
    const std::size_t ancora = 6 - caso.confermate.size();
    auto anteprima = prepara_sync(nuovo);
    ASSERT_TRUE(anteprima) << anteprima.error();
    EXPECT_EQ(anteprima->da_scrivere, ancora + 1);
    sim.reset_counts();

    auto esito = sincronizza(eventi, nuovo, false);

    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(esito->gia_identiche, 1u) << "the slot in doubt already holds its program";
    EXPECT_EQ(esito->scritte, ancora);
    EXPECT_EQ(sim.counts().save, ancora);
    EXPECT_TRUE(esito->cambiate_da_altri.empty());
    EXPECT_EQ(diversi(memoria(), atteso), std::vector<slot::Slot>{});
    EXPECT_EQ(*nuovo.cache(), memoria());
    EXPECT_EQ(diversi(*nuovo.target(), memoria()), std::vector<slot::Slot>{});
    const auto copia = libreria().snapshots().front();
    ASSERT_EQ(copia.id, esito->backup);
    auto salvati = programmi_di(libreria(), copia);
    ASSERT_TRUE(salvati);
    EXPECT_EQ(salvati->at(in_dubbio), memoria().at(in_dubbio)) << "the backup holds what was there";
}

INSTANTIATE_TEST_SUITE_P(Casi, UccisaDopoIlSalvataggio,
                         ::testing::Values(CasoUccisa{"AtTheFirstSlot", "ok 010", {}},
                                           CasoUccisa{"AtTheThirdSlot", "ok 012", {10, 11}}),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST_F(AMeta, AJournalThatCannotRecordASlotStopsBeforeSendingIt) {
    test::ScrittureSpiate spia([](std::string_view riga) -> std::optional<atomic::IoError> {
        if (riga.starts_with("sent 012")) return atomic::IoError::from_errno(ENOSPC);
        return std::nullopt;
    });
    sim.reset_counts();

    auto esito = [&] {
        atomic::ScopedFileOps usa(spia);
        return sincronizza(eventi, stato, false);
    }();

    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.error(),
              atomic::to_string(atomic::IoError::from_errno(ENOSPC)) +
                  "\n\nI stopped at slot 012: 2 written and read back. Everything that was there "
                  "before is in the backup " +
                  id_piu_recente() + ".");
    EXPECT_EQ(sim.counts().save, 2u);
    dopo_il_guasto({}, {10, 11});
}

// ---- Whose instrument

TEST_F(Sync, AnotherInstrumentPluggedInIsRefusedAndNothingIsWritten) {
    come_letto();
    sostituisci({42});
    // The page's question to the maker's tool before every write leaves no link open.
    stato.device()->reset();
    sim.unplug();
    test::Simulatore altro({.seed = 2, .ports_file = sim.ports_file()});
    const SlotMap sua = memoria_di(altro);
    const std::string rifiuto = "this is a different Tessaril (" + altro.serial() +
                                "), not the one these programs belong to (" + sim.serial() +
                                "). Nothing was written: read it first, so we know which unit this is.";
    const std::size_t copie = libreria().snapshots().size();

    auto esito = sincronizza(eventi, stato, false);
    auto copia = copia_adesso(eventi, stato);

    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.error(), rifiuto);
    ASSERT_FALSE(copia);
    EXPECT_EQ(copia.error(), rifiuto);
    EXPECT_EQ(altro.counts().load, 0u);
    EXPECT_EQ(altro.counts().save, 0u);
    EXPECT_EQ(diversi(memoria_di(altro), sua), std::vector<slot::Slot>{});
    EXPECT_EQ(*stato.serie(), sim.serial()) << "the programs shown still belong to the first unit";
    EXPECT_EQ(libreria().snapshots().size(), copie);
    EXPECT_TRUE(giornali().empty());
}

TEST_F(Sync, TheLinkMustReachTheUnitWhoseLibraryIsInUse) {
    come_letto();
    sostituisci({42});
    unita::ricorda_unita(stato, "OTHERUNIT01");

    auto esito = sincronizza(eventi, stato, false);

    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.error(),
              "this is a different Tessaril (" + sim.serial() +
                  "), not the one these programs belong to (OTHERUNIT01). Nothing was written: "
                  "read it first, so we know which unit this is.");
    EXPECT_EQ(sim.counts().save, 0u);
}

TEST_F(Sync, WithoutAKnownUnitNothingStartsAndTheBusyFlagIsUntouched) {
    auto esito = sincronizza(eventi, stato, false);
    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.error(), "read the instrument first, so we know which unit this is");
    EXPECT_EQ(sim.counts().total, 0u);
    EXPECT_FALSE(*stato.occupato());
}

} // namespace
} // namespace tessaril::scrittura
