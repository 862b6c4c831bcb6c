// The Set List write against the simulated tool and instrument: only changed lists are renamed and
// refilled, the upload is read back and compared, a plan that no longer matches the instrument writes
// nothing, and after every outcome the instrument copy says what the instrument really holds.

#include "tessaril-app/funzioni/liste/liste_piano.h"
#include "tessaril-app/funzioni/liste/liste_scrivi.h"
#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/tests/con_liste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessaril::liste {
namespace {

namespace fs = std::filesystem;
using test::programma;
using test::suono_di;

const Voce PAD{"Pad", suono_di(programma("Pad", 1))};
const Voce LEAD{"Lead", suono_di(programma("Lead", 3))};

// The instrument holds, besides its fresh lists, a name and an entry in list 1. The instrument copy
// came from reading that. The library then renames list 1 and puts Pad, Lead, Lead in it, sets a name
// of 17 characters on list 2 (which stops it), and refills list 3 with Pad only.
class Scrittura : public test::ConListe {
  protected:
    void SetUp() override {
        sullo_strumento([](std::vector<std::uint8_t>& f) {
            dai_nome(f, 1, "Old");
            vorne_finta::metti_voce(f, 1, 1, 25);
            vorne_finta::metti_voce(f, 2, 1, 20);
        });
        auto letto = liste_dallo_strumento(stato, app);
        ASSERT_TRUE(letto) << letto.error();
        copia_prima = test::leggi_file(lib().base() / FILE_STRUMENTO);
        Liste mie = Liste::carica(lib());
        mie.lista(1)->nome = "New";
        mie.lista(1)->voci = {};
        mie.lista(1)->voci[0] = PAD;
        mie.lista(1)->voci[1] = LEAD;
        mie.lista(1)->voci[2] = LEAD;
        mie.lista(2)->nome = "ABCDEFGHIJKLMNOPQ";
        mie.lista(3)->voci[0] = PAD;
        ASSERT_TRUE(mie.salva(lib()));
    }

    PianoListe disegna() {
        auto r = liste_piano(stato, app);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : PianoListe{};
    }
    // The tool runs after the first `dopo`, by verb.
    std::vector<std::string> verbi(std::size_t dopo) {
        std::vector<std::string> v;
        const auto tutte = vorne.calls();
        for (std::size_t i = dopo; i < tutte.size(); ++i)
            v.push_back(tutte[i].argv.at(0));
        return v;
    }

