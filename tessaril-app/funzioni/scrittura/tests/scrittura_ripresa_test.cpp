// After a restart: a write made on a safety copy taken while the clock ran ahead is still found as this
// program's own.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/funzioni/strumento/unita.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tessaril-library/orologio.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tessaril::scrittura {
namespace {

class Riavvii : public test::ConStrumento {
  protected:
    // A new state for the same unit, its last known contents restored as the page asks at start.
    std::unique_ptr<stato::Stato> riavvia() {
        auto nuovo = std::make_unique<stato::Stato>();
        unita::ricorda_unita(*nuovo, sim.serial());
        auto caricata = strumento::carica_cache(*nuovo);
        if (!caricata || !*caricata) throw std::runtime_error("nothing restored");
        return nuovo;
    }
};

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
