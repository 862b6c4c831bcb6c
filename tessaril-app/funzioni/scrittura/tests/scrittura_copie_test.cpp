// Safety copies and backups against the simulated instrument: full and incremental copies, a copy that
// stops part-way, the backup list with its distances, the slot-by-slot detail and the undoable restore.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/copie.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/funzioni/strumento/fotografia.h"
#include "tessaril-app/funzioni/strumento/informazioni.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessaril::copie {
namespace {

namespace fs = std::filesystem;
using strumento::fotografia_di;
using strumento::programmi_di;
using test::fatte;

// Counts direct entries only and answers 0 for a folder that does not exist, since
// directory_iterator would throw on one. The tests use it to see how many files a copy left
// behind.
std::size_t file_in(const fs::path& cartella) {
    std::size_t n = 0;
    if (fs::exists(cartella))
        for ([[maybe_unused]] const auto& voce : fs::directory_iterator(cartella))
            ++n;
    return n;
}

class Copie : public test::ConStrumento {};

TEST_F(Copie, BackUpNowReadsEverySlotAndAnswersItsListEntry) {
    *stato.serie() = sim.serial();

    auto voce = copia_adesso(eventi, stato);

    ASSERT_TRUE(voce) << voce.error();
    const auto elenco = libreria().snapshots();
    ASSERT_EQ(elenco.size(), 1u);
    const snapshot::Snapshot& copia = elenco.front();
    // ordered_json keeps the order in which the keys were added, so this pins the names, their
    // order and the nulls as well as the values. A first backup has nothing before it, hence the
    // null distance and the empty list. strumento_noto is true although the cache is empty, unlike
    // what copie() answers for a state with nothing read.
    EXPECT_EQ(nlohmann::ordered_json(*voce).dump(),
              R"({"id":")" + copia.id + R"(","quando":")" + copia.leggibile() +
                  R"(","posizioni":500,"diversi":0,"dalla_precedente":null,"quali":[],"strumento_noto":true,)"
                  R"("verificate":500,"ereditata_da":null})");
    std::vector<unsigned> attese;
    // Progress is reported every eight slots and once more at the end. 500 is not a multiple of 8,
    // so the reports run 8, 16, ... 496 and then 500.
    for (unsigned n = 8; n < 500; n += 8)
        attese.push_back(n);
    attese.push_back(500);
    EXPECT_EQ(fatte(eventi.della_fase("backup")), attese);
    for (const auto& a : eventi.della_fase("backup"))
        EXPECT_EQ(a.totali, 500u);
    // The save counters are checked apart from the programs, because each entry of the snapshot
    // carries its own.
    const SlotMap strumento = memoria();
    for (const auto& [s, v] : copia.voci)
        EXPECT_EQ(v.contatore, strumento.at(s).save_counter()) << s;
    auto programmi = programmi_di(libreria(), copia);
    ASSERT_TRUE(programmi);
    EXPECT_EQ(*programmi, strumento);
    // A copy touches neither the maps nor the busy flag.
    EXPECT_TRUE(stato.cache()->empty());
    EXPECT_TRUE(stato.target()->empty());
    EXPECT_FALSE(*stato.occupato());

    // A second copy of the same contents must come back under the first one's id and leave a
    // single file in the snapshot folder.
    auto ancora = copia_adesso(eventi, stato);
    ASSERT_TRUE(ancora);
    EXPECT_EQ(ancora->id, voce->id) << "an unchanged instrument gives the same backup";
    EXPECT_EQ(file_in(libreria().snapshots_dir()), 1u);
}

TEST_F(Copie, WithoutAKnownUnitNothingIsRead) {
    auto voce = copia_adesso(eventi, stato);
    ASSERT_FALSE(voce);
    EXPECT_EQ(voce.error(), "read the instrument first, so we know which unit this is");
    // The refusal has to come before any exchange with the instrument, not after a failed attempt
    // to read it.
    EXPECT_EQ(sim.counts().total, 0u);
    EXPECT_EQ(copie(stato).error(), "read the instrument first, so we know which unit this is");
}