    std::string copia_prima;
};

TEST_F(Scrittura, OnlyTheChangedListsAreWrittenReadBackAndRecorded) {
    const PianoListe p = disegna();
    const std::size_t prima = vorne.calls().size();
    const auto r = liste_scrivi(stato, app, p.impronta);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(nlohmann::ordered_json(*r).dump(),
              R"({"liste_scritte":2,"voci_scritte":4,"nomi_scritti":1,"ferme":[2]})");

    // The plan's reading, a rename before the refill of list 1, the refill of list 3, the upload and the
    // read-back; each edit is checked by describing the list again.
    std::vector<std::string> attesi = {"download_all_setlists"};
    attesi.insert(attesi.end(), 9, "describe_setlist");
    for (const char* v :
         {"rename_setlist", "describe_setlist", "replace_setlist", "describe_setlist", "replace_setlist",
          "describe_setlist", "upload_all_setlists", "download_all_setlists"})
        attesi.push_back(v);
    attesi.insert(attesi.end(), 9, "describe_setlist");
    EXPECT_EQ(verbi(prima), attesi);

    const auto file = vorne.setlists();
    EXPECT_EQ(vorne_finta::nome(file, 1), "New");
    const std::vector<std::uint16_t> lista1 = {7, 10, 20, 20, 1};
    for (std::size_t e = 0; e < lista1.size(); ++e)
        EXPECT_EQ(vorne_finta::voce(file, 1, e), lista1[e]) << e;
    EXPECT_EQ(vorne_finta::voce(file, 2, 1), 20) << "the stopped list stays";
    EXPECT_EQ(vorne_finta::voce(file, 3, 1), 10);
    for (std::size_t k = 1; k <= 9; ++k)
        EXPECT_EQ(vorne_finta::voce(file, k, 0), 7) << "entry 0 of list " << k << " carried over";
    EXPECT_TRUE(nessun_lavoro());

    // The written lists as the library has them; the stopped one as the copy had it.
    const Liste copia = Liste::carica_da(lib(), FILE_STRUMENTO);
    const Liste mie = Liste::carica(lib());
    const Liste vecchia = Liste::dal_testo(copia_prima);
    EXPECT_EQ(*copia.lista(1), *mie.lista(1));
    EXPECT_EQ(*copia.lista(3), *mie.lista(3));
    EXPECT_EQ(*copia.lista(2), *vecchia.lista(2));
    EXPECT_EQ(liste_da_scrivere(stato).value(), std::vector<std::uint8_t>{2});

    // The read-back's fingerprint is the instrument's now: the next plan changes nothing and sees no
    // hand of the front panel.
    const PianoListe dopo = disegna();
    EXPECT_EQ(impronta_su_disco(), dopo.impronta);
    EXPECT_FALSE(dopo.toccate_dal_pannello);
    EXPECT_TRUE(dopo.cambi.empty());
    EXPECT_EQ(dopo.invariate, 8u);

    // Nothing to change: nothing is uploaded and the copy is left alone.
    const std::string registrata = test::leggi_file(lib().base() / FILE_STRUMENTO);
    const std::size_t ancora = vorne.calls().size();
    const auto niente = liste_scrivi(stato, app, dopo.impronta);
    ASSERT_TRUE(niente) << niente.error();
    EXPECT_EQ(*niente, (EsitoScrittura{0, 0, 0, {2}}));
    EXPECT_EQ(verbi(ancora).size(), 10u);
    EXPECT_EQ(test::leggi_file(lib().base() / FILE_STRUMENTO), registrata);
}

TEST_F(Scrittura, ListsChangedSinceThePlanAreNotWritten) {
    const PianoListe p = disegna();
    sullo_strumento([](std::vector<std::uint8_t>& f) { vorne_finta::metti_voce(f, 9, 50, 3); });
    const auto prima = vorne.setlists();
    const std::size_t chiamate = vorne.calls().size();
    const auto r = liste_scrivi(stato, app, p.impronta);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "The Set Lists on this Tessaril changed since the plan above was drawn up. Nothing was "
              "written. Look at it again.");
    EXPECT_EQ(verbi(chiamate).size(), 10u) << "the plan's reading only";
    EXPECT_EQ(vorne.setlists(), prima);
    EXPECT_TRUE(nessun_lavoro());
    EXPECT_EQ(test::leggi_file(lib().base() / FILE_STRUMENTO), copia_prima);
}

TEST_F(Scrittura, AWriteThatFailsLeavesACopyOfWhatTheInstrumentHolds) {
    const std::string ALTRE =
        " entries different from what was sent. The copy taken before the update still has the old ones.";
    // How the copy's list 1 (the renamed and refilled one) ends up.
    enum class Lista1 { come_prima, come_riletta };
    struct Caso {
        std::string copione;
        std::string errore;
        Lista1 lista1;
        bool caricata;
    };
    const std::vector<Caso> casi = {
        {R"({"rename_setlist": {"rename_ignore": true}})", "the name did not take: ", Lista1::come_prima,
         false},
        {R"({"replace_setlist": {"replace_ignore": true}})", "Set List 1 did not take: 3 of the 100 entries",
         Lista1::come_prima, false},
        {R"({"upload_all_setlists": {"exit_code": 1}})", "The instrument did not answer.", Lista1::come_prima,
         false},
        {R"({"upload_all_setlists": {"upload_entry": [1, 3, 25]}})", "Set List 1 came back with 1" + ALTRE,
         Lista1::come_riletta, true},
        {R"({"upload_all_setlists": {"upload_entry": [2, 0, 8]}})", "Set List 2 came back with 1" + ALTRE,
         Lista1::come_riletta, true},
        {R"({"upload_all_setlists": {"upload_name": [1, "Nuw  "]}})",
         "Set List 1 came back named \xE2\x80\x9CNuw  \xE2\x80\x9D instead of \xE2\x80\x9CNew\xE2\x80\x9D.",
         Lista1::come_riletta, true},
    };
    const auto strumento_prima = vorne.setlists();
    for (const auto& c : casi) {
        SCOPED_TRACE(c.copione);
        vorne.set_setlists(strumento_prima);
        test::pianta_file(lib().base() / FILE_STRUMENTO, copia_prima);
        vorne.script(c.copione);
        const PianoListe p = disegna();
        const auto r = liste_scrivi(stato, app, p.impronta);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.errore)) << r.error();
        EXPECT_TRUE(nessun_lavoro());
        EXPECT_EQ(vorne.uploaded().has_value(), c.caricata);

        // The copy's lists against what the instrument holds now, read afresh into another library.
        const Liste copia = Liste::carica_da(lib(), FILE_STRUMENTO);
        const Liste vecchia = Liste::dal_testo(copia_prima);
        vorne.script("{}");
        const auto riletto = liste_dallo_strumento(stato, app);
        ASSERT_TRUE(riletto) << riletto.error();
        const Liste ora = Liste::carica(lib());
        if (c.lista1 == Lista1::come_prima)
            EXPECT_EQ(*copia.lista(1), *vecchia.lista(1));
        else
            EXPECT_EQ(*copia.lista(1), *ora.lista(1));
        EXPECT_EQ(*copia.lista(2), *vecchia.lista(2)) << "entry 0 is not part of the library";
        fs::remove(vorne.state_dir() / "uploaded.bin");
        // The library's own lists again, for the next case.
        Liste mie = ora;
        mie.lista(1)->nome = "New";
        mie.lista(1)->voci = {};
        mie.lista(1)->voci[0] = PAD;
        mie.lista(1)->voci[1] = LEAD;
        mie.lista(1)->voci[2] = LEAD;
        mie.lista(2)->nome = "ABCDEFGHIJKLMNOPQ";
        mie.lista(3)->voci = {};
        mie.lista(3)->voci[0] = PAD;
        ASSERT_TRUE(mie.salva(lib()));
    }
}

