/*
 * Runs the edit commands on library Set Lists (rename, put, move, clear, add, fill from a tag)
 * against a real file in a temporary folder. The fixture loads a handful of programs first and
 * then saves lists whose entries are a name and a sound fingerprint. The file therefore never
 * mentions slots; the tests read those from the view that each command answers. Successful edits
 * pass through `riuscita`, which compares the answer with a fresh reading, while refusals are
 * checked by comparing the file's bytes. The last tests cover repairs made while answering and a
 * save that the system refuses.
 */
#include "tessaril-app/funzioni/liste/liste_modifica.h"

#include "tessaril-app/funzioni/liste/liste.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/mappe.h"
#include "tests/support/programmi.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace tessaril::liste {
namespace {

namespace fs = std::filesystem;
using stato::Stato;
using test::programma;

// These are masks, 4 and 512, while `lista_da_tag` is given the bit's index, 2 or 9.
constexpr std::uint64_t TAG_2 = std::uint64_t{1} << 2;
constexpr std::uint64_t TAG_9 = std::uint64_t{1} << 9;

oggetti::ObjectId suono_di(const program::Program& p) {
    return oggetti::impronta(p.sound_bytes());
}

// A unit with a few programs read and a Set List file in place: list 1 named "Old" with one entry, list 2
// filled at positions 0 to 9, list 4 full with no entry on slot 1.
class ListeModifica : public ::testing::Test {
  protected:
    void SetUp() override {
        *stato.serie() = "SER1";
        *stato.radice() = dir.path();
        // The programs must be loaded before the lists are built, because `voce` looks them up.
        // Slots left out here, such as 77 and 499, are the ones the refusal cases treat as never
        // read.
        test::carica(stato, {{1, programma("One", 1)},
                             {3, programma("Pad", 3, 1, TAG_2)},
                             {5, programma("Bass", 5, 1, TAG_2)},
                             // Unnamed: an empty slot, whatever it holds.
                             {8, programma("", 8, 1, TAG_2 | TAG_9)},
                             {9, programma("Keys", 9)}});
        Liste l;
        l.lista(1)->nome = "Old";
        l.lista(1)->voci[0] = voce(9);
        // Even positions hold slot 5 and odd ones slot 3, so position 10 is the first free one.
        for (std::size_t i = 0; i < 10; ++i)
            l.lista(2)->voci[i] = voce(i % 2 ? 3 : 5);
        for (std::size_t i = 0; i < POSIZIONI; ++i)
            l.lista(4)->voci[i] = voce(9);
        ASSERT_TRUE(l.salva(lib()).ok());
    }
    snapshot::Libreria lib() { return snapshot::Libreria(dir.path(), "SER1"); }
    Voce voce(slot::Slot s) {
        // `at` throws for a slot that was not loaded, so use only slots from SetUp or from a later
        // `carica`.
        const program::Program& p = stato.target()->at(s);
        return {p.name(), suono_di(p)};
    }
    std::string file() {
        std::ifstream f(lib().base() / FILE_LIBRERIA, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    Lista lista(std::uint8_t n) { return *Liste::carica(lib()).lista(n); }
    // Whatever the outcome, nothing of the atomic writer is left beside the file.
    void nessun_avanzo() {
        // This also means a test that uses the check may not put another file in the unit's
        // folder.
        for (const auto& voce : fs::directory_iterator(lib().base()))
            EXPECT_EQ(voce.path().filename(), FILE_LIBRERIA);
    }
    // The answer, which must be the view as read back from disk.
    ListeFuori riuscita(const Vista& v) {
        EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error());
        if (!v.ok()) return {};
        const auto dopo = liste_leggi(stato);
        // Only the lists are compared, not `riparate`: a repair is named in the answer that made
        // it and is gone from the next one.
        EXPECT_EQ(dopo->liste, v->liste);
        nessun_avanzo();
        return *v;
    }

    test::TempDir dir;
    Stato stato;
};

// Every refusal names its reason and leaves the file byte for byte as it was.
TEST_F(ListeModifica, RefusalsLeaveTheFileAsItWas) {
    // The largest index guards against overflow: adding 2 to it wraps round to 1, which would look
    // like a place inside the list.
    constexpr std::size_t FUORI = std::numeric_limits<std::size_t>::max();
    struct Caso {
        const char* quale;
        std::function<Vista(Stato&)> chiama;
        std::string errore;
        bool senza_unita = false;
    };
    const std::string mai = "that slot has not been read yet";
    const std::string vuoto = "that slot is empty: there is no sound for the list to follow";
    // Several cases fix the order of the checks, not just the messages. Slot 77 without a unit
    // complains about the slot, so putting looks at the slots before the unit, while list 10 with
    // position 99 complains about the list before the position.
    const std::vector<Caso> casi = {
        {"no unit", [](Stato& s) { return lista_nome(s, 1, "x"); },
         "read the instrument first, so we know which unit this is", true},
        {"no unit, slots checked first", [](Stato& s) { return lista_metti(s, 1, 0, {77}); }, mai, true},
        {"no unit, good slots", [](Stato& s) { return lista_metti(s, 1, 0, {3}); },
         "read the instrument first, so we know which unit this is", true},
        {"list 0", [](Stato& s) { return lista_nome(s, 0, "x"); }, "no such list"},
        {"list 10", [](Stato& s) { return lista_togli(s, 10, 0); }, "no such list"},
        {"list before position", [](Stato& s) { return lista_muovi(s, 10, 99, 0); }, "no such list"},
        {"move to 99", [](Stato& s) { return lista_muovi(s, 2, 3, 99); }, "no slot there"},
        {"move from 99", [](Stato& s) { return lista_muovi(s, 2, 99, 3); }, "no slot there"},
        {"clear 99", [](Stato& s) { return lista_togli(s, 2, 99); }, "no slot there"},
        {"clear far out", [&](Stato& s) { return lista_togli(s, 2, FUORI); }, "no slot there"},
        {"a slot never read among good ones",
         [](Stato& s) {
             // Slot 3 is good and comes first, yet nothing may be placed: one bad slot refuses the
             // whole request.
             return lista_metti(s, 2, 0, {3, 77, 5});
         },
         mai},
        {"an unnamed slot among good ones",
         [](Stato& s) {
             return lista_metti(s, 2, 0, {3, 8});
         },
         vuoto},
        {"four from 97",
         [](Stato& s) {
             // Positions 97 and 98 take the first two sounds; 97 + 4 - 99 = 2 are left over, which
             // is the number in the message.
             return lista_metti(s, 2, 97, {3, 5, 3, 5});
         },
         "the list ends at 99: the last 2 would fall outside"},
        {"from 99", [](Stato& s) { return lista_metti(s, 2, 99, {3}); },
         "the list ends at 99: the last 1 would fall outside"},
        {"from the largest index",
         [&](Stato& s) {
             // Both sounds fall outside, and the count in the message stays at the number given
             // however far out the start is.
             return lista_metti(s, 2, FUORI, {3, 5});
         },
         "the list ends at 99: the last 2 would fall outside"},
        {"add to a full list", [](Stato& s) { return lista_aggiungi(s, 4, 3); },
         "list 4 is full: 99 slots is the limit"},
        {"add a slot never read", [](Stato& s) { return lista_aggiungi(s, 2, 499); }, mai},
        {"add an unnamed slot", [](Stato& s) { return lista_aggiungi(s, 2, 8); }, vuoto},
        {"tag 64", [](Stato& s) { return lista_da_tag(s, 1, 64); }, "that tag does not exist"},
        {"tag 255", [](Stato& s) { return lista_da_tag(s, 1, 255); }, "that tag does not exist"},
        {"tag nobody carries", [](Stato& s) { return lista_da_tag(s, 1, 40); },
         "no Program carries that tag"},
        {"tag only an unnamed slot carries", [](Stato& s) { return lista_da_tag(s, 1, 9); },
         "no Program carries that tag"},
    };
    // Taken once before the loop, so every case is held against the same starting bytes.
    const std::string prima = file();
    for (const Caso& c : casi) {
        *stato.serie() = c.senza_unita ? "" : "SER1";
        const Vista v = c.chiama(stato);
        // An assertion rather than an expectation, since `error()` below needs a result that
        // failed.
        ASSERT_FALSE(v.ok()) << c.quale;
        EXPECT_EQ(v.error(), c.errore) << c.quale;
        EXPECT_EQ(file(), prima) << c.quale;
        nessun_avanzo();
    }
}

TEST_F(ListeModifica, RenameTrimsAndKeepsEveryCharacter) {
    struct Caso {
        std::string dato;
        std::string salvato;
    };
    // Trimming goes beyond ASCII: the wide case has an ideographic space in front and an em space
    // behind. The 20-character name and the leading dash are kept here, although the write plan
    // stops names over 16 characters or starting with a dash.
    for (const Caso& c : std::vector<Caso>{{"  Live  ", "Live"},
                                           {"Twenty characters!!!", "Twenty characters!!!"},
                                           {"\t\xE3\x80\x80Wide\xE2\x80\x83\n", "Wide"},
                                           {"   ", ""},
                                           {"-dash", "-dash"}}) {
        const ListeFuori v = riuscita(lista_nome(stato, 1, c.dato));
        EXPECT_EQ(v.liste[0].nome, c.salvato);
        EXPECT_EQ(lista(1).nome, c.salvato);
        // The entries stay.
        EXPECT_EQ(lista(1).voci[0], voce(9));
    }
}

TEST_F(ListeModifica, PutPlacesTheSlotsInOrderOverWhatIsThere) {
    const Lista prima = lista(2);
    // Two sounds from 97 fill exactly the last two positions, 97 and 98, the largest placement
    // that still fits there.
    ListeFuori v = riuscita(lista_metti(stato, 2, 97, {9, 1}));
    Lista attesa = prima;
    attesa.voci[97] = voce(9);
    attesa.voci[98] = voce(1);
    EXPECT_EQ(lista(2), attesa);
    EXPECT_EQ(v.liste[1].voci[97]->slot, slot::Slot{9});
    EXPECT_EQ(v.liste[1].voci[98]->slot, slot::Slot{1});

    // Slot 1 is given twice and both copies are kept; the three entries already at 3 to 5 are
    // replaced, not pushed along.
    riuscita(lista_metti(stato, 2, 3, {1, 1, 9}));
    attesa.voci[3] = voce(1);
    attesa.voci[4] = voce(1);
    attesa.voci[5] = voce(9);
    EXPECT_EQ(lista(2), attesa);

    // Nothing to place changes nothing, wherever it would go, and still answers the view.
    v = riuscita(lista_metti(stato, 2, 500, {}));
    EXPECT_EQ(lista(2), attesa);
    // The ten entries from SetUp plus those at 97 and 98; writing over 3 to 5 added none.
    EXPECT_EQ(v.liste[1].quante, 12u);
}

TEST_F(ListeModifica, MoveSwapsTwoPositionsAndNothingElse) {
    riuscita(lista_metti(stato, 3, 3, {1}));
    riuscita(lista_metti(stato, 3, 5, {3}));
    riuscita(lista_metti(stato, 3, 7, {9}));
    Lista attesa = lista(3);
    // Position 5, between the two, is filled so that a move done by shifting would show: it would
    // drag that entry to 4.
    riuscita(lista_muovi(stato, 3, 3, 7));
    std::swap(attesa.voci[3], attesa.voci[7]);
    EXPECT_EQ(lista(3), attesa);
    // With an empty position, and onto itself.
    riuscita(lista_muovi(stato, 3, 5, 98));
    std::swap(attesa.voci[5], attesa.voci[98]);
    EXPECT_EQ(lista(3), attesa);
    riuscita(lista_muovi(stato, 3, 4, 4));
    EXPECT_EQ(lista(3), attesa);
}

TEST_F(ListeModifica, ClearLeavesTheOtherPositionsWhereTheyWere) {
    Lista attesa = lista(2);
    const ListeFuori v = riuscita(lista_togli(stato, 2, 5));
    attesa.voci[5].reset();
    EXPECT_EQ(lista(2), attesa);
    // Ten entries less one. The gap at 5 is not closed, so it becomes the first free position.
    EXPECT_EQ(v.liste[1].quante, 9u);
    EXPECT_EQ(v.liste[1].prima_libera, std::size_t{5});
    // An empty position: nothing changes.
    riuscita(lista_togli(stato, 2, 50));
    EXPECT_EQ(lista(2), attesa);
}

TEST_F(ListeModifica, AddTakesTheFirstFreePositionThenTheFirstOnSlotOne) {
    ListeFuori v = riuscita(lista_aggiungi(stato, 2, 9));
    EXPECT_EQ(lista(2).voci[10], voce(9));
    EXPECT_EQ(v.liste[1].prima_libera, std::size_t{11});
    // The same sound again is allowed.
    riuscita(lista_aggiungi(stato, 2, 9));
    EXPECT_EQ(lista(2).voci[11], voce(9));
    // A hole in the middle is used before the free end: the next add goes to 4, not to 12.
    riuscita(lista_togli(stato, 2, 4));
    riuscita(lista_aggiungi(stato, 2, 1));
    EXPECT_EQ(lista(2).voci[4], voce(1));

    // A full list: the first entry that points at slot 1 gives way.
    riuscita(lista_metti(stato, 4, 41, {1}));
    riuscita(lista_metti(stato, 4, 60, {1}));
    v = riuscita(lista_aggiungi(stato, 4, 3));
    EXPECT_EQ(lista(4).voci[41], voce(3));
    EXPECT_EQ(lista(4).voci[60], voce(1));
    // With no empty position left, the first free one is the next entry on slot 1, the one a
    // further add would replace.
    EXPECT_EQ(v.liste[3].prima_libera, std::size_t{60});
}

TEST_F(ListeModifica, FromATagTakesTheNamedCarriersInSlotOrder) {
    // Slots 3, 5 and 8 carry tag 2, but 8 has no name and is passed over. The list's old entry is
    // replaced while its name stays.
    ListeFuori v = riuscita(lista_da_tag(stato, 1, 2));
    Lista attesa;
    attesa.numero = 1;
    attesa.nome = "Old";
    attesa.voci[0] = voce(3);
    attesa.voci[1] = voce(5);
    EXPECT_EQ(lista(1), attesa);
    EXPECT_EQ(v.liste[0].quante, 2u);

    // Of many carriers, the first 99 by slot; the unnamed ones never.
    test::carica(stato, test::strumento_pieno());
    constexpr std::uint8_t bit = 17;
    std::vector<slot::Slot> portano;
    // The expected order is the map's own iteration order, compared below position by position.
    for (const auto& [s, p] : *stato.target())
        if (((p.tags() >> bit) & 1U) && !p.name().empty()) portano.push_back(s);
    // More carriers than the 99 positions are needed, or the cut at the end of the list would go
    // untested.
    ASSERT_GT(portano.size(), 120u);
    v = riuscita(lista_da_tag(stato, 4, bit));
    for (std::size_t i = 0; i < POSIZIONI; ++i)
        EXPECT_EQ(v.liste[3].voci[i]->slot, portano[i]) << i;
    // List 4 never had a name, and filling it from a tag does not give it one.
    EXPECT_EQ(lista(4).nome, "");
}

// The view that answers an edit is the whole view, repairs included.
TEST_F(ListeModifica, AnEditAnswersTheRepairsItsViewMade) {
    Liste l = Liste::carica(lib());
    // The sound is that of another "Keys" which no slot holds, so only the name can lead back to
    // slot 9. Index 2 of list 6 is reported as L6:03, since labels count from 1.
    l.lista(6)->voci[2] = Voce{"Keys", suono_di(programma("Keys", 999))};
    ASSERT_TRUE(l.salva(lib()).ok());
    const ListeFuori v = riuscita(lista_nome(stato, 1, "Live"));
    EXPECT_EQ(v.riparate, (std::vector<VoceRiparata>{{"L6:03", "Keys"}}));
    EXPECT_EQ(v.liste[5].voci[2]->slot, slot::Slot{9});
    // The second edit reports no repair because the first one has been stored by then.
    EXPECT_TRUE(riuscita(lista_togli(stato, 1, 5)).riparate.empty());
}

// A file that cannot be replaced: the system's own words, and the old contents stay.
TEST_F(ListeModifica, ASaveThatFailsAnswersTheSystemsText) {
    // A folder with something in it now stands where the file belongs, so a file cannot be renamed
    // over it and the system answers EISDIR.
    fs::remove(lib().base() / FILE_LIBRERIA);
    fs::create_directories(lib().base() / FILE_LIBRERIA / "dentro");
    const Vista v = lista_nome(stato, 1, "Live");
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), std::system_category().message(EISDIR));
    EXPECT_TRUE(fs::is_directory(lib().base() / FILE_LIBRERIA / "dentro"));
    // One entry, the folder itself: the writer's temporary file was cleaned up after the failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(lib().base()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace tessaril::liste
