// The write preview: what the pending write would do, counted from the two maps, and the earlier write
// that stopped halfway, found in the unit's journals. No instrument is needed.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/copie.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/funzioni/strumento/informazioni.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-app/tests/mappe.h"
#include "tessaril-library/giornale.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaril::scrittura {
namespace {

using test::programma;

// Checks `prepara_sync` by setting up an application state by hand and comparing the preview it
// returns. The fixture names the unit, which `prepara_sync` needs to find the library. The tests
// then fill the cache and target maps, edit the target or leave journals in the library, and read
// back the counts, the covered names and the interrupted write.
constexpr const char* UNITA = "0123456789ABCDEF01234567";

class Anteprima : public test::CasaFinta {
  protected:
    // Without a serial `luoghi::libreria` fails, so it is set before any test body runs and
    // `libreria()` can dereference its result unchecked.
    Anteprima() { *stato.serie() = UNITA; }

    snapshot::Libreria libreria() { return std::move(*luoghi::libreria(stato)); }

    stato::Stato stato;
};

// The library is resolved before the cache is looked at, so a state with no serial gets the unit
// error, and one with a serial but an empty cache gets the second.
TEST_F(Anteprima, NeedsAUnitAndItsContents) {
    stato::Stato vuoto;
    EXPECT_EQ(prepara_sync(vuoto).error(), "read the instrument first, so we know which unit this is");
    EXPECT_EQ(prepara_sync(stato).error(), "read the instrument first");
}

TEST_F(Anteprima, NothingPendingCountsEverySlotIdentical) {
    test::carica(stato, test::strumento_pieno());

    auto p = prepara_sync(stato);

    ASSERT_TRUE(p) << p.error();
    Preparazione attesa;
    attesa.identici = 500;
    // `prepara_sync` leaves this field at its default, so it stays 20.5 however many slots are
    // pending.
    attesa.secondi_backup = 20.5;
    attesa.cartella = (radice() / UNITA).string();
    EXPECT_EQ(*p, attesa);
}

TEST_F(Anteprima, CountsWhatTheWriteWouldDoAndWhichNamedProgramsItCovers) {
    const SlotMap strumento = test::strumento_pieno();
    test::carica(stato, strumento);
    {
        // The handle holds the target map's lock, which `prepara_sync` takes too; the block
        // releases it before the call.
        auto target = stato.target();
        // An unnamed program replaced: written, covering nothing.
        target->insert_or_assign(7, programma("Fills 007", 7007));
        // A named one renamed: only its name changes, and the old name is covered.
        program::Program rinominato = strumento.at(8);
        ASSERT_TRUE(rinominato.set_name("Renamed"));
        target->insert_or_assign(8, rinominato);
        // A named one replaced by another sound.
        target->insert_or_assign(120, programma("Other", 7120));
        // A named one's tags.
        program::Program etichettato = strumento.at(200);
        // Flipping one bit guarantees that the tags differ, whatever they were.
        etichettato.set_tags(etichettato.tags() ^ 1);
        target->insert_or_assign(200, etichettato);
    }

    auto p = prepara_sync(stato);

    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->da_scrivere, 4u);
    // Slots 8, 120 and 200 held named programs; slot 7 is written too but held an unnamed one.
    // Only 8 and 200 keep their sound, hence 2 below, and 500 - 4 leaves 496 identical.
    EXPECT_EQ(p->sostituzioni, 3u);
    EXPECT_EQ(p->solo_metadati, 2u);
    EXPECT_EQ(p->identici, 496u);
    EXPECT_EQ(p->coperti,
              (std::vector<std::string>{"008 " + strumento.at(8).name(), "120 " + strumento.at(120).name(),
                                        "200 " + strumento.at(200).name()}));
    EXPECT_DOUBLE_EQ(p->secondi_scrittura, 4 * 0.155);
    EXPECT_EQ(p->secondi_backup, 20.5);
    EXPECT_FALSE(p->interrotta);
}

TEST_F(Anteprima, ReportsTheNewestWriteThatStoppedHalfway) {
    test::carica(stato, test::strumento_pieno());
    const auto id = oggetti::impronta(programma("X", 1).content_bytes());
    {
        orologio::Fermo ora(1'700'000'000);
        // The journal plans 10 slots and goes out of scope without `concludi`, which leaves it
        // interrupted.
        auto scrittura = giornale::Giornale::apri(libreria(), "2023-11-14_22-00-00", 10);
        ASSERT_TRUE(scrittura);
        for (slot::Slot s : {10, 11, 12}) {
            ASSERT_TRUE(scrittura->in_invio(s, id));
            ASSERT_TRUE(scrittura->confermato(s, 1));
        }
        // Sent and never confirmed, so slot 13 is in doubt and still counts as to be redone: 10
        // planned - 3 confirmed = 7.
        ASSERT_TRUE(scrittura->in_invio(13, id));
    }

    auto p = prepara_sync(stato);

    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(p->interrotta);
    // The time comes from the journal's clock, not from the backup's id, which says 22:00.
    // `riprende` stays false: no plan was noted in the journal and no change is pending.
    EXPECT_EQ(*p->interrotta, (Interrotta{"14-11-2023 22:13", 3, {13}, 7, "2023-11-14_22-00-00"}));
    // `ordered_json` keeps insertion order, so this also pins the order of the fields.
    EXPECT_EQ(nlohmann::ordered_json(*p).dump(),
              R"({"da_scrivere":0,"sostituzioni":0,"solo_metadati":0,"identici":500,"coperti":[],)"
              R"("secondi_scrittura":0.0,"secondi_backup":20.5,"cartella":")" +
                  (radice() / UNITA).string() +
                  R"(","interrotta":{"quando":"14-11-2023 22:13","confermate":3,"in_dubbio":[13],)"
                  R"("da_rifare":7,"backup":"2023-11-14_22-00-00","riprende":false}})");

    // Once a later write of the unit has finished, the stopped one is no longer reported.
    {
        // A hundred seconds after the stopped write, so that this journal is the newer one.
        orologio::Fermo dopo(1'700'000'100);
        auto finita = giornale::Giornale::apri(libreria(), "2023-11-14_22-14-00", 0);
        ASSERT_TRUE(finita);
        ASSERT_TRUE(std::move(*finita).concludi());
    }
    EXPECT_FALSE(prepara_sync(stato)->interrotta);
}

} // namespace
} // namespace tessaril::scrittura
