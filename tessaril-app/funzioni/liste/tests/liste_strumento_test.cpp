// Reading the instrument's Set Lists through the simulated tool: the firmware gate, the lists made the
// library's own, the clean names, the content fingerprint and its file, and the work file's life.

#include "tessaril-app/funzioni/liste/liste_piano.h"
#include "tessaril-app/funzioni/liste/liste_scrivi.h"
#include "tessaril-app/funzioni/liste/liste_strumento.h"
#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/tests/con_liste.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaril::liste {
namespace {

namespace fs = std::filesystem;
using test::programma;
using test::suono_di;

// Builds a list as the tool would describe it: voce0 goes in entry 0, prime fills the entries from
// 1 on, and every entry it does not reach holds 1. So lista("Live", {12, 7, 0}) has entries 0, 12,
// 7, 0, 1, 1 and so on. The copy has no bounds check, so prime must be shorter than the array.
vorne::ListaVorne lista(std::string nome, std::vector<std::uint16_t> prime, std::uint16_t voce0 = 0) {
    vorne::ListaVorne l{std::move(nome), {}};
    l.programmi.fill(1);
    l.programmi[0] = voce0;
    std::copy(prime.begin(), prime.end(), l.programmi.begin() + 1);
    return l;
}

TEST(NomePulito, DropsWhatIsNotPrintableAsciiThenTrims) {
    // An unprintable character is dropped, not turned into a space, so the tab between Live and
    // Set leaves "LiveSet". The accented letter is two bytes in UTF-8 and both go. The tilde,
    // 0x7E, is the last character kept, while 0x7F is dropped; spaces inside a name stay.
    const std::vector<std::pair<std::string, std::string>> casi = {
        {" Live\tSet ", "LiveSet"}, {"Caf\xC3\xA9", "Caf"}, {"   ", ""},
        {"  Gig 1\x01 ", "Gig 1"},  {"\x01\x02\x7F", ""},   {"A~ z", "A~ z"},
    };
    for (const auto& [dentro, fuori] : casi)
        EXPECT_EQ(nome_pulito(dentro), fuori) << dentro;
}

// The digests are written out as constants because the program stores them on disk and compares
// them in a later run. A change to the bytes that are hashed would make every stored fingerprint
// look like a change on the instrument.
TEST(ImprontaDelContenuto, TheBytesOfCleanNamesAndEntriesFromOne) {
    const auto live = lista("Live", {12, 7, 0});
    const auto vuota = lista("", {});
    std::vector<vorne::ListaVorne> nove(9, vuota);
    struct Caso {
        std::vector<vorne::ListaVorne> liste;
        std::string atteso;
    };
    // The first two cases share one digest: " Li\tve\x01" cleans to "Live", and their entries
    // differ only at entry 0, 0 against 499.
    const std::vector<Caso> casi = {
        {{live}, "05044d53a479735e26c2663fb04079cfc07d25afaddffb1bea4ae89f82f0c01f"},
        // Entry 0 is left out, and so are the characters the clean name drops.
        {{lista(" Li\tve\x01", {12, 7, 0}, 499)},
         "05044d53a479735e26c2663fb04079cfc07d25afaddffb1bea4ae89f82f0c01f"},
        {nove, "16c912e5606178b0840fd4e8537c5b7efc226b32c0eac5f6b0e7370f60b662c9"},
    };
    for (const auto& c : casi)
        EXPECT_EQ(impronta_del_contenuto(c.liste), c.atteso);
    // With nine lists, a change to one of them has to change the digest of the whole set.
    nove[0] = live;
    EXPECT_EQ(impronta_del_contenuto(nove),
              "625ac08025a264d6005d51eb9b695b1b8add99d39eca14d9dd9557f25f1e28c2");
}

using Lettura = test::ConListe;

TEST_F(Lettura, NothingRunsBeforeTheFirmwareAnsweredOrWithoutTheTool) {
    test::AppFinta senza;
    struct Caso {
        const char* nome;
        // The outer optional is empty until the firmware was asked; the inner one is empty when it
        // was asked and gave no answer. The second case spells out the inner type so that the
        // outer optional holds a value.
        std::optional<std::optional<std::string>> versione;
        // A reference, so each case picks the app it runs with: the fixture's one, which has the
        // tool, or senza, which has none.
        applicazione::App& app;
        std::string errore;
    };
    const std::vector<Caso> casi = {
        {"never asked", std::nullopt, app, "Still asking this Tessaril which firmware it is running."},
        {"no answer", std::optional<std::string>(), app,
         "This firmware is older than 1.1.5, the oldest one this app supports, so it cannot read or write "
         "Set "
         "Lists. Update it from Instrument \xE2\x86\x92 Firmware Update\xE2\x80\xA6"},
        {"no tool", std::optional<std::string>("1.2.0"), senza, NESSUNO_STRUMENTO},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        *stato.versione_fw() = c.versione;
        // The refusal has to come before the link is released. Once a reading gets as far as the
        // tool the link is gone, even if the tool then fails.
        EXPECT_EQ(liste_dallo_strumento(stato, c.app).error(), c.errore);
        EXPECT_TRUE(stato.device()->has_value()) << "the link stays open";
    }
    EXPECT_TRUE(vorne.calls().empty());
    EXPECT_FALSE(fs::exists(lib().base() / FILE_LIBRERIA));
}

TEST_F(Lettura, TheInstrumentsListsBecomeTheLibrarys) {
    // Something of the library's former lists that must not survive.
    Liste vecchie;
    // List 9 is fresh on the instrument, so its old name and entry vanish only if the reading
    // replaces all the lists rather than merging them.
    vecchie.lista(9)->nome = "Old";
    vecchie.lista(9)->voci[0] = Voce{"Pad", suono_di(programma("Pad", 1))};
    ASSERT_TRUE(vecchie.salva(lib()));
    sullo_strumento([](std::vector<std::uint8_t>& f) {
        dai_nome(f, 1, "  Gig 1\x01 ");
        dai_nome(f, 2, "\x01\x02");
        // Pad, the slot without a name, a slot the map does not hold, beyond the last slot, Pad again.
        for (const auto& [voce, numero] : std::vector<std::pair<std::size_t, std::uint16_t>>{
                 {0, 12}, {1, 10}, {2, 30}, {3, 99}, {4, 600}, {5, 10}})
            vorne_finta::metti_voce(f, 1, voce, numero);
    });

    const auto r = liste_dallo_strumento(stato, app);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(stato.device()->has_value()) << "the link was let go for the tool";
    EXPECT_FALSE(r->mai_lette);

    const Liste salvate = Liste::carica(lib());
    // One reading fills two files with the same lists: the library's own, which the user goes on
    // to edit, and the copy of what the instrument holds.
    EXPECT_EQ(salvate, Liste::carica_da(lib(), FILE_STRUMENTO));
    const Lista& prima = *salvate.lista(1);
    EXPECT_EQ(prima.nome, "Gig 1");
    EXPECT_EQ(salvate.lista(2)->nome, "");
    const Voce pad{"Pad", suono_di(programma("Pad", 1))};
    // Entry e of the instrument lands at voci[e - 1], so entries 1 and 5 are found at 0 and 4. The
    // 12 in entry 0 has no place in the library.
    EXPECT_EQ(prima.voci[0], pad);
    EXPECT_EQ(prima.voci[4], pad);
    for (std::size_t p : {1, 2, 3})
        EXPECT_FALSE(prima.voci[p]) << p;
    EXPECT_EQ(salvate.lista(9)->nome, "");
    EXPECT_FALSE(salvate.lista(9)->voci[0]);
    EXPECT_EQ(r->liste[0].voci[0]->slot, slot::Slot{10});

    // The expected reading, rebuilt by hand. The fingerprint covers the slot numbers as read, so
    // 30, 99 and 600 count in it although the library keeps no entry for them. Entry 0 is 0 here
    // and 12 on the instrument, which makes no difference.
    std::array<vorne::ListaVorne, QUANTE> lette;
    for (std::size_t k = 0; k < QUANTE; ++k)
        lette[k] = lista("", {});
    lette[0] = lista("Gig 1", {10, 30, 99, 600, 10});
    EXPECT_EQ(impronta_su_disco(), impronta_del_contenuto(lette)) << "64 digits, no line end";
    // The same function over a span of one list gives that list's own line; the order of the lines
    // is what ties each one to its list.
    std::string per_lista;
    for (const auto& l : lette)
        per_lista += impronta_del_contenuto(std::span(&l, 1)) + "\n";
    EXPECT_EQ(test::leggi_file(lib().base() / FILE_IMPRONTE), per_lista) << "a line per list";
    EXPECT_TRUE(nessun_lavoro());

    // A changed entry 0 changes nothing the library keeps.
    sullo_strumento([](std::vector<std::uint8_t>& f) { vorne_finta::metti_voce(f, 1, 0, 3); });
    // Taken before the second reading, so the comparison below shows that rereading produces the
    // same text byte for byte.
    const auto testo = test::leggi_file(lib().base() / FILE_LIBRERIA);
    const auto riletto = liste_dallo_strumento(stato, app);
    ASSERT_TRUE(riletto) << riletto.error();
    EXPECT_EQ(test::leggi_file(lib().base() / FILE_LIBRERIA), testo);
    EXPECT_EQ(impronta_su_disco(), impronta_del_contenuto(lette));
}

TEST_F(Lettura, EntriesRecordTheSoundTheInstrumentPlaysNotTheOneAWriteWouldPutThere) {
    const program::Program pad = programma("Pad", 1);
    const program::Program lead = programma("Lead", 3);
    sim.set_slot(10, pad.bytes());
    sim.set_slot(20, lead.bytes());
    come_letto();
    sullo_strumento([](std::vector<std::uint8_t>& f) { vorne_finta::metti_voce(f, 1, 1, 10); });
    // Pad and Lead swap places in the wanted contents only: the instrument still plays Pad at L1:01.
    ASSERT_TRUE(comandi::sposta(stato, 10, 20, false));

    const auto r = liste_dallo_strumento(stato, app);
    ASSERT_TRUE(r) << r.error();
    const Voce pad_voce{"Pad", suono_di(pad)};
    EXPECT_EQ(Liste::carica(lib()).lista(1)->voci[0], pad_voce);
    EXPECT_EQ(Liste::carica_da(lib(), FILE_STRUMENTO).lista(1)->voci[0], pad_voce);
    // The recorded sound comes from what the instrument plays, but the slot shown with it is
    // looked up in the wanted contents, where Pad already sits at 20.
    EXPECT_EQ(r->liste[0].voci[0]->slot, slot::Slot{20}) << "where Pad is wanted";

    // Writing the programs moves Pad to slot 20, and the Set List entry follows its sound there.
    const auto scritte = scrittura::sincronizza(eventi, stato, false);
    ASSERT_TRUE(scritte) << scritte.error();
    const auto piano = liste_piano(stato, app);
    ASSERT_TRUE(piano) << piano.error();
    ASSERT_EQ(piano->cambi.size(), 1u);
    // Once the programs are written, slot 10 holds Lead and slot 20 holds Pad. The entry still
    // says 10, so the plan moves it from 10, now Lead, to 20, Pad.
    EXPECT_EQ(piano->cambi[0].voci, (std::vector<VoceCambio>{{1, "L1:01", 10, 20, "Lead", "Pad"}}));
    const auto scritta = liste_scrivi(stato, app, piano->impronta);
    ASSERT_TRUE(scritta) << scritta.error();
    EXPECT_EQ(vorne_finta::voce(vorne.setlists(), 1, 1), 20);
    // The program is read back from the simulated slot, so the check covers the list entry and the
    // sound behind it together.
    const auto suonato = program::parse(sim.slot_bytes(20));
    ASSERT_TRUE(suonato);
    EXPECT_EQ(suonato->name(), "Pad");
    EXPECT_EQ(suono_di(*suonato), suono_di(pad));
}

TEST_F(Lettura, AFailedReadingLeavesNoWorkFileAndTheLibraryAsItWas) {
    struct Caso {
        const char* copione;
        std::string inizio;
    };
    // The three failures strike at different points: a description with 99 entries instead of 100,
    // a file one byte short, and a tool run that exits with an error.
    const std::vector<Caso> casi = {
        {R"({"describe_setlist": {"describe_count": 99}})", "the Kelv tool listed 99 entries"},
        {R"({"download_all_setlists": {"download_bytes": 1999}})",
         "the Set List file came out 1999 bytes instead of 2000: not kept"},
        {R"({"download_all_setlists": {"exit_code": 1}})", "The instrument did not answer."},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.copione);
        vorne.script(c.copione);
        const auto r = liste_dallo_strumento(stato, app);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.inizio)) << r.error();
        // Unlike a refusal at the firmware gate, a failed tool run has already given the link up.
        EXPECT_FALSE(stato.device()->has_value());
        EXPECT_TRUE(nessun_lavoro());
        // The library starts without this file and no case may create it, so a partial save in any
        // round would show here.
        EXPECT_FALSE(fs::exists(lib().base() / FILE_LIBRERIA));
    }
}

