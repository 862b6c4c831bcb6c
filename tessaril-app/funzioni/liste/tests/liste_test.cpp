/*
 * Checks how Set List entries, each stored as a program name and a fingerprint of its sound, are
 * resolved to slots of the wanted contents. The fixture's state supplies the serial, the root
 * folder and the programs, while the lists live in files in the unit's folder. Most tests load
 * programs, save lists, then call liste_leggi, which joins the two. That call can also write: an
 * entry whose sound is gone may be relinked by name and saved, so what is on disk has to be loaded
 * after it. The last test mixes program and list edits at random and checks the same rule after
 * every step.
 */
#include "tessaril-app/funzioni/liste/liste.h"
#include "tessaril-app/funzioni/liste/liste_modifica.h"
#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/luoghi/registro.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/mappe.h"
#include "tests/support/programmi.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tessaril::liste {
namespace {

using stato::Stato;
using test::programma;

// Two programs that differ only in name get the same id, because the name is not part of the sound
// bytes. Renaming a program therefore never loses its entries.
oggetti::ObjectId suono_di(const program::Program& p) {
    return oggetti::impronta(p.sound_bytes());
}

// A unit with a known serial, its library in a temporary folder.
class ListeVista : public ::testing::Test {
  protected:
    void SetUp() override {
        *stato.serie() = "SER1";
        *stato.radice() = dir.path();
    }
    // A new handle on each call, so nothing is cached between reads. The folder and serial must
    // match those in SetUp, or the tests would look at other files than the commands do.
    snapshot::Libreria lib() { return snapshot::Libreria(dir.path(), "SER1"); }
    // Loads the saved lists, changes one entry and saves again, so entries from earlier calls
    // stay. The list number counts from 1 and the position from 0: metti(3, 6, ...) sets the entry
    // labelled L3:07.
    void metti(std::uint8_t lista, std::size_t pos, Voce voce) {
        Liste l = Liste::carica(lib());
        l.lista(lista)->voci[pos] = std::move(voce);
        ASSERT_TRUE(l.salva(lib()).ok());
    }
    // Runs the real command, so it may relink orphans and save them. On failure it records the
    // error and returns empty lists, and the test goes on.
    ListeFuori leggi() {
        auto r = liste_leggi(stato);
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : ListeFuori{};
    }