// The lists the page refuses to write after this plan: those it would change that the library did not,
// when the instrument's lists changed since the program last read or wrote them.
std::vector<std::uint8_t> rifiutate(stato::Stato& stato, const PianoListe& piano) {
    std::vector<std::uint8_t> fuori;
    if (!piano.toccate_dal_pannello) return fuori;
    const std::vector<std::uint8_t> nostre = liste_da_scrivere(stato).value();
    for (const ListaCambio& c : piano.cambi)
        if (std::find(nostre.begin(), nostre.end(), c.numero) == nostre.end()) fuori.push_back(c.numero);
    return fuori;
}

// Run twice: with the fingerprint per list that a reading leaves, and with the one fingerprint of all
// nine lists alone, as a library last read by an older version has it.
class Pannello : public test::ConListe, public ::testing::WithParamInterface<bool> {
  protected:
    bool per_lista() const { return GetParam(); }
    void leggi() {
        const auto letto = liste_dallo_strumento(stato, app);
        ASSERT_TRUE(letto) << letto.error();
        if (!per_lista()) fs::remove(lib().base() / FILE_IMPRONTE);
    }
    PianoListe disegna() {
        auto r = liste_piano(stato, app);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : PianoListe{};
    }
    static std::vector<unsigned> numeri(const PianoListe& p) {
        std::vector<unsigned> n;
        for (const ListaCambio& c : p.cambi)
            n.push_back(c.numero);
        return n;
    }
};

