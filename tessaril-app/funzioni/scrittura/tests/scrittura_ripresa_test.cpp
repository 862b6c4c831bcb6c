// After a restart: a write that the program's death cut off is carried on from the plan its journal holds,
// and a write made on a safety copy taken while the clock ran ahead is still found as this program's own.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tessaril-library/giornale.h"
#include "tessaril-library/orologio.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace tessaril::scrittura {
namespace {

namespace fs = std::filesystem;
using test::diversi;

class Riavvii : public test::ConStrumento {
  protected:
    std::unique_ptr<stato::Stato> riavvia() { return riavviato(sim.serial()); }
};

// Sixty slots, 100 to 159, get programs of their own; the write of them dies with twenty written and
// read back and the twenty-first saved on the instrument but not yet journaled as confirmed.
class DopoLaMorte : public Riavvii {
  protected:
    static constexpr unsigned PRIMO = 100;
    static constexpr unsigned QUANTI = 60;
    static constexpr slot::Slot IN_DUBBIO = PRIMO + 20;

    void SetUp() override {
        come_letto();
        prima = memoria();
        {
            auto target = stato.target();
            for (unsigned s = PRIMO; s < PRIMO + QUANTI; ++s)
                target->insert_or_assign(
                    static_cast<slot::Slot>(s),
                    test::programma("New " + slot::show(static_cast<slot::Slot>(s)), 90000 + s));
            voluti = *target;
        }
        scrittura_uccisa_prima_di("ok " + slot::show(IN_DUBBIO));
        std::vector<slot::Slot> giunti;
        for (unsigned s = PRIMO; s <= IN_DUBBIO; ++s)
            giunti.push_back(static_cast<slot::Slot>(s));
        ASSERT_EQ(diversi(memoria(), prima), giunti) << "killed just after saving slot " << IN_DUBBIO;
    }

    fs::path giornale() { return giornale::interrotti(libreria()).front().path; }

  public:
    // The journal as an older version wrote it: no plan.
    void senza_piano() {
        std::istringstream righe(test::leggi_file(giornale()));
        std::string testo;
        for (std::string riga; std::getline(righe, riga);)
            if (!riga.starts_with("plan ")) testo += riga + "\n";
        test::pianta_file(giornale(), testo);
    }

    // The program planned for the last slot gone from the library.
    void senza_programma() {
        const program::Program& ultimo = voluti.at(PRIMO + QUANTI - 1);
        ASSERT_TRUE(fs::remove(libreria().objects().percorso(oggetti::impronta(ultimo.content_bytes()))));
    }

  protected:
    SlotMap prima;
    SlotMap voluti;
};

TEST_F(DopoLaMorte, CarryingOnWritesTheSlotInDoubtAndEveryOneNotReached) {
    const auto nuovo = riavvia();

    auto anteprima = prepara_sync(*nuovo);
    ASSERT_TRUE(anteprima) << anteprima.error();
    ASSERT_TRUE(anteprima->interrotta);
    EXPECT_EQ(anteprima->interrotta->confermate, 20u);
    EXPECT_EQ(anteprima->interrotta->in_dubbio, std::vector<slot::Slot>{IN_DUBBIO});
    EXPECT_EQ(anteprima->interrotta->da_rifare, 40u);
    EXPECT_TRUE(anteprima->interrotta->riprende);
    // The changes still to make are pending again, over the contents the write left.
    EXPECT_EQ(diversi(*nuovo->target(), voluti), std::vector<slot::Slot>{});
    EXPECT_EQ(comandi::bilancio(*nuovo)->da_scrivere, 40u);

    auto esito = sincronizza(eventi, *nuovo, false);

    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(esito->cambiate_da_altri, std::vector<slot::Slot>{});
    // The slot in doubt already held its program: only the 39 never reached are saved.
    EXPECT_EQ(esito->scritte, 39u);
    EXPECT_EQ(diversi(memoria(), voluti), std::vector<slot::Slot>{});
    auto dopo = prepara_sync(*nuovo);
    ASSERT_TRUE(dopo) << dopo.error();
    EXPECT_FALSE(dopo->interrotta);
}

struct CasoSenzaPiano {
    const char* nome;
    std::function<void(DopoLaMorte&)> guasta;
};

void PrintTo(const CasoSenzaPiano& caso, std::ostream* os) {
    *os << caso.nome;
}

class SenzaPiano : public DopoLaMorte, public ::testing::WithParamInterface<CasoSenzaPiano> {};

// What cannot be carried on is not half carried on: nothing comes back as pending, and the preview says
// that the rest must be done again.
TEST_P(SenzaPiano, NothingComesBackAndThePreviewMakesNoPromise) {
    GetParam().guasta(*this);

    const auto nuovo = riavvia();

    auto anteprima = prepara_sync(*nuovo);
    ASSERT_TRUE(anteprima) << anteprima.error();
    ASSERT_TRUE(anteprima->interrotta);
    EXPECT_EQ(anteprima->interrotta->da_rifare, 40u);
    EXPECT_FALSE(anteprima->interrotta->riprende);
    {
        // The cache before the target, as every reader of the state takes them.
        const auto cache = nuovo->cache();
        const auto target = nuovo->target();
        EXPECT_EQ(*target, *cache);
    }
}

INSTANTIATE_TEST_SUITE_P(Casi, SenzaPiano,
                         ::testing::Values(CasoSenzaPiano{"OlderVersion", &DopoLaMorte::senza_piano},
                                           CasoSenzaPiano{"AProgramMissing", &DopoLaMorte::senza_programma}),
                         [](const auto& info) { return std::string(info.param.nome); });

// Read while the clock ran two hours ahead, written once it was set right: the write's journal begins
// before the safety copy it was made on, and is still that copy's.
TEST_F(Riavvii, AWriteOnACopyTakenWhileTheClockRanAheadIsFoundAfterARestart) {
    constexpr orologio::Istante ORA = 1700000000;
    {
        orologio::Fermo avanti(ORA + 7200);
        come_letto();
    }
    orologio::Fermo giusto(ORA);
    ASSERT_TRUE(comandi::rinomina(stato, 20, "Twenty"));
    auto scritta = sincronizza(eventi, stato, false);
    ASSERT_TRUE(scritta) << scritta.error();
    stato.device()->reset();

    const auto nuovo = riavvia();

    EXPECT_EQ(*nuovo->cache(), memoria());
    EXPECT_EQ(*nuovo->target(), memoria());
    ASSERT_TRUE(comandi::rinomina(*nuovo, 21, "Twenty-one"));
    auto di_nuovo = sincronizza(eventi, *nuovo, false);
    ASSERT_TRUE(di_nuovo) << di_nuovo.error();
    EXPECT_EQ(di_nuovo->cambiate_da_altri, std::vector<slot::Slot>{});
    EXPECT_EQ(memoria().at(20).name(), "Twenty");
    EXPECT_EQ(memoria().at(21).name(), "Twenty-one");
}

} // namespace
} // namespace tessaril::scrittura
