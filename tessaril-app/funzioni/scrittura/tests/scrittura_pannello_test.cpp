// A save on the instrument's panel that lands while a write runs, after its safety copy read the slot: a
// slot the user changed is never written over without the question, and one the user left alone keeps it.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/funzioni/strumento/fotografia.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tessaril-library/giornale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tessaril::scrittura {
namespace {

using test::diversi;

// The slots renamed here, in the order the write takes them.
const std::vector<slot::Slot> RINOMINATE = {10, 15, 20, 25, 30, 34, 40};

class Pannello : public test::ConStrumento {
  protected:
    void SetUp() override {
        come_letto();
        prima = memoria();
        for (const slot::Slot s : RINOMINATE)
            ASSERT_TRUE(comandi::rinomina(stato, s, "Mine " + slot::show(s)));
        voluti = *stato.target();
        sim.reset_counts();
    }

    // Saves `slot` on the panel once, right after the report `fatte` (0: the last) of `fase`.
    void salva_dopo(const std::string& fase, std::uint16_t fatte, slot::Slot slot,
                    const std::optional<std::string>& nome) {
        eventi.al_passo = [=, this, fatto = false](const eventi::Avanzamento& a) mutable {
            if (fatto || a.fase != fase || a.fatte != (fatte == 0 ? a.totali : fatte)) return;
            fatto = true;
            sim.panel_save(slot, nome);
            dal_pannello = sim.slot_bytes(slot);
        };
    }

    SlotMap prima;
    SlotMap voluti;
    std::vector<std::uint8_t> dal_pannello;
};

struct CasoPannello {
    const char* nome;
    slot::Slot slot;
    // Saved right after this progress report (`fatte` 0: the phase's last).
    const char* fase;
    std::uint16_t fatte;
    // The name saved; none: the same program saved again, only its save counter moves.
    std::optional<std::string> nome_dato;
};

void PrintTo(const CasoPannello& caso, std::ostream* os) {
    *os << caso.nome;
}

class SalvatoNelFrattempo : public Pannello, public ::testing::WithParamInterface<CasoPannello> {};

TEST_P(SalvatoNelFrattempo, TheWriteStopsThereAndAsksUntilTheUserWritesAnyway) {
    const CasoPannello& caso = GetParam();
    salva_dopo(caso.fase, caso.fatte, caso.slot, caso.nome_dato);

    auto fermata = sincronizza(eventi, stato, false);

    eventi.al_passo = nullptr;
    ASSERT_FALSE(dal_pannello.empty()) << "the panel save never landed";
    ASSERT_FALSE(fermata);
    // The instrument: the slots before it written and read back, the panel's program left where it was
    // saved, nothing sent to the slots after it. The question says how many were written first.
    const auto dove = std::find(RINOMINATE.begin(), RINOMINATE.end(), caso.slot);
    const std::vector<slot::Slot> scritte(RINOMINATE.begin(), dove);
    const std::string domanda = "SCOSTAMENTO|1|" + slot::show(caso.slot);
    EXPECT_EQ(fermata.error(), domanda + "|" + std::to_string(scritte.size()));
    const SlotMap ora = memoria();
    EXPECT_EQ(sim.slot_bytes(caso.slot), dal_pannello);
    EXPECT_EQ(sim.counts().save, scritte.size());
    for (const slot::Slot s : scritte)
        EXPECT_EQ(ora.at(s).name(), "Mine " + slot::show(s));
    for (auto dopo = dove + 1; dopo != RINOMINATE.end(); ++dopo)
        EXPECT_EQ(ora.at(*dopo), prima.at(*dopo));
    // The journal confirms the slots done and names the slot that stopped the write.
    const auto interrotti = giornale::interrotti(libreria());
    ASSERT_EQ(interrotti.size(), 1u);
    EXPECT_EQ(interrotti[0].ok, std::set<slot::Slot>(scritte.begin(), scritte.end()));
    EXPECT_TRUE(interrotti[0].sent.empty());
    ASSERT_EQ(interrotti[0].failed.count(caso.slot), 1u);
    EXPECT_TRUE(
        interrotti[0].failed.at(caso.slot).starts_with("slot " + slot::show(caso.slot) + " was saved"))
        << interrotti[0].failed.at(caso.slot);
    for (const slot::Slot s : scritte)
        EXPECT_EQ(stato.cache()->at(s), ora.at(s));
    EXPECT_EQ(*stato.target(), voluti);
    EXPECT_FALSE(*stato.occupato());

    // Cancelled: the next write's copy reads the slot and asks again.
    auto ancora = sincronizza(eventi, stato, false);

    ASSERT_FALSE(ancora);
    EXPECT_EQ(ancora.error(), domanda);
    EXPECT_EQ(sim.slot_bytes(caso.slot), dal_pannello);

    // Written anyway: knowingly, and what the panel saved is in the backup taken first.
    auto forzata = sincronizza(eventi, stato, true);

    ASSERT_TRUE(forzata) << forzata.error();
    EXPECT_EQ(forzata->cambiate_da_altri, std::vector<slot::Slot>{caso.slot});
    EXPECT_EQ(diversi(memoria(), voluti), std::vector<slot::Slot>{});
    const snapshot::Snapshot copia = libreria().snapshots().front();
    ASSERT_EQ(copia.id, forzata->backup);
    const auto salvati = strumento::programmi_di(libreria(), copia);
    ASSERT_TRUE(salvati);
    const auto nel_backup = salvati->at(caso.slot).bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(nel_backup.begin(), nel_backup.end()), dal_pannello);
}

INSTANTIATE_TEST_SUITE_P(
    Casi, SalvatoNelFrattempo,
    ::testing::Values(CasoPannello{"TheFirstSlotOnceTheCopyReadIt", 10, "backup", 0, "Panel"},
                      CasoPannello{"ALaterSlotWhileEarlierOnesAreWritten", 34, "write", 1, "Panel"},
                      CasoPannello{"TheSameProgramSavedAgain", 34, "write", 1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.nome); });

// Nothing was sent to the slot the write stopped at, and what the panel saved there is not this program's:
// after a restart, with the rename taken back, the next write still asks before covering it.
TEST_F(Pannello, AfterARestartTheSlotItStoppedAtIsStillAskedAbout) {
    salva_dopo("write", 1, 34, "Panel");
    ASSERT_FALSE(sincronizza(eventi, stato, false));
    eventi.al_passo = nullptr;
    // The program that ends lets go of its link.
    stato.device()->reset();
    const auto riavvio = riavviato(sim.serial());
    ASSERT_TRUE(scarta(*riavvio, 34));

    auto esito = sincronizza(eventi, *riavvio, false);

    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.error(), "SCOSTAMENTO|1|034");
    EXPECT_EQ(sim.slot_bytes(34), dal_pannello);
}

TEST_F(Pannello, ASlotTheUserLeftAloneKeepsWhatThePanelSaved) {
    salva_dopo("write", 1, 100, "Panel");

    auto esito = sincronizza(eventi, stato, false);

    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(esito->scritte, RINOMINATE.size());
    EXPECT_TRUE(esito->cambiate_da_altri.empty());
    EXPECT_EQ(memoria().at(100).name(), "Panel");
    EXPECT_EQ(diversi(memoria(), voluti), std::vector<slot::Slot>{100});
}

} // namespace
} // namespace tessaril::scrittura
