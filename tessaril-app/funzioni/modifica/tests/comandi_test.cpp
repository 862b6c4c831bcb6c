/*
 * Runs the edit commands on a state filled as if a full instrument had been read and a folder
 * opened, and compares the outcome with exact values. A command changes the target map and records
 * a step in the history, while the cache keeps what the instrument holds; the tests look at the
 * map, the step's description and the rows given back, then usually undo the step and compare
 * again. Refusals are checked from tables of commands, both for bad arguments and while the busy
 * flag is set. Some tests write straight to the maps to reach states that the commands would not
 * produce.
 */
#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/strumento/informazioni.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/mappe.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::comandi {
namespace {

using stato::Stato;

using program::Program;
using test::programma;

// ---- An empty state

TEST(Stato, StartsEmpty) {
    Stato stato;
    // The rows follow what was read from the instrument, so with an empty cache there are none,
    // rather than 500 blank ones.
    EXPECT_TRUE(elenco(stato).empty());
    EXPECT_EQ(annulla(stato).error(), "nothing to undo");
    EXPECT_EQ(rifai(stato).error(), "nothing to redo");
    EXPECT_EQ(bilancio(stato).error(), "read the instrument first");
    EXPECT_FALSE(stato.device()->has_value());
    EXPECT_TRUE(stato.serie()->empty());
    EXPECT_FALSE(*stato.occupato());
    EXPECT_FALSE(stato.versione_fw()->has_value());
    EXPECT_FALSE(stato.radice()->has_value());
    EXPECT_FALSE(stato.cartella_percorso()->has_value());
}

// ---- Editing

// A state as after reading a full instrument, with a folder open beside it.
class Modifica : public ::testing::Test {
  protected:
    // Puts the same contents in the cache and the target, so a test starts with nothing to write
    // and nothing to undo.
    void SetUp() override {
        test::carica(stato, strumento);
        test::apri_cartella(stato, cartella);
    }

    // The wanted program in a slot, which must be there.
    Program in(slot::Slot s) { return stato.target()->at(s); }
    // Reads the target, so it gives the wanted name, which may differ from the instrument's.
    std::string nome(slot::Slot s) { return in(s).name(); }
    std::optional<std::string> undo() { return stato.modifiche()->prossimo_annulla(); }
    std::optional<std::string> redo() { return stato.modifiche()->prossimo_rifai(); }
    // Returns a copy, so a map kept in a test stays as it was while later commands change the
    // state.
    SlotMap target() { return *stato.target(); }
    // Writes to the target directly, without a step in the history, so the undo checks see only
    // the commands under test. An empty name makes the slot free for insertions.
    void metti_nome(slot::Slot s, const std::string& n) {
        auto p = in(s);
        ASSERT_TRUE(p.set_name(n).ok());
        stato.target()->insert_or_assign(s, p);
    }

