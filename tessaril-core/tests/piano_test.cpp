/*
 * Checks the plan that compares the present slot map with the wanted one and says, slot by slot,
 * what has to be written. Both maps go into Piano::nuovo, which returns a plan or the slot number
 * that lies beyond the memory. From a plan the tests read the full list of entries, the subset to
 * write and the estimated time.
 */
#include "tessaril-core/piano.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tessaril::piano {
namespace {

using program::Diff;
using test::programma;

// The difference expected when the present map has nothing in the slot: name, tags and sound all
// count as changed.
constexpr Diff TUTTO{true, true, true};

// Fills slots 0 to quanti - 1, giving each its own name and its own second argument so that no two
// programs are alike.
SlotMap pieno(std::size_t quanti) {
    SlotMap m;
    for (std::uint32_t s = 0; s < quanti; ++s)
        m.emplace(static_cast<slot::Slot>(s), programma("P" + std::to_string(s), s));
    return m;
}

struct Case {
    const char* what;
    SlotMap attuale, voluto;
    std::vector<Voce> voci;
};

TEST(Piano, SaysWhatEachSlotNeeds) {
    // Each entry holds the present name, the wanted name, the slot, a flag and the state. The flag
    // is true only where a program that has a name is about to be changed, so it stays false over
    // an unnamed program, an empty slot or an equal one. A differing save counter alone leaves the
    // slot equal. A slot found only in the present map stays as it is and shows its own name
    // twice.
    const std::vector<Case> cases = {
        {"rename a named program",
         {{3, programma("Old", 1)}},
         {{3, programma("New", 1)}},
         {{"Old", "New", 3, true, Cambia{{.name = true}}}}},
        {"tags only",
         {{3, programma("Pad", 1)}},
         {{3, programma("Pad", 1, 1, 0x10)}},
         {{"Pad", "Pad", 3, true, Cambia{{.tags = true}}}}},
        {"new sound over a named program",
         {{9, programma("Pad", 1)}},
         {{9, programma("Pad", 2)}},
         {{"Pad", "Pad", 9, true, Cambia{{.sound = true}}}}},
        {"anything over an unnamed program",
         {{4, programma("", 1)}},
         {{4, programma("Lead", 2)}},
         {{"", "Lead", 4, false, Cambia{{.name = true, .sound = true}}}}},
        {"save counter only",
         {{5, programma("Pad", 1, 10)}},
         {{5, programma("Pad", 1, 11)}},
         {{"Pad", "Pad", 5, false, Uguale{}}}},
        {"only in the wanted map", {}, {{7, programma("New", 3)}}, {{"", "New", 7, false, Cambia{TUTTO}}}},
        {"only in the present map",
         {{8, programma("Stays", 3)}},
         {},
         {{"Stays", "Stays", 8, false, SoloAttuale{}}}},
        {"interleaved walks come out in slot order",
         {{2, programma("A", 1)}, {6, programma("C", 3)}, {499, programma("E", 5)}},
         {{0, programma("Z", 9)}, {2, programma("A", 1)}, {4, programma("B", 2)}, {499, programma("E2", 5)}},
         {{"", "Z", 0, false, Cambia{TUTTO}},
          {"A", "A", 2, false, Uguale{}},
          {"", "B", 4, false, Cambia{TUTTO}},
          {"C", "C", 6, false, SoloAttuale{}},
          {"E", "E2", 499, true, Cambia{{.name = true}}}}},
        {"both empty", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto piano = Piano::nuovo(c.attuale, c.voluto);
        ASSERT_TRUE(piano) << slot::to_string(piano.error());
        EXPECT_EQ(piano->voci(), c.voci);
    }
}

TEST(Piano, EqualMapsWriteNothing) {
    // Uses all 500 slots, so the highest valid one, 499, must be accepted too.
    const SlotMap m = pieno(slot::COUNT);
    auto piano = Piano::nuovo(m, m);
    ASSERT_TRUE(piano);
    ASSERT_EQ(piano->voci().size(), 500u);
    for (const auto& v : piano->voci())
        EXPECT_EQ(v.stato, Stato{Uguale{}}) << v.slot;
    EXPECT_TRUE(piano->da_scrivere().empty());
    EXPECT_EQ(piano->secondi_stimati(), 0.0);
}

TEST(Piano, WriteListAndEstimateCountOnlyChanges) {
    const SlotMap attuale = pieno(40);
    SlotMap voluto = attuale;
    // The slots are given out of order on purpose: the write list must still come out ascending.
    for (slot::Slot s : {39, 1, 7, 20, 3, 30, 11, 25, 15, 5}) {
        ASSERT_TRUE(voluto.at(s).set_name("Renamed"));
    }
    voluto.erase(38); // left alone, not written
    auto piano = Piano::nuovo(attuale, voluto);
    ASSERT_TRUE(piano);
    std::vector<slot::Slot> scritti;
    for (const auto& v : piano->da_scrivere())
        scritti.push_back(v.slot);
    EXPECT_EQ(scritti, (std::vector<slot::Slot>{1, 3, 5, 7, 11, 15, 20, 25, 30, 39}));
    // Ten writes at 0.155 seconds each. The erased slot and the 29 equal ones add nothing.
    EXPECT_DOUBLE_EQ(piano->secondi_stimati(), 1.55);
}

TEST(Piano, SlotBeyondTheMemoryGivesNoPlan) {
    const SlotMap buona = pieno(3);
    SlotMap oltre = buona;
    // The map's key is a 16-bit number, so the type itself does not stop a slot past 499; the
    // check has to come from nuovo.
    oltre.emplace(500, programma("Far", 1));
    SlotMap molto_oltre = buona;
    molto_oltre.emplace(1000, programma("Folder", 1));

    // The bad slot may be in either map, and a wanted map is checked even when the present one is
    // empty. With 1000 in the present map and 500 in the wanted one, 1000 is reported.
    for (const auto& [attuale, voluto, valore] :
         {std::tuple{buona, oltre, 500u}, std::tuple{oltre, buona, 500u},
          std::tuple{molto_oltre, oltre, 1000u}, std::tuple{SlotMap{}, molto_oltre, 1000u}}) {
        auto piano = Piano::nuovo(attuale, voluto);
        ASSERT_FALSE(piano);
        EXPECT_EQ(piano.error(), (slot::SlotOutOfRange{valore, 499}));
    }
    EXPECT_EQ(slot::to_string(Piano::nuovo(buona, oltre).error()),
              "slot 500 oltre la memoria fisica dello strumento (massimo 499)");
}

} // namespace
} // namespace tessaril::piano