TEST_F(Copie, ACopyThatStopsIsSetAsideNamingItsSlotAndTheLinkRecovers) {
    come_letto();
    // The read done by come_letto() has already recorded a snapshot. It is the one that must
    // remain alone in the list after the failed copy, and it serves as the source for the recovery
    // below.
    const snapshot::Snapshot letta = libreria().snapshots().front();
    // After 40 slots: slots 040 and 041 are read (81 exchanges each), then the instrument leaves the bus.
    eventi.al_passo = [&](const eventi::Avanzamento& a) {
        // Reports come every eight slots, so 40 is one of them. Slots count from 000, so 40 done
        // means 000 to 039. The next two take 162 exchanges, and the 163rd, the first of slot 042,
        // finds no instrument: 42 slots done, stopped at 042.
        if (a.fatte == 40) sim.unplug_at_exchange(2 * 81 + 1);
    };

    auto voce = copia_adesso(eventi, stato);

    ASSERT_FALSE(voce);
    const std::string inizio = "the safety copy stopped at 42 of 500 (";
    const std::string fine = "). Nothing was written: without a complete copy we do not start.";
    EXPECT_TRUE(voce.error().starts_with(inizio)) << voce.error();
    EXPECT_TRUE(voce.error().ends_with(fine)) << voce.error();
    ASSERT_EQ(libreria().snapshots().size(), 1u);
    ASSERT_EQ(file_in(libreria().interrupted_dir()), 1u);
    // Taking the first entry without comparing it with the end is valid only because the line
    // before asserted that there is exactly one.
    const fs::path messa_da_parte = fs::directory_iterator(libreria().interrupted_dir())->path();
    const std::string manifesto = test::leggi_file(messa_da_parte);
    // Cuts the variable reason out from between the fixed opening and closing words, so the test
    // can look for the same reason in the file set aside without spelling it out.
    const std::string motivo =
        voce.error().substr(inizio.size(), voce.error().size() - inizio.size() - fine.size());
    EXPECT_NE(manifesto.find(motivo + " at slot 042"), std::string::npos) << manifesto;
    // The interrupted copy has a file and a name, but looking it up by that name must fail, so
    // that a partial copy cannot be restored.
    EXPECT_EQ(copia_dettaglio(stato, messa_da_parte.stem().string()).error(), "no backup with that name");

    // The link that hung up is replaced by one to the instrument plugged in again.
    eventi.al_passo = nullptr;
    sim.replug();
    // Success here shows that a working link is in use again. The three slots hold what they held
    // before, so the answer is the source snapshot itself.
    auto dopo = fotografia_di(eventi, stato, libreria(), letta, std::vector<slot::Slot>{40, 41, 42});
    ASSERT_TRUE(dopo) << dopo.error();
    EXPECT_EQ(dopo->snapshot.id, letta.id);
}

TEST_F(Copie, AnIncrementalCopyReadsOnlyItsSlotsAndTakesOverTheRest) {
    come_letto();
    const snapshot::Snapshot fonte = libreria().snapshots().front();
    // Clears what come_letto() counted, so the totals below belong to the incremental copies
    // alone.
    sim.reset_counts();

    // An empty list means nothing to read: the source is handed back with no progress report and
    // no exchange.
    auto nessuno = fotografia_di(eventi, stato, libreria(), fonte, std::vector<slot::Slot>{});
    ASSERT_TRUE(nessuno) << nessuno.error();
    EXPECT_EQ(nessuno->snapshot.id, fonte.id);
    EXPECT_TRUE(nessuno->letti.empty());
    EXPECT_EQ(eventi.quanti(), 0u);
    EXPECT_EQ(sim.counts().total, 0u);

    // Three slots are fewer than the step of eight, so only the closing report appears. Each slot
    // costs one load, which is how the test knows that the other 497 were not read.
    auto uguali = fotografia_di(eventi, stato, libreria(), fonte, std::vector<slot::Slot>{3, 9, 7});
    ASSERT_TRUE(uguali) << uguali.error();
    EXPECT_EQ(uguali->snapshot.id, fonte.id) << "nothing changed: the source stands for the copy";
    EXPECT_EQ(fatte(eventi.della_fase("backup")), std::vector<unsigned>{3});
    EXPECT_EQ(sim.counts().load, 3u);

    // One changed slot out of the three read is enough to make a new snapshot. It names its
    // source, counts 3 slots as verified now and still lists all 500.
    sim.panel_save(9, "Changed");
    auto cambiata = fotografia_di(eventi, stato, libreria(), fonte, std::vector<slot::Slot>{3, 9, 7});
    ASSERT_TRUE(cambiata) << cambiata.error();
    const snapshot::Snapshot& nuova = cambiata->snapshot;
    EXPECT_NE(nuova.id, fonte.id);
    ASSERT_TRUE(nuova.inherited_from);
    EXPECT_EQ(nuova.inherited_from->first, fonte.id);
    EXPECT_EQ(nuova.verified_now, 3u);
    EXPECT_EQ(nuova.voci.size(), 500u);
    for (const auto& [s, v] : nuova.voci)
        if (s != 9) {
            // Slots 3 and 7 were read again and the rest taken over, yet the entries of both kinds
            // must equal the source's, save counter included.
            EXPECT_EQ(v, fonte.voci.at(s)) << s;
        }
    EXPECT_EQ(cambiata->letti.at(9).name(), "Changed");
    EXPECT_EQ(cambiata->letti.size(), 3u);
}

