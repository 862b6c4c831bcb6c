// A slot in doubt: a save was sent and its answer never came, so the instrument may hold either program
// there. Whatever the user does to the slot afterwards, the next write puts there what the user wants, and
// its backup holds what the slot held.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/funzioni/strumento/fotografia.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/con_strumento.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tessaril::scrittura {
namespace {

using test::diversi;

// Exchanges of one slot's write before its save: 81 to read it first, 80 to fill the edit buffer.
constexpr unsigned SCAMBI_PRIMA_DEL_SALVATAGGIO = 81 + 80;
constexpr slot::Slot IN_DUBBIO = 24;

enum class Fine { risposta_persa, uccisa };

struct CasoDubbio {
    const char* nome;
    // How the write ends with slot 024 saved and not confirmed.
    Fine fine;
    // What the user then does to slot 024, and whether the program starts again before (`riavvio_prima`,
    // as after a kill) or after it.
    comandi::Esito (*fa)(stato::Stato&);
    bool riavvio_prima;
    bool riavvio_dopo;
};

void PrintTo(const CasoDubbio& caso, std::ostream* os) {
    *os << caso.nome;
}

comandi::Esito annulla_24(stato::Stato& stato) {
    return annulla(stato);
}

comandi::Esito scarta_24(stato::Stato& stato) {
    return scarta(stato, IN_DUBBIO);
}

class InDubbio : public test::ConStrumento, public ::testing::WithParamInterface<CasoDubbio> {
  protected:
    // Slots 020 to 025 renamed, 024 last, so that Undo takes back that rename.
    void SetUp() override {
        come_letto();
        prima = memoria();
        for (const slot::Slot s : std::vector<slot::Slot>{20, 21, 22, 23, 25, IN_DUBBIO})
            ASSERT_TRUE(comandi::rinomina(stato, s, "Renamed " + slot::show(s)));
        voluti = *stato.target();
    }

    // Stops the write at slot 024 after its save took effect.
    void ferma() {
        if (GetParam().fine == Fine::uccisa) {
            scrittura_uccisa_prima_di("ok " + slot::show(IN_DUBBIO));
        } else {
            eventi.al_passo = [&](const eventi::Avanzamento& a) {
                if (a.fase == "write" && a.fatte == 4)
                    sim.lose_reply_at_exchange(SCAMBI_PRIMA_DEL_SALVATAGGIO + 1);
            };
            auto esito = sincronizza(eventi, stato, false);
            eventi.al_passo = nullptr;
            ASSERT_FALSE(esito);
            ASSERT_NE(esito.error().find("I stopped at slot 024"), std::string::npos) << esito.error();
        }
        ASSERT_EQ(diversi(memoria(), prima), (std::vector<slot::Slot>{20, 21, 22, 23, IN_DUBBIO}));
    }

    SlotMap prima;
    SlotMap voluti;
};

TEST_P(InDubbio, TheNextWritePutsThereWhatTheUserWants) {
    const CasoDubbio& caso = GetParam();
    ferma();
    const SlotMap dopo_la_fermata = memoria();
    std::unique_ptr<stato::Stato> riavvio;
    stato::Stato* attuale = &stato;
    const auto riavvia = [&] {
        // The program that ends lets go of its link.
        stato.device()->reset();
        riavvio = riavviato(sim.serial());
        attuale = riavvio.get();
    };
    if (caso.riavvio_prima) riavvia();
    ASSERT_TRUE(caso.fa(*attuale));
    if (caso.riavvio_dopo) riavvia();
    EXPECT_EQ(attuale->target()->at(IN_DUBBIO).name(), prima.at(IN_DUBBIO).name());
    // Slot 025, never reached, and the slot in doubt.
    EXPECT_EQ(comandi::bilancio(*attuale)->da_scrivere, 2u);
    ASSERT_TRUE(comandi::rinomina(*attuale, 30, "Thirty"));

    auto esito = sincronizza(eventi, *attuale, false);

    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(esito->cambiate_da_altri, std::vector<slot::Slot>{});
    const SlotMap ora = memoria();
    EXPECT_EQ(diversi(ora, prima), (std::vector<slot::Slot>{20, 21, 22, 23, 25, 30}));
    EXPECT_EQ(ora.at(25).name(), "Renamed 025");
    EXPECT_EQ(ora.at(30).name(), "Thirty");
    EXPECT_EQ(diversi(*attuale->cache(), ora), std::vector<slot::Slot>{});
    EXPECT_EQ(diversi(*attuale->target(), ora), std::vector<slot::Slot>{});
    EXPECT_EQ(comandi::bilancio(*attuale)->da_scrivere, 0u);
    // The backup holds what the slot in doubt held, read again although the copy was an incremental one.
    const auto copia = libreria().snapshots().front();
    ASSERT_EQ(copia.id, esito->backup);
    EXPECT_EQ(copia.verified_now, 3u) << "024, 025 and 030";
    auto salvati = strumento::programmi_di(libreria(), copia);
    ASSERT_TRUE(salvati);
    EXPECT_EQ(salvati->at(IN_DUBBIO).content_bytes(), dopo_la_fermata.at(IN_DUBBIO).content_bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Casi, InDubbio,
    ::testing::Values(CasoDubbio{"UndoneAfterALostAnswer", Fine::risposta_persa, annulla_24, false, false},
                      CasoDubbio{"DiscardedAfterALostAnswer", Fine::risposta_persa, scarta_24, false, false},
                      CasoDubbio{"UndoneThenARestart", Fine::risposta_persa, annulla_24, false, true},
                      CasoDubbio{"DiscardedAfterAKillAndARestart", Fine::uccisa, scarta_24, true, false}),
    [](const auto& info) { return std::string(info.param.nome); });

} // namespace
} // namespace tessaril::scrittura
