// After a write killed halfway and a restart, the changes it had still to make come back as pending at
// every start until they are written or the user gives them up; a Back Up Now gives nothing up, and the
// killed write's own saves stay its own whatever copies follow.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/copie.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/funzioni/strumento/unita.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tessaril-library/orologio.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::scrittura {
namespace {

using test::diversi;

class UccisaAMeta : public test::ConStrumento {
  protected:
    // Slots 010 to 015 get programs of their own; the write dies with 010 and 011 written and read back
    // and 012 saved but not confirmed.
    void SetUp() override {
        come_letto();
        prima = memoria();
        {
            auto target = stato.target();
            for (slot::Slot s = 10; s <= 15; ++s)
                target->insert_or_assign(s, test::programma("New " + slot::show(s), 90000 + s));
            voluti = *target;
        }
        scrittura_uccisa_prima_di("ok 012");
        ASSERT_EQ(diversi(memoria(), prima), (std::vector<slot::Slot>{10, 11, 12}));
    }

    SlotMap prima;
    SlotMap voluti;
};

struct CasoRinuncia;

class Rinuncia : public UccisaAMeta, public ::testing::WithParamInterface<CasoRinuncia> {
  public:
    void scarta_tutto(stato::Stato& nuovo) { ASSERT_TRUE(scarta(nuovo, std::nullopt)); }
    void leggi(stato::Stato& nuovo) {
        auto letto = strumento::leggi(eventi, nuovo);
        ASSERT_TRUE(letto) << letto.error();
    }
    // A Read after a Back Up Now of the same contents records no snapshot.
    void leggi_niente_di_nuovo(stato::Stato& nuovo) {
        auto copia = copie::copia_adesso(eventi, nuovo);
        ASSERT_TRUE(copia) << copia.error();
        auto letto = strumento::leggi(eventi, nuovo);
        ASSERT_TRUE(letto) << letto.error();
        EXPECT_EQ(letto->fotografia, copia->id);
    }
};

struct CasoRinuncia {
    const char* nome;
    void (Rinuncia::*rinuncia)(stato::Stato&);
    // Slot 012 holds the killed write's save, and the user still wants it there.
    bool dodici_resta;
};

void PrintTo(const CasoRinuncia& caso, std::ostream* os) {
    *os << caso.nome;
}

// What was given up never comes back: not at the next start, not in the preview, not on the instrument.
TEST_P(Rinuncia, TheChangesGivenUpNeverComeBack) {
    const auto nuovo = riavviato(sim.serial());
    ASSERT_EQ(diversi(*nuovo->target(), voluti), std::vector<slot::Slot>{});

    (this->*GetParam().rinuncia)(*nuovo);

    auto anteprima = prepara_sync(*nuovo);
    ASSERT_TRUE(anteprima) << anteprima.error();
    EXPECT_FALSE(anteprima->interrotta) << "the preview shows the ordinary balance";
    nuovo->device()->reset();
    const auto dopo = riavviato(sim.serial());
    auto di_nuovo = prepara_sync(*dopo);
    ASSERT_TRUE(di_nuovo) << di_nuovo.error();
    EXPECT_FALSE(di_nuovo->interrotta);
    for (slot::Slot s = 13; s <= 15; ++s)
        EXPECT_EQ(dopo->target()->at(s), dopo->cache()->at(s)) << s;
    ASSERT_TRUE(comandi::rinomina(*dopo, 60, "Sixty"));

    auto esito = sincronizza(eventi, *dopo, false);

    ASSERT_TRUE(esito) << esito.error();
    std::vector<slot::Slot> cambiate{10, 11};
    if (GetParam().dodici_resta) cambiate.push_back(12);
    cambiate.push_back(60);
    EXPECT_EQ(diversi(memoria(), prima), cambiate);
}

INSTANTIATE_TEST_SUITE_P(Casi, Rinuncia,
                         ::testing::Values(CasoRinuncia{"DiscardMyChanges", &Rinuncia::scarta_tutto, false},
                                           CasoRinuncia{"Read", &Rinuncia::leggi, true},
                                           CasoRinuncia{"ReadFindingNothingNew",
                                                        &Rinuncia::leggi_niente_di_nuovo, true}),
                         [](const auto& info) { return std::string(info.param.nome); });

// Another board added to the unit finds nothing of the killed write pending, and a write to it sends
// nothing of it.
TEST_F(UccisaAMeta, AnotherBoardAddedToTheUnitDoesNotCarryOnItsWrite) {
    ASSERT_TRUE(unita::unita_registra(stato, "Studio", "", std::nullopt));
    const std::string unita = libreria().unit();
    sim.unplug();
    test::Simulatore altra({.seed = 2, .ports_file = sim.ports_file()});
    const SlotMap sua = memoria_di(altra);
    {
        stato::Stato aggiunge;
        *aggiunge.serie() = altra.serial();
        auto registrata = unita::unita_registra(aggiunge, "", "", unita);
        ASSERT_TRUE(registrata) << registrata.error();
    }
    const auto nuovo = riavviato(altra.serial());
    auto anteprima = prepara_sync(*nuovo);
    ASSERT_TRUE(anteprima) << anteprima.error();
    EXPECT_FALSE(anteprima->interrotta);
    EXPECT_EQ(anteprima->da_scrivere, 0u);
    ASSERT_TRUE(comandi::rinomina(*nuovo, 60, "Sixty"));

    auto esito = sincronizza(eventi, *nuovo, true);

    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(diversi(memoria_di(altra), sua), std::vector<slot::Slot>{60});
}

// A save made on the panel after the killed write, which a Back Up Now recorded, stays: carrying on after
// a restart writes the rest around it.
TEST_F(UccisaAMeta, ASaveOnThePanelThatABackUpFoundStays) {
    sim.panel_save(14, "Panel");
    auto nuovo = riavviato(sim.serial());
    {
        orologio::Fermo dopo(orologio::adesso() + 60);
        auto copia = copie::copia_adesso(eventi, *nuovo);
        ASSERT_TRUE(copia) << copia.error();
    }
    nuovo = riavviato(sim.serial());
    EXPECT_EQ(nuovo->target()->at(14), nuovo->cache()->at(14));

    auto esito = sincronizza(eventi, *nuovo, false);

    ASSERT_TRUE(esito) << esito.error();
    const SlotMap ora = memoria();
    EXPECT_EQ(ora.at(14).name(), "Panel");
    EXPECT_EQ(diversi(ora, voluti), std::vector<slot::Slot>{14});
}

struct CasoCopia {
    const char* nome;
    // Makes the wanted contents; answers them.
    SlotMap (*vuole)(SlotMap);
    const char* uccisa_prima_di;
    bool riavvio_dopo_la_copia;
};

void PrintTo(const CasoCopia& caso, std::ostream* os) {
    *os << caso.nome;
}

SlotMap nuovi_da_10_a_15(SlotMap voluti) {
    for (slot::Slot s = 10; s <= 15; ++s)
        voluti.insert_or_assign(s, test::programma("New " + slot::show(s), 90000 + s));
    return voluti;
}

SlotMap scambio_10_20(SlotMap voluti) {
    std::swap(voluti.at(10), voluti.at(20));
    return voluti;
}

class CopiaPrimaDiProseguire : public test::ConStrumento, public ::testing::WithParamInterface<CasoCopia> {};

// Killed, started again, Back Up Now, then Carry on (with or without another start between): the killed
// write's own save is not asked about, the copy is not taken twice over, and the rest is written, a swap
// whole.
TEST_P(CopiaPrimaDiProseguire, TheRestIsStillPendingAndCarryingOnWritesIt) {
    const CasoCopia& caso = GetParam();
    come_letto();
    const SlotMap voluti = caso.vuole(*stato.target());
    *stato.target() = voluti;
    scrittura_uccisa_prima_di(caso.uccisa_prima_di);
    ASSERT_NE(diversi(memoria(), voluti), std::vector<slot::Slot>{});
    auto nuovo = riavviato(sim.serial());
    {
        // A minute later: the copy is plainly newer than the killed write.
        orologio::Fermo dopo(orologio::adesso() + 60);
        auto copia = copie::copia_adesso(eventi, *nuovo);
        ASSERT_TRUE(copia) << copia.error();
    }
    if (caso.riavvio_dopo_la_copia) nuovo = riavviato(sim.serial());
    auto anteprima = prepara_sync(*nuovo);
    ASSERT_TRUE(anteprima) << anteprima.error();
    ASSERT_TRUE(anteprima->interrotta);
    EXPECT_TRUE(anteprima->interrotta->riprende);
    EXPECT_EQ(diversi(*nuovo->target(), voluti), std::vector<slot::Slot>{});
    sim.reset_counts();

    auto esito = sincronizza(eventi, *nuovo, false);

    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(esito->cambiate_da_altri, std::vector<slot::Slot>{});
    EXPECT_EQ(diversi(memoria(), voluti), std::vector<slot::Slot>{});
    EXPECT_LT(sim.counts().load, 100u) << "a copy of the slots to write, not of all 500";
    auto dopo = prepara_sync(*nuovo);
    ASSERT_TRUE(dopo) << dopo.error();
    EXPECT_FALSE(dopo->interrotta);
}

INSTANTIATE_TEST_SUITE_P(Casi, CopiaPrimaDiProseguire,
                         ::testing::Values(CasoCopia{"ThenCarryOn", nuovi_da_10_a_15, "ok 012", false},
                                           CasoCopia{"ThenARestart", nuovi_da_10_a_15, "ok 012", true},
                                           CasoCopia{"ASwapKilledBetweenItsHalves", scambio_10_20, "sent 020",
                                                     true}),
                         [](const auto& info) { return std::string(info.param.nome); });

} // namespace
} // namespace tessaril::scrittura
