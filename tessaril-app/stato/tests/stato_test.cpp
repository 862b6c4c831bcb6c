/*
 * Checks three promises of the state code: which program counts as wanted in a slot, in what order
 * one thread may hold the state's locks, and that a progress report never stops its sender. The
 * lock tests lean on the per-thread record of held ranks, so all their locks are taken on one
 * thread.
 */
#include "tessaril-app/stato/stato.h"

#include "tessaril-app/stato/eventi.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tessaril::stato {
namespace {

using eventi::Avanzamento;
using eventi::Eventi;
using eventi::manda;
using program::Program;
using test::programma;

// ---- The state and its events

TEST(Stato, WantedProgramIsTheTargetsElseTheCaches) {
    const Program letto = programma("Read", 1), voluto = programma("Wanted", 2);
    // Slot 1 is in both maps, 2 only here, 3 only in the target, 4 in neither.
    const SlotMap cache = {{1, letto}, {2, letto}};
    const SlotMap target = {{1, voluto}, {3, voluto}};
    EXPECT_EQ(Stato::voglio(cache, target, 1), voluto);
    EXPECT_EQ(Stato::voglio(cache, target, 2), letto);
    EXPECT_EQ(Stato::voglio(cache, target, 3), voluto);
    EXPECT_EQ(Stato::voglio(cache, target, 4), std::nullopt);
}

#ifndef NDEBUG
// The order check is an assert, so this test exists only where NDEBUG is undefined.
TEST(StatoDeathTest, LocksTakenOutOfOrderStopAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Stato stato;
    // Target has rank 5 and cache rank 3: bit 32 is already held when bit 8 is asked for, so the
    // assert fires before the mutex is touched.
    EXPECT_DEATH(
        {
            auto target = stato.target();
            auto cache = stato.cache();
        },
        "out of order");
    EXPECT_DEATH(
        {
            auto cache = stato.cache();
            auto cartella = stato.cartella();
        },
        "lone part");
}
#endif

TEST(Stato, LocksInOrderCanBeHeldTogetherAndReleasedEarly) {
    Stato stato;
    auto device = stato.device();
    auto serie = stato.serie();
    auto radice = stato.radice();
    auto cache = stato.cache();
    auto target = stato.target();
    auto modifiche = stato.modifiche();
    // With modifiche (rank 7) still held, taking target (rank 5) again would trip the order check.
    modifiche.lascia();
    target.lascia();
    // Released parts can be taken again, in order, while the earlier ones are still held.
    auto di_nuovo = stato.target();
    di_nuovo->clear();
}

TEST(Avanzamento, JsonKeepsTheFieldOrder) {
    EXPECT_EQ(nlohmann::ordered_json(Avanzamento{9, 500, "read"}).dump(),
              R"({"fatte":9,"totali":500,"fase":"read"})");
}

class EventiDiProva : public Eventi {
  public:
    enum class Modo { consegna, rifiuta, lancia };
    explicit EventiDiProva(Modo modo) : modo_(modo) {}
    Result<void, std::string> emetti(const std::string& nome, const nlohmann::ordered_json& dati) override {
        // Kept before any failure, so refused and thrown events count too.
        ricevuti.emplace_back(nome, dati.dump());
        if (modo_ == Modo::lancia) throw std::runtime_error("the page is gone");
        if (modo_ == Modo::rifiuta) return fail(std::string("the page is gone"));
        return {};
    }
    std::vector<std::pair<std::string, std::string>> ricevuti;

  private:
    Modo modo_;
};

TEST(Avanzamento, AnEventThatCannotBeDeliveredDoesNotStopTheSender) {
    for (const auto modo :
         {EventiDiProva::Modo::consegna, EventiDiProva::Modo::rifiuta, EventiDiProva::Modo::lancia}) {
        EventiDiProva eventi(modo);
        for (std::uint16_t i = 1; i <= 3; ++i)
            manda(eventi, Avanzamento{i, 3, "write"});
        // Stops here on a wrong count, since back() on an empty vector is undefined.
        ASSERT_EQ(eventi.ricevuti.size(), 3u);
        EXPECT_EQ(eventi.ricevuti.back().first, "avanzamento");
        EXPECT_EQ(eventi.ricevuti.back().second, R"({"fatte":3,"totali":3,"fase":"write"})");
    }
}

} // namespace
} // namespace tessaril::stato
