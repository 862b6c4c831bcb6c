// The Set List write plan against the simulated tool and instrument: what changes, what stays and why,
// the instrument's own entry 0, the fingerprint and whether the front panel touched the lists; and which
// library lists differ from the instrument copy.

#include "tessaril-app/funzioni/liste/liste_piano.h"
#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/tests/con_liste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::liste {
namespace {

namespace fs = std::filesystem;
using test::programma;
using test::suono_di;

// Entries name a sound and not a slot; the plan has to find the slot where that sound sits now.
const Voce PAD{"Pad", suono_di(programma("Pad", 1))};
const Voce BASS{"Bass", suono_di(programma("Bass", 2))};

class Piano : public test::ConListe {
  protected:
    // A failed assertion here leaves only this helper, so the test that called it goes on.
    void salva(const Liste& liste) { ASSERT_TRUE(liste.salva(lib())); }
    // On failure the test is marked failed and gets an empty plan, which later checks can still
    // read without touching a missing value.
    PianoListe disegna() {
        auto r = liste_piano(stato, app);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : PianoListe{};
    }
};

TEST_F(Piano, ShowsTheChangesAndTheListsThatStayWithTheirReasons) {
    // Gives lists 4 and 5 one entry each on the instrument. List 5 is left empty in the library
    // below, so its entry has to be cleared.
    sullo_strumento([](std::vector<std::uint8_t>& f) {
        vorne_finta::metti_voce(f, 4, 1, 12);
        vorne_finta::metti_voce(f, 5, 1, 37);
    });
    // Each list stands for one outcome: 2 changes only its name, 3 collects several reasons at
    // once, 4 follows a moved sound, 6 has a forbidden first character, and 7 is exactly at the
    // limit of 16.
    Liste mie;
    mie.lista(2)->nome = "Live";
    mie.lista(3)->nome = "ABCDEFGHIJKLMNOPQ";
    // Set before position 2 on purpose: the reasons still come out in position order, L3:03 before
    // L3:05. An entry without a name is shown as "no name".
    mie.lista(3)->voci[4] = Voce{"", suono_di(programma("Gone", 90))};
    mie.lista(3)->voci[2] = Voce{"Lost", suono_di(programma("Lost", 91))};
    mie.lista(3)->voci[0] = PAD;
    mie.lista(4)->voci[0] = BASS;
    mie.lista(6)->nome = "-Gig";
    mie.lista(7)->nome = "ABCDEFGHIJKLMNOP";
    // Twenty characters as typed, but the five control characters are dropped before the length is
    // judged, which leaves 15 and lets the list through.
    mie.lista(8)->nome = "\x01\x02\x03\x04\x05"
                         "ABCDEFGHIJKLMNO";
    salva(mie);
    // Bass moved from slot 12 to 40 since the instrument's list was written.
    ASSERT_TRUE(comandi::sposta(stato, 12, 40, false));

    const PianoListe p = disegna();
    // Drawing the plan reads the instrument, so afterwards the program's own link must be released
    // and the work file gone.
    EXPECT_FALSE(stato.device()->has_value());
    EXPECT_TRUE(nessun_lavoro());
    // The nine lists add up: five changed, two stopped, two unchanged.
    EXPECT_EQ(p.invariate, 2u) << "lists 1 and 9";

    const nlohmann::ordered_json json = p;
    std::vector<unsigned> cambiate;
    for (const auto& c : p.cambi)
        cambiate.push_back(c.numero);
    EXPECT_EQ(cambiate, (std::vector<unsigned>{2, 4, 5, 7, 8}));
    // The JSON is compared as text, so the order of the keys is checked as well as their values.
    EXPECT_EQ(json["cambi"][0].dump(),
              R"({"numero":2,"nome_prima":"","nome_dopo":"Live","nome_cambia":true,"voci":[],"svuotate":0})");
    // 12 is the number the instrument's list holds and 40 is where Bass sits after the move: the
    // entry follows the sound.
    EXPECT_EQ(json["cambi"][1]["voci"].dump(),
              R"([{"slot":1,"etichetta":"L4:01","prima":12,"dopo":40,"nome_prima":"","nome_dopo":"Bass"}])");
    // An empty position is written as program 1, so clearing 37 shows up as a change to 1 and is
    // counted in `svuotate`.
    EXPECT_EQ(json["cambi"][2].dump(),
              R"({"numero":5,"nome_prima":"","nome_dopo":"","nome_cambia":false,"voci":[{"slot":1,)"
              R"("etichetta":"L5:01","prima":37,"dopo":1,"nome_prima":"","nome_dopo":""}],"svuotate":1})");
    EXPECT_EQ(p.cambi[3].nome_dopo, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(p.cambi[4].nome_dopo, "ABCDEFGHIJKLMNO");

    ASSERT_EQ(p.ferme.size(), 2u);
    EXPECT_EQ(
        nlohmann::ordered_json(p.ferme[0]).dump(),
        "{\"numero\":3,\"nome\":\"ABCDEFGHIJKLMNOPQ\",\"perche\":["
        "\"L3:03 holds \xE2\x80\x9CLost\xE2\x80\x9D, and that sound is not in any slot of this library. Put "
        "it back in a slot, or take that entry out.\","
        "\"L3:05 holds \xE2\x80\x9Cno name\xE2\x80\x9D, and that sound is not in any slot of this library. "
        "Put it back in a slot, or take that entry out.\","
        "\"the name of Set List 3 is 17 characters: 16 is the limit.\"]}");
    EXPECT_EQ(p.ferme[1].perche,
              std::vector<std::string>{"the name of Set List 6 begins with \xE2\x80\x9C-\xE2\x80\x9D, "
                                       "which the Kelv tool would take for an option."});
    // Position 1 is just after the opening brace, so the fingerprint must be the first key.
    EXPECT_EQ(json.dump().find("\"impronta\":\"" + p.impronta + "\",\"cambi\":"), 1u);
    EXPECT_TRUE(json.dump().ends_with(",\"toccate_dal_pannello\":false}"));
}

TEST_F(Piano, TheFingerprintFileTellsWhetherTheFrontPanelTouchedTheLists) {
    const std::string impronta = disegna().impronta;
    EXPECT_EQ(impronta.size(), 64u);
    struct Caso {
        std::string nome;
        std::optional<std::string> file;
        bool toccate;
    };
    // A trailing line feed is tolerated, though the writer adds none. An empty file counts as a
    // different fingerprint, while a missing one gives nothing to compare with and so reports no
    // touch.
    const std::vector<Caso> casi = {
        {"same with a line feed", impronta + "\n", false},
        {"another", std::string(64, '0'), true},
        {"empty", "", true},
        {"gone", std::nullopt, false},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        fs::remove(lib().base() / FILE_IMPRONTA);
        if (c.file) test::pianta_file(lib().base() / FILE_IMPRONTA, *c.file);
        const PianoListe p = disegna();
        // The plan's fingerprint comes from the instrument's lists and must not depend on what the
        // file says.
        EXPECT_EQ(p.impronta, impronta);
        EXPECT_EQ(p.toccate_dal_pannello, c.toccate);
    }
}

TEST_F(Piano, AListChangedOnThePanelIsLeftAsItIsUnlessItWasEditedHere) {
    // Reading right after this change makes the library, the instrument copy and both fingerprint
    // files agree, so the later panel change is the only difference.
    sullo_strumento([](std::vector<std::uint8_t>& f) { vorne_finta::metti_voce(f, 4, 1, 12); });
    const auto letto = liste_dallo_strumento(stato, app);
    ASSERT_TRUE(letto) << letto.error();
    // The lists and the per-list fingerprints are kept as read, so that every case can start again
    // from them.
    const Liste lette = Liste::carica(lib());
    const std::string impronte = test::leggi_file(lib().base() / FILE_IMPRONTE);
    // On the panel, L4:01 gets Lead's slot instead of Bass's.
    sullo_strumento([](std::vector<std::uint8_t>& f) { vorne_finta::metti_voce(f, 4, 1, 20); });
    const ListaFerma ferma4{4,
                            "",
                            {"Set List 4 was changed on the instrument since it was last read here. Read "
                             "the Set Lists again to take that change in."}};

    struct Caso {
        const char* nome;
        // The list renamed here, if any.
        std::uint8_t rinominata;
        // The per-list fingerprint file as it is found; none: removed, as a library read by an older
        // version has it.
        std::optional<std::string> file;
        std::vector<unsigned> cambi;
        std::vector<ListaFerma> ferme;
        bool toccate;
    };
    const std::string zeri = std::string(64, '0') + "\n";
    // Upper-case digits name the same hash, but the reader accepts lowercase only and treats the
    // file as unusable.
    std::string maiuscole = impronte;
    std::transform(maiuscole.begin(), maiuscole.end(), maiuscole.begin(), ::toupper);
    // With a usable per-list file, a list changed on the panel is stopped unless it was also
    // edited here; then it is written and the panel change is flagged. Without one, the plan
    // cannot tell which list changed, so list 4 would be overwritten and the flag is set. The
    // eight-line case keeps 8 × 65 = 520 characters, each line being 64 digits and a line feed.
    const std::vector<Caso> casi = {
        {"edited nowhere", 0, impronte, {}, {ferma4}, false},
        {"another list edited here", 6, impronte, {6}, {ferma4}, false},
        {"edited here too", 4, impronte, {4}, {}, true},
        // Every list changed on the panel, but only list 4 would change: only list 4 is stopped.
        {"all lists changed",
         0,
         [&] {
             std::string nove;
             for (int k = 0; k < 9; ++k)
                 nove += zeri;
             return nove;
         }(),
         {},
         {ferma4},
         false},
        // Without a fingerprint per list the one of all nine decides, as before.
        {"no fingerprint per list", 0, std::nullopt, {4}, {}, true},
        {"eight lines", 0, impronte.substr(0, 8 * 65), {4}, {}, true},
        {"upper case", 0, maiuscole, {4}, {}, true},
        {"no last line feed", 0, impronte.substr(0, impronte.size() - 1), {4}, {}, true},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        // Starts from the lists as read, so a rename made by an earlier case does not carry over.
        Liste mie = lette;
        if (c.rinominata) mie.lista(c.rinominata)->nome = "Mine";
        salva(mie);
        // Removed first, because a case without a file must find none left by the case before it.
        fs::remove(lib().base() / FILE_IMPRONTE);
        if (c.file) test::pianta_file(lib().base() / FILE_IMPRONTE, *c.file);

        const PianoListe p = disegna();
        std::vector<unsigned> cambiate;
        for (const auto& cambio : p.cambi)
            cambiate.push_back(cambio.numero);
        EXPECT_EQ(cambiate, c.cambi);
        EXPECT_EQ(p.ferme, c.ferme);
        EXPECT_EQ(p.toccate_dal_pannello, c.toccate);
    }
}

TEST_F(Piano, ListsToWriteAreThoseThatDifferFromTheInstrumentCopy) {
    // Without an instrument copy there is nothing to differ from, so the answer is empty, even
    // after the library gets a named list below.
    EXPECT_EQ(*liste_da_scrivere(stato), std::vector<std::uint8_t>{}) << "never read";
    Liste mie;
    mie.lista(4)->nome = "Mine";
    salva(mie);
    EXPECT_EQ(*liste_da_scrivere(stato), std::vector<std::uint8_t>{}) << "never read";

    sullo_strumento([](std::vector<std::uint8_t>& f) { vorne_finta::metti_voce(f, 2, 3, 10); });
    const auto riletto = liste_dallo_strumento(stato, app);
    ASSERT_TRUE(riletto) << riletto.error();
    // The reading replaced "Mine" and saved the same lists as the library's and as the copy, so no
    // list is left to write.
    EXPECT_EQ(*liste_da_scrivere(stato), std::vector<std::uint8_t>{});
    Liste lette = Liste::carica(lib());
    lette.lista(4)->nome = "Renamed";
    salva(lette);
    // Only the renamed list is reported; the entry in list 2 is the same on both sides.
    EXPECT_EQ(*liste_da_scrivere(stato), std::vector<std::uint8_t>{4});
}

} // namespace
} // namespace tessaril::liste