INSTANTIATE_TEST_SUITE_P(Impronte, Pannello, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PerList" : "OneForAllLists"; });

const std::string DAL_PANNELLO_2 = "Set List 2 was changed on the instrument since it was last read here. "
                                   "Read the Set Lists again to take that change in.";

TEST_P(Pannello, AListChangedOnThePanelStaysWhileTheOthersFollowTheirSounds) {
    const program::Program pad = programma("Pad", 1);
    const program::Program lead = programma("Lead", 3);
    const program::Program keys = programma("Keys", 4);
    sim.set_slot(10, pad.bytes());
    sim.set_slot(20, lead.bytes());
    sim.set_slot(25, keys.bytes());
    come_letto();
    sullo_strumento([](std::vector<std::uint8_t>& f) {
        vorne_finta::metti_voce(f, 2, 1, 25);
        vorne_finta::metti_voce(f, 3, 1, 10);
    });
    leggi();
    // On the panel, L2:01 gets Lead instead of Keys. Here, Pad and Lead swap slots and are written.
    sullo_strumento([](std::vector<std::uint8_t>& f) { vorne_finta::metti_voce(f, 2, 1, 20); });
    ASSERT_TRUE(comandi::sposta(stato, 10, 20, false));
    const auto scritte = scrittura::sincronizza(eventi, stato, false);
    ASSERT_TRUE(scritte) << scritte.error();

    const PianoListe p = disegna();
    if (!per_lista()) {
        // Which list the panel changed is unknown: the page refuses every list the library did not change.
        EXPECT_TRUE(p.toccate_dal_pannello);
        EXPECT_EQ(numeri(p), (std::vector<unsigned>{2, 3}));
        EXPECT_EQ(rifiutate(stato, p), (std::vector<std::uint8_t>{2, 3}));
        return;
    }
    EXPECT_FALSE(p.toccate_dal_pannello);
    EXPECT_EQ(p.ferme, (std::vector<ListaFerma>{{2, "", {DAL_PANNELLO_2}}}));
    ASSERT_EQ(numeri(p), std::vector<unsigned>{3});
    EXPECT_EQ(p.cambi[0].voci, (std::vector<VoceCambio>{{1, "L3:01", 10, 20, "Lead", "Pad"}}));
    EXPECT_EQ(rifiutate(stato, p), std::vector<std::uint8_t>{});

    const auto scritta = liste_scrivi(stato, app, p.impronta);
    ASSERT_TRUE(scritta) << scritta.error();
    EXPECT_EQ(vorne_finta::voce(vorne.setlists(), 2, 1), 20) << "the panel's entry stays";
    EXPECT_EQ(vorne_finta::voce(vorne.setlists(), 3, 1), 20) << "Pad's slot now";
    EXPECT_EQ(disegna().ferme, (std::vector<ListaFerma>{{2, "", {DAL_PANNELLO_2}}})) << "until read again";

    // Reading again takes the panel's change in, and list 3 names the sound it plays.
    leggi();
    const Liste lette = Liste::carica(lib());
    EXPECT_EQ(lette.lista(3)->voci[0], (Voce{"Pad", suono_di(pad)}));
    EXPECT_EQ(lette.lista(2)->voci[0], (Voce{"Pad", suono_di(pad)})) << "the panel chose slot 20";
    const PianoListe dopo = disegna();
    EXPECT_TRUE(dopo.cambi.empty());
    EXPECT_TRUE(dopo.ferme.empty());
}

TEST_P(Pannello, AChangeToAListTheWriteLeftAloneIsStillReportedAfterIt) {
    sullo_strumento([](std::vector<std::uint8_t>& f) { vorne_finta::metti_voce(f, 2, 1, 12); });
    leggi();
    // On the panel, L2:02 gets slot 25.
    sullo_strumento([](std::vector<std::uint8_t>& f) { vorne_finta::metti_voce(f, 2, 2, 25); });
    // Bass, L2:01's sound, loses its only slot, which stops list 2; list 1 is renamed and written.
    const program::Program bass = stato.target()->at(12);
    stato.target()->insert_or_assign(12, programma("Other", 50));
    Liste mie = Liste::carica(lib());
    mie.lista(1)->nome = "New";
    ASSERT_TRUE(mie.salva(lib()));
    const PianoListe primo = disegna();
    EXPECT_EQ(primo.toccate_dal_pannello, !per_lista());
    std::vector<std::string> perche = {"L2:01 holds \xE2\x80\x9C"
                                       "Bass\xE2\x80\x9D, and that sound is not in any slot "
                                       "of this library. Put it back in a slot, or take that entry out."};
    if (per_lista()) perche.push_back(DAL_PANNELLO_2);
    EXPECT_EQ(primo.ferme, (std::vector<ListaFerma>{{2, "", perche}}));
    EXPECT_EQ(rifiutate(stato, primo), std::vector<std::uint8_t>{}) << "list 1 is the library's own change";
    const auto scritta = liste_scrivi(stato, app, primo.impronta);
    ASSERT_TRUE(scritta) << scritta.error();
    EXPECT_EQ(vorne_finta::nome(vorne.setlists(), 1), "New");
    EXPECT_EQ(fs::exists(lib().base() / FILE_IMPRONTE), per_lista())
        << "nothing tells which list the panel changed";

    // Bass is back in a slot, so list 2 could be written again: over the panel's change, which the plan
    // still sees. With a fingerprint per list the plan leaves list 2 alone; without, the page refuses.
    stato.target()->insert_or_assign(40, bass);
    const PianoListe dopo = disegna();
    if (per_lista()) {
        EXPECT_FALSE(dopo.toccate_dal_pannello);
        EXPECT_EQ(dopo.ferme, (std::vector<ListaFerma>{{2, "", {DAL_PANNELLO_2}}}));
        EXPECT_EQ(rifiutate(stato, dopo), std::vector<std::uint8_t>{});
        const auto ancora = liste_scrivi(stato, app, dopo.impronta);
        ASSERT_TRUE(ancora) << ancora.error();
    } else {
        EXPECT_TRUE(dopo.toccate_dal_pannello);
        EXPECT_EQ(rifiutate(stato, dopo), std::vector<std::uint8_t>{2});
    }
    EXPECT_EQ(vorne_finta::voce(vorne.setlists(), 2, 2), 25);
}

} // namespace
} // namespace tessaril::liste