TEST_F(Lettura, AFingerprintFileThatCannotBeWrittenIsPassedOver) {
    // A directory sits where the fingerprint file belongs, so writing that file must fail. The
    // reading still has to succeed and save its lists.
    fs::create_directories(lib().base() / FILE_IMPRONTA);
    // The per-list file found through a link, saying every list was all zeros: it is not written through
    // the link, and is not left to speak of an older reading.
    test::pianta_file(lib().base() / "altrove", [] {
        std::string zeri;
        for (int k = 0; k < 9; ++k)
            zeri += std::string(64, '0') + "\n";
        return zeri;
    }());
    // The relative target is resolved from the folder of the link, so it names the file planted
    // just above.
    fs::create_symlink("altrove", lib().base() / FILE_IMPRONTE);
    // Makes sure the planted lines are accepted as fingerprints through the link. Otherwise the
    // test would not show that a believable but stale file is removed.
    ASSERT_TRUE(leggi_impronte(lib()));
    const auto r = liste_dallo_strumento(stato, app);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::is_directory(lib().base() / FILE_IMPRONTA));
    EXPECT_TRUE(fs::exists(lib().base() / FILE_STRUMENTO));
    // symlink_status looks at the link itself. A plain exists would follow it to its target and
    // could not tell a removed link from a dangling one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(lib().base() / FILE_IMPRONTE)));
    EXPECT_EQ(test::leggi_file(lib().base() / "altrove").substr(0, 64), std::string(64, '0'));
}

} // namespace
} // namespace tessaril::liste