// Two backups: the one the read recorded, and one after changes on the instrument itself.
class DueCopie : public test::ConStrumento {
  protected:
    void SetUp() override {
        come_letto();
        // Keeps the contents as first read, before the panel saves below. The tests take the old
        // names and programs from here.
        prima = *stato.cache();
        vecchia = libreria().snapshots().front();
        // Twenty new names here, plus slots 50 and 60 below, make the 22 differences the tests
        // expect. Slot 300 must not add to them.
        for (unsigned s = 1; s <= 20; ++s)
            sim.panel_save(static_cast<slot::Slot>(s), "Panel " + std::to_string(s));
        sim.panel_save(300); // the save counter alone
        sim.set_slot(50, test::programma("Other", 5555, 7).bytes());
        program::Program etichettato = prima.at(60);
        // Flipping the lowest bit changes the tags whatever they were, and leaves the name and the
        // sound as they are.
        etichettato.set_tags(etichettato.tags() ^ 1);
        sim.set_slot(60, etichettato.bytes());
        // Reading again records the second backup and makes it the instrument's contents.
        come_letto();
        // The newest snapshot comes first in the list, so the same call that gave the old backup
        // now gives the new one.
        nuova = libreria().snapshots().front();
        ASSERT_NE(nuova.id, vecchia.id);
    }

    SlotMap prima;
    snapshot::Snapshot vecchia;
    snapshot::Snapshot nuova;
};

// The 22 slots whose contents differ between the two backups, in ascending order as the detail
// lists them. Slot 300 is left out because only its save counter moved.
std::vector<slot::Slot> cambiate_sul_pannello() {
    std::vector<slot::Slot> slot;
    for (unsigned s = 1; s <= 20; ++s)
        slot.push_back(static_cast<slot::Slot>(s));
    slot.push_back(50);
    slot.push_back(60);
    return slot;
}

TEST_F(DueCopie, TheListGivesEachBackupsDistanceFromTheInstrumentAndFromTheOneBefore) {
    auto elenco = copie(stato);

    ASSERT_TRUE(elenco) << elenco.error();
    ASSERT_EQ(elenco->size(), 2u);
    const VoceBackup& recente = (*elenco)[0];
    const VoceBackup& antica = (*elenco)[1];
    EXPECT_EQ(recente.id, nuova.id);
    // The second read made this backup the instrument's contents, so nothing differs.
    EXPECT_EQ(recente.diversi, 0u);
    EXPECT_EQ(recente.dalla_precedente, 22u) << "a save counter alone is no difference";
    // The list of slots stops at the first twelve, while the count beside it covers all 22.
    EXPECT_EQ(recente.quali, (std::vector<slot::Slot>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_TRUE(recente.strumento_noto);
    EXPECT_EQ(antica.id, vecchia.id);
    EXPECT_EQ(antica.quando, vecchia.leggibile());
    EXPECT_EQ(antica.diversi, 22u);
    // The oldest backup has none before it, so its distance is absent rather than zero.
    EXPECT_EQ(antica.dalla_precedente, std::nullopt);
    EXPECT_TRUE(antica.quali.empty());
    EXPECT_EQ(antica.posizioni, 500u);
    EXPECT_EQ(antica.verificate, 500u);
    EXPECT_EQ(antica.ereditata_da, std::nullopt);
}

TEST_F(DueCopie, TheDetailTellsSlotBySlotWhatRestoringWouldChange) {
    auto dettaglio = copia_dettaglio(stato, vecchia.id);

    ASSERT_TRUE(dettaglio) << dettaglio.error();
    EXPECT_EQ(dettaglio->quando, vecchia.leggibile());
    EXPECT_TRUE(dettaglio->contro_strumento);
    std::vector<slot::Slot> slot;
    for (const auto& r : dettaglio->righe)
        slot.push_back(r.slot);
    EXPECT_EQ(slot, cambiate_sul_pannello());
    // Throws when the slot has no row, so a missing row fails the test instead of being compared
    // as an empty one.
    const auto riga = [&](slot::Slot s) {
        for (const auto& r : dettaglio->righe)
            if (r.slot == s) return r;
        throw std::runtime_error("no row for " + slot::show(s));
    };
    // A row's first name is what the slot holds now and the second what restoring would put there.
    // The fixture's `prima` is the old contents, so it supplies the second.
    EXPECT_EQ(riga(1), (RigaCopia{1, "Panel 1", prima.at(1).name(), "name"}));
    // The bytes C2 B7 are the UTF-8 middle dot that separates the kinds of change. Slot 50 got a
    // wholly different program, so all three are listed.
    EXPECT_EQ(riga(50), (RigaCopia{50, "Other", prima.at(50).name(), "sound \xC2\xB7 name \xC2\xB7 tags"}));
    EXPECT_EQ(riga(60), (RigaCopia{60, prima.at(60).name(), prima.at(60).name(), "tags"}));
    EXPECT_EQ(nlohmann::ordered_json(riga(60)).dump(), R"({"slot":60,"prima":")" + prima.at(60).name() +
                                                           R"(","dopo":")" + prima.at(60).name() +
                                                           R"(","cosa":"tags"})");
    EXPECT_EQ(copia_dettaglio(stato, "1999-01-01_00-00-00").error(), "no backup with that name");
}