    test::TempDir dir;
    Stato stato;
};

// No serial, or one that cannot name a folder: the command fails and touches nothing.
TEST_F(ListeVista, WithoutAUsableUnitFailsAndTouchesNothing) {
    const std::string regola =
        "this instrument's USB serial cannot name its library folder: " + std::string(registro::REGOLA);
    for (const auto& [serie, errore] : std::vector<std::pair<std::string, std::string>>{
             {"", "read the instrument first, so we know which unit this is"},
             {"../fuori", regola},
             {".nascosta", regola}}) {
        *stato.serie() = serie;
        EXPECT_EQ(liste_leggi(stato).error(), errore) << serie;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << serie;
    }
}

// The unit folder is named by the serial even when the unit registry gives the unit another one.
TEST_F(ListeVista, TheFolderIsTheSerialItself) {
    registro::Indice indice;
    // The registry knows SER1 as a serial of the unit "Altra", which could suggest a folder of
    // that name.
    indice.unita.push_back({"Altra", "Stage", "T-1", {"SER1"}});
    ASSERT_TRUE(indice.salva(dir.path()).ok());
    EXPECT_EQ(libreria(stato)->base(), dir.path() / "SER1");
}

TEST_F(ListeVista, MissingOrMalformedFileShowsNineEmptyLists) {
    // The null stands for no file at all and has to come first, since the later rounds leave a
    // file behind. The cast gives the braced list a single element type to deduce.
    for (const char* testo : {static_cast<const char*>(nullptr), "rubbish\nlist 1 x\n", ""}) {
        if (testo) {
            std::filesystem::create_directories(lib().base());
            std::ofstream(lib().base() / FILE_LIBRERIA) << testo;
        }
        const ListeFuori v = leggi();
        for (std::size_t n = 0; n < QUANTE; ++n) {
            const ListaFuori& l = v.liste[n];
            EXPECT_EQ(l.numero, n + 1);
            EXPECT_EQ(l.nome, "");
            EXPECT_EQ(l.quante, 0u);
            // Free positions count from 0 while numero counts from 1, so an empty list 1 offers
            // position 0.
            EXPECT_EQ(l.prima_libera, std::size_t{0});
            EXPECT_EQ(l.capienza, 99u);
            for (const auto& voce : l.voci)
                EXPECT_FALSE(voce);
        }
        EXPECT_TRUE(v.mai_lette);
        EXPECT_TRUE(v.riparate.empty());
    }
}

TEST_F(ListeVista, JsonKeysInOrder) {
    const program::Program p = programma("Pad", 7);
    test::carica(stato, {{7, p}});
    metti(3, 6, {"Pad", suono_di(p)});
    // No loaded program has this sound or this name, so the entry cannot be relinked and stays an
    // orphan.
    metti(3, 7, {"Gone", suono_di(programma("Gone", 99))});
    // ordered_json keeps the keys in the order they were inserted, so comparing the dumped text
    // checks their order as well as their values.
    const nlohmann::ordered_json j = leggi();
    EXPECT_EQ(j["liste"][2]["voci"][6].dump(),
              R"({"slot":7,"programma":"P007","nome":"Pad","etichetta":"L3:07","orfana":false})");
    EXPECT_EQ(j["liste"][2]["voci"][7].dump(), "{\"slot\":null,\"programma\":\"\xE2\x80\x94\",\"nome\":"
                                               "\"Gone\",\"etichetta\":\"L3:08\",\"orfana\":true}");
    nlohmann::ordered_json l = j["liste"][2];
    l.erase("voci");
    // quante is 2 because the orphan counts as an entry too. prima_libera is 0 because the entries
    // sit at 6 and 7 and the positions before them are free.
    EXPECT_EQ(l.dump(), R"({"numero":3,"nome":"","quante":2,"prima_libera":0,"capienza":99})");
    EXPECT_EQ(j["liste"].size(), 9u);
    EXPECT_EQ(j["liste"][0]["voci"].size(), 99u);
    EXPECT_EQ(j["mai_lette"], true);
    EXPECT_EQ(j["riparate"], nlohmann::ordered_json::array());
}

// An entry whose sound sits in slots 12 and 40, under the names given.
TEST(Risolvi, NamedProgramFirstThenLowestSlot) {
    struct Caso {
        const char* a12;
        const char* a40;
        std::optional<slot::Slot> atteso;
    };
    // With Other in 12 and Pad in 40 the matching name wins over the lower slot. When neither name
    // matches, or both do, the lower slot, 12, is taken.
    for (const Caso& c : {Caso{"Other", "Pad", 40}, Caso{"Other", "Else", 12}, Caso{"Pad", "Pad", 12},
                          Caso{"", "", 12}, Caso{"Pad", "", 12}}) {
        Stato stato;
        program::Program a = programma("x", 5);
        program::Program b = programma("x", 5);
        ASSERT_TRUE(a.set_name(c.a12).ok());
        ASSERT_TRUE(b.set_name(c.a40).ok());
        // Slot 41 has the right name but another sound. It must not be chosen while the entry's
        // own sound is in a slot.
        test::carica(stato, {{12, a}, {40, b}, {41, programma("Pad", 6)}});
        EXPECT_EQ(dove(stato, {"Pad", suono_di(a)}), c.atteso) << c.a12 << "/" << c.a40;
    }
    Stato vuoto;
    EXPECT_EQ(dove(vuoto, {"Pad", suono_di(programma("Pad", 5))}), std::nullopt);
}

TEST_F(ListeVista, OrphanRelinkedByNameOnlyWhenTheNameStandsForOneSound) {
    struct Caso {
        const char* quale;
        std::vector<std::pair<slot::Slot, program::Program>> programmi;
        std::optional<slot::Slot> atteso;
    };
    // Two programs called Pad with one sound leave no doubt, and the lower slot is shown. With two
    // different sounds nothing tells which was meant, so the entry stays an orphan.
    const std::vector<Caso> casi = {
        {"one sound", {{3, programma("Pad", 1)}}, 3},
        {"two programs of one sound", {{3, programma("Pad", 1)}, {9, programma("Pad", 1)}}, 3},
        {"two sounds", {{3, programma("Pad", 1)}, {9, programma("Pad", 2)}}, std::nullopt},
        {"no such name", {{3, programma("Bass", 1)}}, std::nullopt},
    };
    for (const Caso& c : casi) {
        // Each case starts without files, so a relink saved by the one before cannot carry over.
        std::filesystem::remove_all(lib().base());
        SlotMap mappa(c.programmi.begin(), c.programmi.end());
        test::carica(stato, mappa);
        // The sound made from 77 is in none of the maps, so the entry can only be found again
        // through its name.
        metti(2, 4, {"Pad", suono_di(programma("Pad", 77))});
        const ListeFuori v = leggi();
        const auto& voce = v.liste[1].voci[4];
        ASSERT_TRUE(voce) << c.quale;
        EXPECT_EQ(voce->slot, c.atteso) << c.quale;
        EXPECT_EQ(voce->orfana, !c.atteso) << c.quale;
        if (c.atteso) {
            EXPECT_EQ(v.riparate, (std::vector<VoceRiparata>{{"L2:05", "Pad"}})) << c.quale;
            // The first read saved the entry with the sound it found, so the second finds it by
            // sound and has nothing to report.
            EXPECT_TRUE(leggi().riparate.empty()) << c.quale;
            EXPECT_EQ(Liste::carica(lib()).lista(2)->voci[4]->suono, suono_di(mappa.at(*c.atteso)));
        } else {
            EXPECT_EQ(voce->programma, "\xE2\x80\x94");
            EXPECT_TRUE(v.riparate.empty()) << c.quale;
        }
    }
}

TEST_F(ListeVista, EntriesFollowMovedSwappedRenamedPrograms) {
    test::carica(stato, test::strumento_pieno());
    // A copy from before the moves, since the entries must record the sounds as they were then.
    const SlotMap prima = *stato.target();
    metti(1, 0, {prima.at(10).name(), suono_di(prima.at(10))});
    metti(1, 1, {prima.at(20).name(), suono_di(prima.at(20))});
    metti(1, 2, {prima.at(30).name(), suono_di(prima.at(30))});
    // Each of these calls swaps two slots: 10 with 200, then 20 with 30. The rename then hits the
    // program that came from 10, so the first entry keeps an outdated name and is still found by
    // its sound.
    ASSERT_TRUE(comandi::sposta(stato, 10, 200, false).ok());
    ASSERT_TRUE(comandi::sposta(stato, 20, 30, false).ok());
    ASSERT_TRUE(comandi::rinomina(stato, 200, "Renamed").ok());
    const ListeFuori v = leggi();
    EXPECT_EQ(v.liste[0].voci[0]->slot, slot::Slot{200});
    EXPECT_EQ(v.liste[0].voci[1]->slot, slot::Slot{30});
    EXPECT_EQ(v.liste[0].voci[2]->slot, slot::Slot{20});
    EXPECT_EQ(v.liste[0].prima_libera, std::size_t{3});
}

TEST_F(ListeVista, FullListOffersItsFirstEntryOnSlotOne) {
    const program::Program uno = programma("One", 1);
    const program::Program due = programma("Two", 2);
    test::carica(stato, {{1, uno}, {2, due}});
    Liste l;
    for (std::size_t i = 0; i < POSIZIONI; ++i)
        l.lista(4)->voci[i] = Voce{"Two", suono_di(due)};
    // List 5 is copied before One goes into list 4, so it is full and has nothing on slot 1.
    l.lista(5)->voci = l.lista(4)->voci;
    l.lista(4)->voci[41] = Voce{"One", suono_di(uno)};
    l.lista(4)->voci[60] = Voce{"One", suono_di(uno)};
    ASSERT_TRUE(l.salva(lib()).ok());
    const ListeFuori v = leggi();
    EXPECT_EQ(v.liste[3].voci[41]->etichetta, "L4:42");
    // With no free position, the first entry that plays slot 1 is offered instead: 41, not 60.
    // List 5 plays only slot 2, so it offers none.
    EXPECT_EQ(v.liste[3].prima_libera, std::size_t{41});
    EXPECT_EQ(v.liste[4].prima_libera, std::nullopt);
    EXPECT_EQ(v.liste[3].quante, 99u);
}

TEST_F(ListeVista, NeverReadUntilTheInstrumentFileExists) {
    EXPECT_TRUE(leggi().mai_lette);
    std::filesystem::create_directories(lib().base());
    // Opening the stream creates an empty file. That the file exists is what counts, not what it
    // holds.
    std::ofstream(lib().base() / FILE_STRUMENTO).flush();
    EXPECT_FALSE(leggi().mai_lette);
}

// Random moves, swaps, renames and overwrites from the folder through the edit commands, mixed with
// the Set List edits: every entry still points at its sound, or is reported as an orphan when no slot
// holds it.
TEST_F(ListeVista, EntriesAlwaysPointAtTheirSound) {
    // The fixed seed and the plain remainders below make each run repeat the same edits, so a
    // failure can be reproduced.
    std::mt19937 caso(16);
    test::carica(stato, test::strumento_pieno());
    SlotMap cartella;
    // Ten folder programs named R0, R7 up to R63. The renames below use "R" and the round number,
    // so some give a slot the name of a folder program, as round 14 does with R14.
    for (std::uint16_t k = 0; k < 10; ++k)
        cartella.emplace(k, programma("R" + std::to_string(k * 7), 5000 + k));
    test::apri_cartella(stato, cartella);
    Liste l;
    // Forty entries spread over the nine lists, on slots 1, 12, 23 up to 430. For i = 10 that is
    // list 2, position 10, slot 111.
    for (std::size_t i = 0; i < 40; ++i) {
        const program::Program& p = stato.target()->at(static_cast<slot::Slot>(1 + i * 11));
        l.lista(static_cast<std::uint8_t>(1 + i % 9))->voci[i] = Voce{p.name(), suono_di(p)};
    }
    ASSERT_TRUE(l.salva(lib()).ok());
    // Adds up over all rounds, so an entry that stays an orphan is counted again after each edit.
    std::size_t orfane = 0;
    for (int giro = 0; giro < 160; ++giro) {
        const auto a = static_cast<std::uint16_t>(caso() % 500);
        const auto b = static_cast<std::uint16_t>(caso() % 500);
        const auto lista = static_cast<std::uint8_t>(1 + caso() % QUANTE);
        const std::size_t posizione = caso() % POSIZIONI;
        // The results are ignored on purpose: a command may refuse, for instance because the
        // position is empty, and the rule checked below must hold either way.
        switch (caso() % 8) {
        case 0:
            (void)comandi::sposta(stato, a, b, true);
            break;
        case 1:
            (void)comandi::sposta(stato, a, b, false);
            break;
        case 2:
            (void)comandi::rinomina(stato, a, "R" + std::to_string(giro));
            break;
        // Overwrites slot a with one of the ten folder programs. If the old sound was in no other
        // slot, the entries that used it lose it.
        case 3:
            (void)comandi::metti(stato, a, static_cast<std::uint16_t>(b % 10));
            break;
        case 4:
            (void)lista_metti(stato, lista, posizione, {a, b});
            break;
        case 5:
            (void)lista_muovi(stato, lista, posizione, b % POSIZIONI);
            break;
        case 6:
            (void)lista_aggiungi(stato, lista, a);
            break;
        default:
            (void)lista_togli(stato, lista, posizione);
        }
        // The read comes before the load, because it may relink an entry and save a new sound.
        // Lists loaded earlier would still hold the old one.
        const ListeFuori v = leggi();
        const Liste ora = Liste::carica(lib());
        const SlotMap target = *stato.target();
        for (std::size_t n = 0; n < QUANTE; ++n)
            for (std::size_t i = 0; i < POSIZIONI; ++i) {
                const auto& voce = ora.tutte()[n].voci[i];
                const auto& fuori = v.liste[n].voci[i];
                ASSERT_EQ(voce.has_value(), fuori.has_value());
                if (!voce) continue;
                EXPECT_EQ(fuori->orfana, !fuori->slot);
                if (fuori->slot) {
                    EXPECT_EQ(suono_di(target.at(*fuori->slot)), voce->suono);
                } else {
                    ++orfane;
                    // Searches every slot, so an entry reported as an orphan really has its sound
                    // nowhere.
                    for (const auto& [s, p] : target)
                        EXPECT_NE(suono_di(p), voce->suono);
                }
            }
    }
    // The sequence did orphan some entries, so both answers were exercised.
    EXPECT_GT(orfane, 0u);
}

} // namespace
} // namespace tessaril::liste
