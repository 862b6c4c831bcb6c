// Quitting: a request ends the program at once when nothing would be lost, asks the page otherwise, and
// never lets a page that does not take it up keep the program from ending.

#include "tessaril-app/funzioni/liste/liste_modifica.h"
#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/ponte/chiusura.h"
#include "tessaril-app/ponte/tabella.h"
#include "tessaril-app/tests/app_finta.h"
#include "tessaril-app/tests/con_liste.h"
#include "tessaril-app/tests/mappe.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace tessaril::chiusura {
namespace {

using Json = tabella::Json;

struct Banco {
    stato::Stato stato;
    test::AppFinta app;
    Chiusura chiusura;

    // The "menu" events the page heard.
    std::vector<Json> menu() const {
        // Events add up over a test and are never cleared here, so a count of 2 means two
        // questions since the start.
        std::vector<Json> ids;
        for (const auto& [nome, dati] : app.eventi())
            if (nome == "menu") ids.push_back(dati);
        return ids;
    }
};

TEST(Chiusura, NullaDaPerdereFinisceSubito) {
    // Nothing read yet, then read with nothing changed.
    Banco banco;
    EXPECT_TRUE(banco.chiusura.chiedi(banco.stato, banco.app));
    test::carica(banco.stato, test::strumento_pieno());
    EXPECT_EQ(in_sospeso(banco.stato), std::nullopt);
    EXPECT_TRUE(banco.chiusura.chiedi(banco.stato, banco.app));
    EXPECT_EQ(esci(banco.stato, banco.app, banco.chiusura, false), std::nullopt);
    EXPECT_TRUE(banco.menu().empty());
    // Two requests were granted before this, yet one exit is recorded: `chiedi` only gives
    // permission, and the exit comes from `esci`.
    EXPECT_EQ(banco.app.uscite(), std::vector<bool>{false});
}

TEST(Chiusura, ConModificheChiedeAllaPagina) {
    Banco banco;
    test::carica(banco.stato, test::strumento_pieno());
    ASSERT_TRUE(comandi::rinomina(banco.stato, 20, "Nuovo"));
    ASSERT_TRUE(comandi::rinomina(banco.stato, 21, "Altro"));
    // Two renamed objects, 20 and 21, count as 2 changes to write; no write is running and no list
    // is named.
    EXPECT_EQ(in_sospeso(banco.stato), (Sospeso{2, false, {}}));

    EXPECT_FALSE(banco.chiusura.chiedi(banco.stato, banco.app));
    EXPECT_EQ(banco.menu(), std::vector<Json>{"esci"});
    // The page takes it up and asks the user, who cancels: the next request asks again.
    EXPECT_EQ(esci(banco.stato, banco.app, banco.chiusura, false), (Sospeso{2, false, {}}));
    // The unforced `esci` above counts as the page's answer, so this request asks afresh instead
    // of ending the program.
    EXPECT_FALSE(banco.chiusura.chiedi(banco.stato, banco.app));
    EXPECT_EQ(banco.menu().size(), 2u);
    EXPECT_TRUE(banco.app.uscite().empty());
    // The user chooses Quit.
    EXPECT_EQ(esci(banco.stato, banco.app, banco.chiusura, true), std::nullopt);
    EXPECT_EQ(banco.app.uscite(), std::vector<bool>{false});
}

TEST(Chiusura, UnaPaginaCheNonRispondeNonTieneAperto) {
    Banco banco;
    test::carica(banco.stato, test::strumento_pieno());
    ASSERT_TRUE(comandi::rinomina(banco.stato, 20, "Nuovo"));
    EXPECT_FALSE(banco.chiusura.chiedi(banco.stato, banco.app));
    // No answer from the page: the second request ends the program.
    EXPECT_TRUE(banco.chiusura.chiedi(banco.stato, banco.app));
    // The second request is granted without sending another event.
    EXPECT_EQ(banco.menu().size(), 1u);
}

TEST(Chiusura, UnaScritturaInCorsoSiTroncaSoloSeLUtenteLoSceglie) {
    Banco banco;
    test::carica(banco.stato, test::strumento_pieno());
    *banco.stato.occupato() = true;
    // The raised flag alone makes quitting a loss, even with 0 changes to write.
    EXPECT_EQ(in_sospeso(banco.stato), (Sospeso{0, true, {}}));
    EXPECT_FALSE(banco.chiusura.chiedi(banco.stato, banco.app));
    EXPECT_EQ(esci(banco.stato, banco.app, banco.chiusura, false), (Sospeso{0, true, {}}));
    EXPECT_TRUE(banco.app.uscite().empty());
    EXPECT_EQ(esci(banco.stato, banco.app, banco.chiusura, true), std::nullopt);
    // The recorded exit is true here, where a write was cut short, and false in the tests where
    // none was running.
    EXPECT_EQ(banco.app.uscite(), std::vector<bool>{true});
    *banco.stato.occupato() = false;
}

TEST(Chiusura, LaPaginaRispondeConIlComandoDellaTabella) {
    Banco banco;
    menu::VoceUndo voce;
    menu::VoceRifai voce_rifai;
    // The context holds references, so the bench and both menu items are declared before the
    // dispatcher and outlive it.
    tabella::Gestore gestore(tabella::comandi(),
                             tabella::Contesto{banco.stato, banco.app, voce, voce_rifai, banco.chiusura});
    const auto chiama = [&](const Json& argomenti) {
        std::promise<tabella::Esito> promessa;
        auto esito = promessa.get_future();
        gestore.servi("esci", argomenti,
                      tabella::Risposta([&](tabella::Esito e) { promessa.set_value(std::move(e)); }));
        // Blocks until the answer arrives, so the helper works the same whichever thread the
        // command runs on.
        const auto e = esito.get();
        return e ? tabella::testo(e->json()) : e.error();
    };
    test::carica(banco.stato, test::strumento_pieno());
    ASSERT_TRUE(comandi::rinomina(banco.stato, 20, "Nuovo"));
    EXPECT_EQ(chiama({{"forza", false}}), R"({"da_scrivere":1,"in_scrittura":false,"liste":[]})");
    EXPECT_TRUE(banco.app.uscite().empty());
    // An empty optional is written as JSON null, which tells the page that nothing holds the exit
    // back.
    EXPECT_EQ(chiama({{"forza", true}}), "null");
    EXPECT_EQ(banco.app.uscite(), std::vector<bool>{false});
}

using ListeCambiate = test::ConListe;

TEST_F(ListeCambiate, LaDomandaNominaLeListeNonScritte) {
    Chiusura chiusura;
    const auto lette = liste::liste_dallo_strumento(stato, app);
    ASSERT_TRUE(lette) << lette.error();
    ASSERT_TRUE(liste::lista_nome(stato, 1, "Keep me"));
    ASSERT_TRUE(liste::lista_nome(stato, 4, "Gig"));
    // The library keeps them through the next start: quitting loses nothing.
    EXPECT_EQ(in_sospeso(stato), std::nullopt);
    EXPECT_TRUE(chiusura.chiedi(stato, app));

    ASSERT_TRUE(comandi::rinomina(stato, 10, "Nuovo"));
    // One rename brings the lists into the question: the same edits to lists 1 and 4 that were not
    // reported above are now named beside the 1 change.
    const Sospeso atteso{1, false, {1, 4}};
    EXPECT_EQ(in_sospeso(stato), atteso);
    EXPECT_FALSE(chiusura.chiedi(stato, app));
    EXPECT_EQ(esci(stato, app, chiusura, false), atteso);
    EXPECT_TRUE(app.uscite().empty());
}

} // namespace
} // namespace tessaril::chiusura