TEST_F(DueCopie, WithNothingReadTheDetailComparesWithTheWantedContents) {
    stato::Stato vuoto;
    *vuoto.serie() = sim.serial();
    // With the cache empty the detail falls back on the target. Only slot 001 is there, so the
    // other 499 count as different simply by being absent.
    vuoto.target()->insert_or_assign(1, prima.at(1));

    auto elenco = copie(vuoto);
    auto dettaglio = copia_dettaglio(vuoto, vecchia.id);

    ASSERT_TRUE(elenco);
    for (const auto& v : *elenco) {
        // Zero here does not mean equal: there is nothing to compare with, and strumento_noto
        // being false is what tells the two apart.
        EXPECT_EQ(v.diversi, 0u);
        EXPECT_FALSE(v.strumento_noto);
    }
    ASSERT_TRUE(dettaglio);
    EXPECT_FALSE(dettaglio->contro_strumento);
    EXPECT_EQ(dettaglio->righe.size(), 499u) << "every slot but 001, which the wanted contents hold already";
}

TEST_F(DueCopie, RestoringIsOneStepThatUndoTakesBack) {
    // A pending change made before the restore. Loading the backup replaces it, and a single undo
    // must bring it back.
    ASSERT_TRUE(comandi::rinomina(stato, 400, "Pending"));
    const SlotMap voluti = *stato.target();
    auto bilancio_prima = comandi::bilancio(stato);
    ASSERT_TRUE(bilancio_prima);

    auto righe = carica_copia(stato, vecchia.id);

    ASSERT_TRUE(righe) << righe.error();
    auto attesi = programmi_di(libreria(), vecchia);
    ASSERT_TRUE(attesi);
    EXPECT_EQ(*stato.target(), *attesi);
    {
        // The two handles live in a block of their own, so they are gone before the calls below
        // use the state again.
        auto cache = stato.cache();
        auto target = stato.target();
        EXPECT_EQ(*righe, modello::righe(*cache, *target));
    }
    EXPECT_EQ(stato.modifiche()->prossimo_annulla(), "load backup " + vecchia.leggibile());
    auto dopo = comandi::bilancio(stato);
    ASSERT_TRUE(dopo);
    // The same 22 slots as in the detail. The rename of slot 400 no longer counts, because the
    // whole target is now the backup's.
    EXPECT_EQ(dopo->da_scrivere, 22u);

    ASSERT_TRUE(comandi::annulla(stato));
    EXPECT_EQ(*stato.target(), voluti);
    EXPECT_EQ(comandi::bilancio(stato)->da_scrivere, bilancio_prima->da_scrivere);
    EXPECT_EQ(comandi::bilancio(stato)->coperti, bilancio_prima->coperti);
}

TEST_F(DueCopie, AnUnknownOrDamagedBackupChangesNothing) {
    ASSERT_TRUE(comandi::rinomina(stato, 400, "Pending"));
    const SlotMap voluti = *stato.target();
    // The next undo label is kept to show later that none of the refused loads added a step to the
    // history.
    const auto annulla = stato.modifiche()->prossimo_annulla();

    EXPECT_EQ(carica_copia(stato, "1999-01-01_00-00-00").error(), "no backup with that name");
    *stato.occupato() = true;
    // The expected error is asked of da_cambiare while the busy flag is still set, so the load
    // must refuse in the same words as any other change.
    EXPECT_EQ(carica_copia(stato, vecchia.id).error(), comandi::da_cambiare(stato).error())
        << "a write is under way";
    *stato.occupato() = false;

    // Removes the stored program of a single slot. That is enough for both the load and the detail
    // to fail as a whole, with one message carrying the short id of the lost object.
    const oggetti::ObjectId perso = vecchia.voci.at(50).id;
    fs::remove(libreria().objects().percorso(perso));
    auto caricata = carica_copia(stato, vecchia.id);
    auto dettaglio = copia_dettaglio(stato, vecchia.id);
    ASSERT_FALSE(caricata);
    EXPECT_NE(caricata.error().find(perso.breve()), std::string::npos) << caricata.error();
    ASSERT_FALSE(dettaglio);
    EXPECT_EQ(dettaglio.error(), caricata.error());

    // The target still holds the pending rename, so the failed load did not leave some slots
    // replaced and others not.
    EXPECT_EQ(*stato.target(), voluti);
    EXPECT_EQ(stato.modifiche()->prossimo_annulla(), annulla);
}

} // namespace
} // namespace tessaril::copie
