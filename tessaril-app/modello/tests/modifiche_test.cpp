/*
 * Checks the undo and redo history against real target maps. Each test follows the order the
 * history needs: record the slots, change the map, then undo or redo and compare the contents. The
 * limit on kept steps is tested by going one past it, and the bare exchange is tested on a step
 * written by hand.
 */
#include "tessaril-app/modello/modifiche.h"

#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaril::modifiche {
namespace {

using program::Program;
using test::programma;

// Lets the tests write a map as a braced list of slots and programs.
SlotMap mappa(std::initializer_list<std::pair<const slot::Slot, Program>> voci) {
    return SlotMap(voci);
}

TEST(Modifiche, UndoAndRedoExchangeExactlyTheRecordedSlots) {
    // The three programs differ in name and seed, so a program put back in the wrong slot cannot
    // compare equal.
    const Program a = programma("A", 1), b = programma("B", 2), c = programma("C", 3, 42);
    SlotMap target = mappa({{1, a}, {2, b}});
    const SlotMap prima = target;
    Modifiche storia;

    // A step recorded for a slot the map lacks removes it again when undone.
    storia.registra(target, "place C in 003", {2, 3});
    target.insert_or_assign(2, c);
    target.insert_or_assign(3, c);
    const SlotMap dopo = target;

    EXPECT_EQ(storia.prossimo_annulla(), "place C in 003");
    EXPECT_EQ(storia.annulla(target), "place C in 003");
    EXPECT_EQ(target, prima);
    EXPECT_FALSE(target.contains(3));
    EXPECT_EQ(storia.prossimo_annulla(), std::nullopt);
    EXPECT_EQ(storia.prossimo_rifai(), "place C in 003");

    EXPECT_EQ(storia.rifai(target), "place C in 003");
    EXPECT_EQ(target, dopo);
    EXPECT_EQ(storia.rifai(target), std::nullopt);
    EXPECT_EQ(target, dopo);

    // A new step forgets what could be redone.
    EXPECT_TRUE(storia.annulla(target));
    // Recording alone clears the redo steps; the map need not have changed afterwards.
    storia.registra(target, "rename 001 A", {1});
    EXPECT_EQ(storia.prossimo_rifai(), std::nullopt);
    EXPECT_EQ(storia.rifai(target), std::nullopt);

    // Emptying the history leaves the map alone.
    const SlotMap ora = target;
    storia.svuota();
    EXPECT_EQ(target, ora);
    EXPECT_EQ(storia.annulla(target), std::nullopt);
    EXPECT_EQ(target, ora);
}

TEST(Modifiche, KeepsTheNewestSixtySteps) {
    // The starting counter, 1000, is one that no step writes, so the original program can be told
    // from the later ones.
    SlotMap target = mappa({{1, programma("A", 1, 1000)}});
    const SlotMap prima = target;
    Modifiche storia;
    for (int i = 1; i <= 61; ++i) {
        // Recorded before the change, step i saves the program with counter i - 1. The 61st call
        // pushes out step 1, the only one holding counter 1000, so sixty undos end at counter 1.
        storia.registra(target, "step " + std::to_string(i), {1});
        target.insert_or_assign(1, programma("A", 1, static_cast<std::uint32_t>(i)));
    }
    for (int i = 61; i >= 2; --i)
        EXPECT_EQ(storia.annulla(target), "step " + std::to_string(i));
    EXPECT_EQ(storia.annulla(target), std::nullopt);
    // The first step is gone: the map is as the second step found it.
    EXPECT_EQ(target.at(1).save_counter(), 1u);
    EXPECT_NE(target, prima);
    for (int i = 2; i <= 61; ++i)
        EXPECT_EQ(storia.rifai(target), "step " + std::to_string(i));
    EXPECT_EQ(target.at(1).save_counter(), 61u);
}

TEST(Modifiche, ExchangeKeepsTheOrderOfTheSlotsGiven) {
    const Program a = programma("A", 1), b = programma("B", 2);
    SlotMap target = mappa({{5, a}});
    // Slot 9 is filled from the step and slot 5 is emptied into it. The answer lists 9 before 5,
    // as given, and not in the order of the slot numbers.
    const Passo passo = scambia(target, Passo{"d", {{9, b}, {5, std::nullopt}}});
    EXPECT_EQ(target, mappa({{9, b}}));
    EXPECT_EQ(passo.descrizione, "d");
    ASSERT_EQ(passo.contenuti.size(), 2u);
    EXPECT_EQ(passo.contenuti[0].first, 9);
    EXPECT_EQ(passo.contenuti[0].second, std::nullopt);
    EXPECT_EQ(passo.contenuti[1].first, 5);
    EXPECT_EQ(passo.contenuti[1].second, a);
}

} // namespace
} // namespace tessaril::modifiche