    // All 500 slots hold a program, but a few of these are unnamed and count as free: 007 is one,
    // there is a single one from 420 on, and none from 460 on. The expected refusals and previews
    // depend on this layout.
    const SlotMap strumento = test::strumento_pieno();
    const Program nuovo_a = programma("Folder A", 9001);
    const Program nuovo_b = programma("Folder B", 9002);
    const Program nuovo_c = programma("Folder C", 9003);
    // Keys 4 and 1002 are left out on purpose: the tables use them as keys the folder lacks.
    // Adding either here would turn those refusals into edits that succeed.
    const SlotMap cartella = {{3, nuovo_a}, {1000, nuovo_b}, {1001, nuovo_c}};
    Stato stato;
};

// One refused command with the exact text it must give. The state is passed in when the command
// runs, so the table can be built without one.
struct CasoErrore {
    std::string caso;
    std::function<std::optional<std::string>(Stato&)> comando;
    std::string testo;
};

// Brings results of different types down to their error text, so commands giving rows and commands
// giving a count fit in one table. Success becomes an empty optional, which never equals an
// expected text, so a command that wrongly succeeds fails its case.
template <class T> std::optional<std::string> errore_di(const Result<T, std::string>& r) {
    if (r) return std::nullopt;
    return r.error();
}

// Several cases are wrong in two ways and so fix which check comes first. `inserisci` at 500 with
// key 1002 must complain of the slot and not of the key, `inserisci_molti` of nothing at 000 of
// the empty list, and `imposta_tag` with bit 64 on slot 600 of the bit. Reordering the checks in a
// command changes these answers. The cases at 65535, the largest slot number the type holds, make
// sure that adding a length to it does not wrap back into the memory.
std::vector<CasoErrore> casi_errore() {
    using V = std::vector<std::uint16_t>;
    const std::string fuori_500 = "slot 500 oltre la memoria fisica dello strumento (massimo 499)";
    const std::string non_in_cartella = "that Program is not in the open folder";
    const std::string default_inserisci = "slot 000 is the Default State: nothing is inserted before it";
    const std::string default_sposta = "slot 000 is the Default State and does not move";
    return {
        {"metti beyond the memory", [](Stato& s) { return errore_di(metti(s, 500, 3)); }, fuori_500},
        {"metti from a key the folder lacks", [](Stato& s) { return errore_di(metti(s, 10, 4)); },
         non_in_cartella},
        {"metti_molti of nothing", [](Stato& s) { return errore_di(metti_molti(s, 10, {})); },
         "nothing to place"},
        {"metti_molti running past the end",
         [](Stato& s) {
             // Three programs from 498 would need 498, 499 and 500, one slot more than there is.
             return errore_di(metti_molti(s, 498, V{3, 1000, 1001}));
         },
         "3 Programs starting at 498 would run past the end of the memory (499). Drop them further up."},
        {"metti_molti at the largest number", [](Stato& s) { return errore_di(metti_molti(s, 65535, V{3})); },
         "1 Programs starting at 65535 would run past the end of the memory (499). Drop them further up."},
        {"metti_molti with one key the folder lacks",
         [](Stato& s) {
             // The first two keys are in the folder and the third is not: the list is refused as a
             // whole, without placing the two that could be.
             return errore_di(metti_molti(s, 10, V{3, 1000, 1002}));
         },
         non_in_cartella},
        {"inserisci beyond the memory", [](Stato& s) { return errore_di(inserisci(s, 500, 1002)); },
         fuori_500},
        {"inserisci at 000", [](Stato& s) { return errore_di(inserisci(s, 0, 1002)); }, default_inserisci},
        {"inserisci from a key the folder lacks", [](Stato& s) { return errore_di(inserisci(s, 10, 1002)); },
         non_in_cartella},
        {"inserisci with no free slot after it", [](Stato& s) { return errore_di(inserisci(s, 499, 3)); },
         "there is no free slot between 499 and the end of the memory. Inserting here would push the last "
         "Program out, so I will not do it: free a slot first, or replace instead of inserting."},
        {"inserisci_molti of nothing", [](Stato& s) { return errore_di(inserisci_molti(s, 0, {})); },
         "nothing to insert"},
        {"inserisci_molti at 000", [](Stato& s) { return errore_di(inserisci_molti(s, 0, V{1002})); },
         default_inserisci},
        {"inserisci_molti from a key the folder lacks",
         [](Stato& s) {
             return errore_di(inserisci_molti(s, 10, V{3, 1002}));
         },
         non_in_cartella},
        {"inserisci_molti with too few free slots",
         [](Stato& s) {
             // Two programs need two free slots from 420 on, and the instrument has one there.
             return errore_di(inserisci_molti(s, 420, V{3, 1000}));
         },
         "there are only 1 free slots between 420 and the end of the memory, and 2 Programs to insert. "
         "Inserting here would push Programs out, so I will not do it: free some slots, or replace instead "
         "of "
         "inserting."},
        {"inserisci_molti beyond the memory",
         [](Stato& s) {
             // The same key given twice counts as two programs. A start beyond the memory gets no
             // message of its own here: it is reported as zero free slots.
             return errore_di(inserisci_molti(s, 600, V{3, 3}));
         },
         "there are only 0 free slots between 600 and the end of the memory, and 2 Programs to insert. "
         "Inserting here would push Programs out, so I will not do it: free some slots, or replace instead "
         "of "
         "inserting."},
        {"quanto_scorre with too few free slots",
         [](Stato& s) { return errore_di(quanto_scorre(s, 460, 1)); }, "not enough free slots after here"},
        {"sposta from 000", [](Stato& s) { return errore_di(sposta(s, 0, 5, false)); }, default_sposta},
        {"sposta to 000", [](Stato& s) { return errore_di(sposta(s, 3, 0, true)); }, default_sposta},
        {"sposta to 000 from beyond the memory", [](Stato& s) { return errore_di(sposta(s, 500, 0, true)); },
         default_sposta},
        {"sposta from beyond the memory", [](Stato& s) { return errore_di(sposta(s, 500, 501, true)); },
         fuori_500},
        {"sposta to beyond the memory", [](Stato& s) { return errore_di(sposta(s, 5, 65535, false)); },
         "slot 65535 oltre la memoria fisica dello strumento (massimo 499)"},
        {"sposta_molti of nothing", [](Stato& s) { return errore_di(sposta_molti(s, {}, 0)); },
         "nothing to move"},
        {"sposta_molti to 000", [](Stato& s) { return errore_di(sposta_molti(s, V{5}, 0)); }, default_sposta},
        {"sposta_molti of 000",
         [](Stato& s) {
             // The list holds both a slot beyond the memory and 000, and the Default State is the
             // one reported, although 700 comes first.
             return errore_di(sposta_molti(s, V{700, 5, 0}, 9));
         },
         default_sposta},
        {"sposta_molti of slots beyond the memory",
         [](Stato& s) {
             // The slot named is 600 and not 700, which was given earlier: the lowest slot beyond
             // the memory is reported, not the first in the list.
             return errore_di(sposta_molti(s, V{5, 700, 600}, 9));
         },
         "slot 600 oltre la memoria fisica dello strumento (massimo 499)"},
        {"sposta_molti running past the end",
         [](Stato& s) {
             // The sources are valid, but two programs from 499 would need slot 500.
             return errore_di(sposta_molti(s, V{5, 6}, 499));
         },
         "2 Programs starting at 499 would run past the end of the memory (499)."},
        {"rinomina beyond the memory", [](Stato& s) { return errore_di(rinomina(s, 500, "x")); }, fuori_500},
        {"rinomina with 17 characters",
         [](Stato& s) { return errore_di(rinomina(s, 5, "  abcdefghijklmnopq ")); },
         "invalid name: 17 caratteri, il massimo e' 16"},
        {"rinomina with a tab inside", [](Stato& s) { return errore_di(rinomina(s, 5, "\tab\tc ")); },
         "invalid name: carattere non ammesso: '\\t'"},
        {"imposta_tag with bit 64, beyond the memory too",
         [](Stato& s) { return errore_di(imposta_tag(s, 600, 64, true)); },
         "bit 64 is outside the 64-bit field"},
        {"imposta_tag with bit 255", [](Stato& s) { return errore_di(imposta_tag(s, 5, 255, false)); },
         "bit 255 is outside the 64-bit field"},
        {"imposta_tag beyond the memory", [](Stato& s) { return errore_di(imposta_tag(s, 500, 3, true)); },
         fuori_500},
        {"scarta beyond the memory", [](Stato& s) { return errore_di(scarta(s, 500)); }, fuori_500},
        {"scarta at the largest number", [](Stato& s) { return errore_di(scarta(s, 65535)); },
         "slot 65535 oltre la memoria fisica dello strumento (massimo 499)"},
    };
}

// Every refused edit leaves the target map and both stacks of the history exactly as they were.
TEST_F(Modifica, EachRefusalHasItsTextAndChangesNothing) {
    // Leaves one step to undo and one to redo, so that a refused command which emptied or changed
    // either stack would be noticed.
    ASSERT_TRUE(rinomina(stato, 5, "One"));
    ASSERT_TRUE(rinomina(stato, 6, "Two"));
    ASSERT_TRUE(annulla(stato));
    const SlotMap target_prima = target();
    const modifiche::Modifiche storia_prima = *stato.modifiche();
    for (const auto& c : casi_errore()) {
        SCOPED_TRACE(c.caso);
        // The command answers an optional, so this one comparison checks both that it was refused
        // and that the text is right.
        EXPECT_EQ(c.comando(stato), c.testo);
        EXPECT_EQ(target(), target_prima);
        EXPECT_EQ(*stato.modifiche(), storia_prima);
    }
    EXPECT_EQ(undo(), "rename 005 " + strumento.at(5).name());
    EXPECT_EQ(redo(), "rename 006 " + strumento.at(6).name());
}

// With neither map holding the slot there is no program to change, and the refusal must not create
// an empty entry or a step.
TEST(ModificaSenzaLettura, SlotsNotReadCannotBeChanged) {
    Stato stato;
    const std::string non_letto = "that slot has not been read yet";
    EXPECT_EQ(rinomina(stato, 5, "x").error(), non_letto);
    EXPECT_EQ(imposta_tag(stato, 5, 3, true).error(), non_letto);
    EXPECT_EQ(sposta(stato, 5, 6, false).error(), non_letto);
    EXPECT_EQ(sposta(stato, 5, 6, true).error(), non_letto);
    EXPECT_TRUE(stato.target()->empty());
    EXPECT_EQ(annulla(stato).error(), "nothing to undo");
    // `sposta` looks only at the target map.
    *stato.cache() = {{5, programma("Only read", 1)}};
    // Here `sposta` differs from `rinomina`, which falls back on the instrument's program when the
    // target lacks the slot.
    EXPECT_EQ(sposta(stato, 5, 6, false).error(), non_letto);
}

// The stray slot is written straight into the map, since the commands refuse to go past 499. The
// balance is then refused as a whole instead of leaving that slot out of its counts.
TEST_F(Modifica, BalanceRefusesAMapBeyondTheMemory) {
    stato.target()->insert_or_assign(500, programma("Stray", 1));
    EXPECT_EQ(bilancio(stato).error(), "slot 500 oltre la memoria fisica dello strumento (massimo 499)");
}

// ---- Placing

TEST_F(Modifica, MettiReplacesOneSlotAndSaysWhatItReplaced) {
    // The description is made from the name found in the slot before the program is placed;
    // afterwards the old name is gone from the target.
    ASSERT_TRUE(metti(stato, 10, 3));
    EXPECT_EQ(in(10), nuovo_a);
    EXPECT_EQ(undo(), "replace 010 " + strumento.at(10).name());

    // An unnamed slot is filled, not replaced.
    const auto righe = metti(stato, 7, 1000);
    ASSERT_TRUE(righe);
    EXPECT_EQ(undo(), "place Folder B in 007");
    // The instrument has an unnamed program in 007 and a named one is now wanted there, which a
    // row reports as new and not as changed.
    EXPECT_EQ((*righe)[7].stato, "nuovo");
    EXPECT_EQ((*righe)[7].nome_dopo, "Folder B");
    ASSERT_EQ(righe->size(), 500u);

    // The Default State may be replaced.
    ASSERT_TRUE(metti(stato, 0, 1001));
    EXPECT_EQ(undo(), "replace 000 Default State");
    EXPECT_EQ(in(0), nuovo_c);

    // Three placements were recorded, so three undos must lead back to the instrument's contents.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(annulla(stato));
    EXPECT_EQ(target(), strumento);
    // The folder's programs stay where they are.
    EXPECT_EQ(*stato.cartella(), cartella);
}

TEST_F(Modifica, MettiLooksAtTheWantedNameNotTheInstruments) {
    // Only the wanted name is cleared; the instrument still has a named program in 010. The answer
    // "place" shows that the target is looked at first.
    metti_nome(10, "");
    ASSERT_TRUE(metti(stato, 10, 3));
    EXPECT_EQ(undo(), "place Folder A in 010");
    // A slot only the instrument holds is named by the instrument's program.
    stato.target()->erase(20);
    ASSERT_TRUE(metti(stato, 20, 3));
    EXPECT_EQ(undo(), "replace 020 " + strumento.at(20).name());
}

TEST_F(Modifica, MettiMoltiFillsConsecutiveSlotsInTheOrderGiven) {
    // Starting at 497, three programs end exactly on 499, the last slot. Key 1001 appears twice
    // and its program must land twice.
    ASSERT_TRUE(metti_molti(stato, 497, {1001, 3, 1001}));
    EXPECT_EQ(undo(), "replace 3 Programs from 497");
    EXPECT_EQ(in(497), nuovo_c);
    EXPECT_EQ(in(498), nuovo_a);
    EXPECT_EQ(in(499), nuovo_c);
    ASSERT_TRUE(annulla(stato));
    EXPECT_EQ(target(), strumento);

    // One program: the target's old name, with a trailing blank when there is none.
    ASSERT_TRUE(metti_molti(stato, 7, {3}));
    EXPECT_EQ(undo(), "replace 007 ");
    ASSERT_TRUE(metti_molti(stato, 8, {3}));
    EXPECT_EQ(undo(), "replace 008 " + strumento.at(8).name());
}

// An unnamed program counts as a free slot and is overwritten by the last program pushed. The
// slots after it must stay as they were.
TEST_F(Modifica, InserisciPushesNamedProgramsIntoTheNextFreeSlot) {
    // 010, 011, 012 named, 013 free.
    metti_nome(13, "");
    const SlotMap prima = target();
    // The preview counts the programs that will move, not the slots that will change: 010, 011 and
    // 012 move, while four slots change.
    ASSERT_EQ(quanto_scorre(stato, 10, 1).value(), 3);
    ASSERT_TRUE(inserisci(stato, 10, 3));
    EXPECT_EQ(undo(), "insert Folder A at 010");
    EXPECT_EQ(in(10), nuovo_a);
    EXPECT_EQ(in(11), prima.at(10));
    EXPECT_EQ(in(12), prima.at(11));
    EXPECT_EQ(in(13), prima.at(12));
    EXPECT_EQ(in(14), prima.at(14));
    ASSERT_TRUE(annulla(stato));
    EXPECT_EQ(target(), prima);

    // On a free slot nothing moves.
    ASSERT_EQ(quanto_scorre(stato, 13, 0).value(), 0);
    ASSERT_TRUE(inserisci(stato, 13, 3));
    EXPECT_EQ(in(12), prima.at(12));
    EXPECT_EQ(in(14), prima.at(14));
}

TEST_F(Modifica, InserisciMoltiKeepsEveryNamedProgramInOrder) {
    // 010, 012, 013 named; 011 and 014 the first free slots.
    metti_nome(11, "");
    metti_nome(14, "");
    const SlotMap prima = target();
    // Two insertions use up two free slots, 011 and 014, so the named programs in 010, 012 and 013
    // move: three. The stretch ends at 10 + 2 + 3 = 15, and slot 015 is untouched.
    ASSERT_EQ(quanto_scorre(stato, 10, 2).value(), 3);
    ASSERT_TRUE(inserisci_molti(stato, 10, {1000, 1001}));
    EXPECT_EQ(undo(), "insert 2 Programs at 010");
    EXPECT_EQ(in(10), nuovo_b);
    EXPECT_EQ(in(11), nuovo_c);
    EXPECT_EQ(in(12), prima.at(10));
    EXPECT_EQ(in(13), prima.at(12));
    EXPECT_EQ(in(14), prima.at(13));
    EXPECT_EQ(in(15), prima.at(15));
    ASSERT_TRUE(annulla(stato));
    EXPECT_EQ(target(), prima);

    // One program: the same map as `inserisci`, with its own description.
    ASSERT_TRUE(inserisci_molti(stato, 10, {1000}));
    EXPECT_EQ(undo(), "insert Folder B at 010");
    // Kept so that the single insertion below can be compared with it, after the undo has put both
    // commands on the same starting map.
    const SlotMap con_molti = target();
    ASSERT_TRUE(annulla(stato));
    ASSERT_TRUE(inserisci(stato, 10, 1000));
    EXPECT_EQ(target(), con_molti);
}

// A slot absent from the target counts as free, just like one with an unnamed program, so nothing
// is pushed and no entries appear besides the two inserted.
TEST_F(Modifica, InsertionsIntoSlotsNeverReadFillThemDirectly) {
    Stato vuoto;
    test::apri_cartella(vuoto, cartella);
    // The preview answers for 000 too, although an insertion there is refused.
    ASSERT_EQ(quanto_scorre(vuoto, 0, 2).value(), 0);
    ASSERT_TRUE(inserisci_molti(vuoto, 498, {3, 1000}));
    EXPECT_EQ(*vuoto.target(), (SlotMap{{498, nuovo_a}, {499, nuovo_b}}));
    // Nothing read: no rows, even though something is wanted.
    EXPECT_TRUE(elenco(vuoto).empty());
}

// ---- Moving

TEST_F(Modifica, SpostaWithInsertionSlidesTheProgramsBetween) {
    // Taking 005 out and putting it in at 008 makes 006, 007 and 008 each step back by one. The
    // slots outside the two ends do not change.
    const SlotMap& p = strumento;
    ASSERT_TRUE(sposta(stato, 5, 8, true));
    EXPECT_EQ(undo(), "insert " + p.at(5).name() + " at 008");
    EXPECT_EQ(target(), [&] {
        SlotMap m = p;
        m.insert_or_assign(5, p.at(6));
        m.insert_or_assign(6, p.at(7));
        m.insert_or_assign(7, p.at(8));
        m.insert_or_assign(8, p.at(5));
        return m;
    }());
    ASSERT_TRUE(annulla(stato));
    EXPECT_EQ(target(), p);

    // Moving up the list instead, the programs from 005 to 007 step forward by one.
    ASSERT_TRUE(sposta(stato, 8, 5, true));
    EXPECT_EQ(target(), [&] {
        SlotMap m = p;
        m.insert_or_assign(5, p.at(8));
        m.insert_or_assign(6, p.at(5));
        m.insert_or_assign(7, p.at(6));
        m.insert_or_assign(8, p.at(7));
        return m;
    }());
}

TEST_F(Modifica, SpostaWithExchangeSwapsTwoSlotsOnly) {
    ASSERT_TRUE(sposta(stato, 10, 20, false));
    EXPECT_EQ(undo(), "move " + strumento.at(10).name() + " to 020");
    EXPECT_EQ(in(10), strumento.at(20));
    EXPECT_EQ(in(20), strumento.at(10));
    // The step covers exactly those two slots: a change elsewhere survives its undo.
    metti_nome(15, "Elsewhere");
    // Changed after the move and outside the history. If the step kept the whole map instead of
    // its two slots, the undo would wipe this change out.
    const Program altrove = in(15);
    ASSERT_TRUE(annulla(stato));
    EXPECT_EQ(in(10), strumento.at(10));
    EXPECT_EQ(in(20), strumento.at(20));
    EXPECT_EQ(in(15), altrove);

    // Exchanging with a slot nothing is wanted in moves the program there and leaves its slot empty.
    stato.target()->erase(30);
    ASSERT_TRUE(sposta(stato, 10, 30, false));
    EXPECT_EQ(in(30), strumento.at(10));
    EXPECT_FALSE(stato.target()->contains(10));
    ASSERT_TRUE(annulla(stato));
    EXPECT_EQ(in(10), strumento.at(10));
    // The undo has to remove the entry again and not leave a program behind, so a step must also
    // remember that a slot was absent.
    EXPECT_FALSE(stato.target()->contains(30));
}

TEST_F(Modifica, SpostaOntoItselfRecordsNothing) {
    // Gives the history a known top step, so the last check can tell that the move onto itself
    // added nothing above it.
    ASSERT_TRUE(rinomina(stato, 3, "Before"));
    const auto righe = sposta(stato, 9, 9, true);
    ASSERT_TRUE(righe);
    EXPECT_EQ(righe->size(), 500u);
    EXPECT_EQ(undo(), "rename 003 " + strumento.at(3).name());
}

// `da` is written as a caller might give it, unsorted or with repeats, while `dopo` lists just the
// slots that end up different from the instrument.
struct CasoMolti {
    std::vector<std::uint16_t> da;
    std::uint16_t a;
    std::string descrizione;
    // (slot, the slot whose program of the instrument ends there)
    std::vector<std::pair<slot::Slot, slot::Slot>> dopo;
};

TEST_F(Modifica, SpostaMoltiExchangesEachProgramWithItsDestination) {
    // The outcome equals exchanges made one after the other, in ascending order, following
    // programs already displaced. For 10 and 11 sent to 11: exchanging 10 with 11 puts the old 11
    // in slot 10; sending that one on to 12 brings the old 12 back to 10. Repeated sources count
    // once, in the description too. Unlike `sposta`, moving 40 onto itself does record a step.
    const std::vector<CasoMolti> casi = {
        {{10, 11}, 11, "move 2 Programs to 011", {{11, 10}, {12, 11}, {10, 12}}},
        {{5, 9, 10}, 7, "move 3 Programs to 007", {{7, 5}, {8, 9}, {9, 10}, {5, 7}, {10, 8}}},
        {{20, 21}, 10, "move 2 Programs to 010", {{10, 20}, {11, 21}, {20, 10}, {21, 11}}},
        {{12, 12, 11}, 30, "move 2 Programs to 030", {{30, 11}, {31, 12}, {11, 30}, {12, 31}}},
        {{40}, 40, "move " + strumento.at(40).name() + " to 040", {}},
        {{41, 41}, 499, "move " + strumento.at(41).name() + " to 499", {{499, 41}, {41, 499}}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.descrizione);
        ASSERT_TRUE(sposta_molti(stato, c.da, c.a));
        EXPECT_EQ(undo(), c.descrizione);
        // Starts from the instrument and changes just the listed slots, so a program that moved
        // without being listed makes the comparison fail.
        SlotMap atteso = strumento;
        for (const auto& [dove, da_dove] : c.dopo)
            atteso.insert_or_assign(dove, strumento.at(da_dove));
        EXPECT_EQ(target(), atteso);
        ASSERT_TRUE(annulla(stato));
        EXPECT_EQ(target(), strumento);
    }
}

// ---- Rename, tags, discard

TEST_F(Modifica, RinominaTrimsAndRecordsEvenWhenNothingChanges) {
    const auto righe = rinomina(stato, 12, "  Glass Bells \t");
    ASSERT_TRUE(righe);
    EXPECT_EQ(nome(12), "Glass Bells");
    EXPECT_EQ(undo(), "rename 012 " + strumento.at(12).name());
    EXPECT_EQ((*righe)[12].stato, "nome");
    EXPECT_EQ((*righe)[12].nome_dopo, "Glass Bells");

    const auto uguale = rinomina(stato, 13, strumento.at(13).name());
    ASSERT_TRUE(uguale);
    EXPECT_EQ(undo(), "rename 013 " + strumento.at(13).name());
    // The step is recorded although the row still reads as identical: recording depends on the
    // command having run, not on a difference.
    EXPECT_EQ((*uguale)[13].stato, "identico");

    // Sixteen characters fit exactly.
    ASSERT_TRUE(rinomina(stato, 14, "abcdefghijklmnop"));
    EXPECT_EQ(nome(14), "abcdefghijklmnop");
}

// Names are trimmed by the same white space rule as every text the program reads, wide spaces included;
// what stands between the first and the last character is kept, and still has to be a valid name.
TEST_F(Modifica, RinominaTrimsUnicodeWhiteSpaceAndKeepsTheInside) {
    // UTF-8 bytes of the no-break space, the ideographic space, the em space, the narrow no-break
    // space and the thin space. Each takes two or three bytes, so trimming byte by byte would not
    // remove them properly.
    const std::string nbsp = "\xC2\xA0", ideografico = "\xE3\x80\x80", em = "\xE2\x80\x83",
                      stretto = "\xE2\x80\xAF", sottile = "\xE2\x80\x89";
    struct Caso {
        std::string caso;
        std::string dato;
        // Either the name after trimming or the text of the refusal; the loop below branches on
        // which of the two it is.
        Result<std::string, std::string> atteso;
    };
    // White space alone is accepted and leaves an empty name. Sixteen letters between wide spaces
    // fit, so the length is measured after trimming. A no-break space inside the name is not
    // trimmed and is refused as a character.
    const std::vector<Caso> casi = {
        {"no-break spaces", nbsp + "Glass Bells" + nbsp, std::string("Glass Bells")},
        {"ideographic spaces", ideografico + ideografico + "Koto" + ideografico, std::string("Koto")},
        {"tabs and line ends", "\t\tPad 7\t\r\n", std::string("Pad 7")},
        {"wide and narrow spaces mixed", em + " " + stretto + "Mixed" + sottile + "\n", std::string("Mixed")},
        {"sixteen characters between wide spaces", nbsp + "abcdefghijklmnop" + ideografico,
         std::string("abcdefghijklmnop")},
        {"inner spaces kept", "  A  B \t", std::string("A  B")},
        {"only white space", " " + nbsp + "\t" + ideografico + em, std::string()},
        {"a no-break space inside", nbsp + "A" + nbsp + "B",
         fail("invalid name: carattere non ammesso: '" + nbsp + "'")},
    };
    // Each case takes a slot of its own, 020 to 027, so the old name in the description is still
    // the instrument's and not one left by the case before.
    slot::Slot s = 20;
    for (const auto& c : casi) {
        SCOPED_TRACE(c.caso);
        const SlotMap prima = target();
        const modifiche::Modifiche storia_prima = *stato.modifiche();
        const auto righe = rinomina(stato, s, c.dato);
        if (c.atteso) {
            ASSERT_TRUE(righe) << righe.error();
            EXPECT_EQ(nome(s), *c.atteso);
            EXPECT_EQ((*righe)[s].nome_dopo, *c.atteso);
            EXPECT_EQ(undo(), "rename " + slot::show(s) + " " + strumento.at(s).name());
        } else {
            EXPECT_EQ(errore_di(righe), c.atteso.error());
            EXPECT_EQ(target(), prima);
            EXPECT_EQ(*stato.modifiche(), storia_prima);
        }
        ++s;
    }
}

TEST_F(Modifica, RinominaOfASlotOnlyTheInstrumentHoldsPutsItInTheTarget) {
    stato.target()->erase(12);
    ASSERT_TRUE(rinomina(stato, 12, "Named"));
    EXPECT_EQ(nome(12), "Named");
    // The program is taken from the instrument and only its name changes: the sound stays the same
    // byte for byte.
    EXPECT_EQ(in(12).sound_bytes(), strumento.at(12).sound_bytes());
    ASSERT_TRUE(annulla(stato));
    EXPECT_FALSE(stato.target()->contains(12));
}

// The row is checked as well as the program: bit 40 appears in `bit`, but it has no tag name, so
// the named tags before and after the edit are equal.
TEST_F(Modifica, ImpostaTagSetsAndClearsOneBit) {
    const std::uint64_t prima = in(40).tags();
    const auto righe = imposta_tag(stato, 40, 40, true);
    ASSERT_TRUE(righe);
    EXPECT_EQ(undo(), "tag 040 " + strumento.at(40).name());
    // The shift binds tighter than the or, so this is the old field with bit 40 added.
    EXPECT_EQ(in(40).tags(), prima | std::uint64_t{1} << 40);
    EXPECT_EQ((*righe)[40].stato, "tag");
    EXPECT_EQ((*righe)[40].bit.back(), 40);
    EXPECT_EQ((*righe)[40].tags_dopo, (*righe)[40].tags);

    // Bit 63 is the highest the field has, the last one before the refusal at 64.
    ASSERT_TRUE(imposta_tag(stato, 40, 63, true));
    ASSERT_TRUE(imposta_tag(stato, 40, 63, false));
    ASSERT_TRUE(imposta_tag(stato, 40, 40, false));
    EXPECT_EQ(in(40).tags(), prima);

    // Setting a bit that is already set still records a step.
    const int gia = std::countr_zero(prima);
    ASSERT_TRUE(imposta_tag(stato, 40, static_cast<std::uint8_t>(gia), true));
    EXPECT_EQ(in(40), strumento.at(40));
    // Five steps were recorded, counting the last one, which changed nothing: three for bits 40
    // and 63 set and cleared back, one more for clearing 40, and the repeated bit.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(annulla(stato));
    EXPECT_EQ(in(40).tags(), prima);
}

// Discarding is an edit like the others: it records a step, and undoing it brings the discarded
// change back.
TEST_F(Modifica, ScartaOneSlotGivesBackTheInstrumentsProgram) {
    ASSERT_TRUE(rinomina(stato, 12, "Changed"));
    ASSERT_TRUE(scarta(stato, 12));
    EXPECT_EQ(undo(), "discard changes to 012 " + strumento.at(12).name());
    EXPECT_EQ(in(12), strumento.at(12));
    ASSERT_TRUE(annulla(stato));
    EXPECT_EQ(nome(12), "Changed");

    // A slot neither map holds only records a step.
    stato.cache()->erase(450);
    stato.target()->erase(450);
    const SlotMap prima = target();
    ASSERT_TRUE(scarta(stato, 450));
    // With no program in either map there is no name to show, so the description ends in a blank.
    EXPECT_EQ(undo(), "discard changes to 450 ");
    EXPECT_EQ(target(), prima);
}

TEST_F(Modifica, ScartaAllMakesEveryRowIdenticalAndUndoBringsTheChangesBack) {
    ASSERT_TRUE(rinomina(stato, 12, "Changed"));
    ASSERT_TRUE(sposta(stato, 20, 30, true));
    // A slot the target lacks and one only the target holds.
    stato.target()->erase(40);
    // Taken after the direct erase, so that the undo must also bring back the absence of slot 040
    // and not just the changed programs.
    const SlotMap modificato = target();

    const auto righe = scarta(stato, std::nullopt);
    ASSERT_TRUE(righe);
    EXPECT_EQ(undo(), "discard all my changes");
    for (const auto& r : *righe)
        EXPECT_EQ(r.stato, "identico");
    EXPECT_EQ(target(), strumento);
    EXPECT_EQ(bilancio(stato)->identici, 500u);

    ASSERT_TRUE(annulla(stato));
    EXPECT_EQ(target(), modificato);
    ASSERT_TRUE(rifai(stato));
    EXPECT_EQ(target(), strumento);
}

// ---- While a write runs

// Every command that changes the wanted contents or the history, each with arguments it carries out on
// the fixture's state when run in this order.
std::vector<std::pair<std::string, std::function<Esito(Stato&)>>> ogni_modifica() {
    using V = std::vector<std::uint16_t>;
    // The order matters: the discard of slot 100 follows its rename, `annulla` finds the steps
    // recorded before it, and `rifai` redoes what `annulla` has just undone. A new command that
    // changes the contents belongs before those two, since an edit placed between them would empty
    // the redo stack.
    return {
        {"metti", [](Stato& s) { return metti(s, 10, 3); }},
        {"metti_molti",
         [](Stato& s) {
             return metti_molti(s, 20, V{1000, 1001});
         }},
        {"inserisci", [](Stato& s) { return inserisci(s, 30, 3); }},
        {"inserisci_molti",
         [](Stato& s) {
             return inserisci_molti(s, 60, V{1000, 1001});
         }},
        {"sposta with insertion", [](Stato& s) { return sposta(s, 80, 85, true); }},
        {"sposta with exchange", [](Stato& s) { return sposta(s, 120, 130, false); }},
        {"sposta_molti",
         [](Stato& s) {
             return sposta_molti(s, V{90, 91}, 95);
         }},
        {"rinomina", [](Stato& s) { return rinomina(s, 100, "Renamed"); }},
        {"imposta_tag", [](Stato& s) { return imposta_tag(s, 110, 40, true); }},
        {"scarta of one slot", [](Stato& s) { return scarta(s, 100); }},
        {"scarta of every slot", [](Stato& s) { return scarta(s, std::nullopt); }},
        {"annulla", [](Stato& s) { return annulla(s); }},
        {"rifai", [](Stato& s) { return rifai(s); }},
    };
}

// The write sends what was wanted when it began and then clears the history: a change let in meanwhile
// would be neither written nor undoable. Looking is still allowed.
TEST_F(Modifica, WhileAWriteRunsEveryChangeIsRefusedAndChangesNothing) {
    const std::string occupato =
        "the instrument is being written: wait until the write has finished, then try again";
    // A step to undo and one to redo, so that both would have something to do.
    ASSERT_TRUE(rinomina(stato, 5, "One"));
    ASSERT_TRUE(rinomina(stato, 6, "Two"));
    ASSERT_TRUE(annulla(stato));
    const SlotMap target_prima = target();
    const modifiche::Modifiche storia_prima = *stato.modifiche();

    // Set as the write sets it, from just before its safety copy until it returns.
    *stato.occupato() = true;
    // Checks directly the question the commands have to pass before changing anything; the loop
    // then checks that each of them really asks it.
    EXPECT_EQ(da_cambiare(stato).error(), occupato);
    for (const auto& [caso, comando] : ogni_modifica()) {
        SCOPED_TRACE(caso);
        EXPECT_EQ(errore_di(comando(stato)), occupato);
        EXPECT_EQ(target(), target_prima);
        EXPECT_EQ(*stato.modifiche(), storia_prima);
    }
    // Reading the rows, the balance and the preview must go on working with the flag set, as none
    // of them changes the target or the history.
    EXPECT_EQ(elenco(stato).size(), 500u);
    EXPECT_TRUE(bilancio(stato));
    EXPECT_TRUE(quanto_scorre(stato, 30, 1));

    *stato.occupato() = false;
    EXPECT_TRUE(da_cambiare(stato));
    for (const auto& [caso, comando] : ogni_modifica()) {
        SCOPED_TRACE(caso);
        const auto fatto = comando(stato);
        EXPECT_TRUE(fatto) << fatto.error();
    }
}

// ---- Undo, redo, balance

TEST_F(Modifica, UndoAndRedoRestoreEachStateByteForByte) {
    ASSERT_TRUE(rinomina(stato, 12, "Changed"));
    const SlotMap dopo = target();
    const auto righe = annulla(stato);
    ASSERT_TRUE(righe);
    EXPECT_EQ((*righe)[12].stato, "identico");
    EXPECT_EQ(target(), strumento);
    // An undone step keeps its description when it passes to the redo side, old name included.
    EXPECT_EQ(redo(), "rename 012 " + strumento.at(12).name());
    ASSERT_TRUE(rifai(stato));
    EXPECT_EQ(target(), dopo);

    ASSERT_TRUE(annulla(stato));
    // A new edit after an undo drops what could have been redone: the undone rename belongs to a
    // state that no longer follows from the present one.
    ASSERT_TRUE(imposta_tag(stato, 3, 1, true));
    EXPECT_EQ(rifai(stato).error(), "nothing to redo");
}

// The 61st step pushes out the oldest, so sixty undos succeed and the next is refused. The bits
// run from 30 to 63 and start over, which keeps them inside the field. The first tag set can no
// longer be undone, so the target stays different from the instrument.
TEST_F(Modifica, HistoryKeepsSixtySteps) {
    for (int i = 0; i < 61; ++i)
        ASSERT_TRUE(imposta_tag(stato, 5, static_cast<std::uint8_t>(30 + i % 34), true));
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(annulla(stato)) << i;
    EXPECT_EQ(annulla(stato).error(), "nothing to undo");
    EXPECT_NE(target(), strumento);
}

// Three slots differ in the end: 010 and 030 in name only, 020 in its sound. The placement in 007
// is undone, so it counts nowhere and is left as the step to redo. That gives 500 - 3 = 497
// identical slots and 3 * 0.155 = 0.465 seconds.
TEST_F(Modifica, BalanceCountsWhatTheWriteWouldDo) {
    ASSERT_TRUE(rinomina(stato, 30, "Renamed A"));
    ASSERT_TRUE(rinomina(stato, 10, "Renamed B"));
    ASSERT_TRUE(metti(stato, 20, 3));
    ASSERT_TRUE(metti(stato, 7, 1000));
    ASSERT_TRUE(annulla(stato));
    const auto b = bilancio(stato);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->identici, 497u);
    EXPECT_EQ(b->da_scrivere, 3u);
    EXPECT_EQ(b->sostituzioni, 3u);
    EXPECT_EQ(b->solo_metadati, 2u);
    EXPECT_DOUBLE_EQ(b->secondi, 3 * 0.155);
    // Listed in slot order, although 030 was edited before 010, and with the instrument's names,
    // since those are the programs about to be overwritten.
    EXPECT_EQ(b->coperti,
              (std::vector<std::string>{"010 " + strumento.at(10).name(), "020 " + strumento.at(20).name(),
                                        "030 " + strumento.at(30).name()}));
    EXPECT_EQ(b->undo, "replace 020 " + strumento.at(20).name());
    EXPECT_EQ(b->rifai, "place Folder B in 007");

    // An ordered JSON object keeps its keys as they were inserted, so this fixes the order of the
    // fields in the answer as well as their names.
    const nlohmann::ordered_json json = *b;
    std::vector<std::string> chiavi;
    for (const auto& [chiave, valore] : json.items())
        chiavi.push_back(chiave);
    EXPECT_EQ(chiavi, (std::vector<std::string>{"identici", "da_scrivere", "sostituzioni", "solo_metadati",
                                                "secondi", "coperti", "undo", "rifai"}));
    EXPECT_EQ(json["coperti"].size(), 3u);
    EXPECT_EQ(json["rifai"], "place Folder B in 007");

    // Slots only the instrument holds count nowhere; nothing to undo or redo is null.
    test::carica(stato, strumento);
    // Filling the state again also emptied the history, which is why undo is null below. The slot
    // the target lacks is not counted as identical, leaving 499.
    stato.target()->erase(9);
    EXPECT_EQ(bilancio(stato)->identici, 499u);
    EXPECT_EQ(nlohmann::ordered_json(*bilancio(stato))["undo"], nullptr);
}

} // namespace
} // namespace tessaril::comandi
