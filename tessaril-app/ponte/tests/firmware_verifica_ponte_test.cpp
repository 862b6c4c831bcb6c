// The calibration reading and the check after an update as the page calls them: by their names, with their
// JSON keys, answering JSON and sending "avanzamento" to the page.

#include "tessaril-app/ponte/tabella.h"
#include "tessaril-app/tests/app_finta.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tessaril-library/oggetti.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace tessaril::tabella {
namespace {

// Sends commands through the dispatcher by name and compares the text that comes back. `chiama`
// waits for each answer and puts "errore: " before a rejection, so an error cannot pass for a JSON
// value. The test opens the instrument first, because the calibration reading is refused until
// then.
class VerificaDallaPagina : public test::ConStrumento {
  protected:
    std::string chiama(std::string_view nome, const Json& argomenti) {
        std::promise<Esito> promessa;
        auto esito = promessa.get_future();
        gestore.servi(nome, argomenti, Risposta([&](Esito e) { promessa.set_value(std::move(e)); }));
        const Esito e = esito.get();
        return e ? testo(*e) : "errore: " + e.error();
    }

    test::AppFinta app;
    menu::VoceUndo voce;
    menu::VoceRifai voce_rifai;
    chiusura::Chiusura chiusura;
    // Declared last because it refers to the members above: it is built after them and destroyed
    // first, waiting for running tasks while they still exist.
    Gestore gestore{comandi(), Contesto{stato, app, voce, voce_rifai, chiusura}};
};

TEST_F(VerificaDallaPagina, TheReadingsAndTheCheckAnswerThePagesKeys) {
    come_letto();
    const std::string fotografia = libreria().snapshots().front().id;
    EXPECT_EQ(chiama("leggi_curve", Json::object()), "errore: no instrument open");
    ASSERT_TRUE(strumento::apri_se_serve(stato));

    const std::string impronta = oggetti::impronta(sim.calibration()).hex();
    // The answer is a JSON string, hence the quotes around the hex digits.
    EXPECT_EQ(chiama("leggi_curve", Json::object()), "\"" + impronta + "\"");

    // Raises only the letters a to f, so 'b' becomes 'B' and digits stay; the check must still
    // find the two readings equal.
    std::string maiuscola = impronta;
    for (char& c : maiuscola)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(chiama("firmware_verifica",
                     Json{{"fotografia", fotografia}, {"curvePrima", maiuscola}, {"curveDopo", impronta}}),
              R"({"identici":500,"diversi":0,"cambiati":[],"voci_sistemate":0,"curve_uguali":true})");
    const auto eventi = app.eventi();
    // 64 events for 500 objects: progress is sent for some of them, with the first and the last
    // always among those expected here.
    ASSERT_EQ(eventi.size(), 64u);
    EXPECT_EQ(eventi.front().first, "avanzamento");
    EXPECT_EQ(eventi.front().second.dump(), R"({"fatte":1,"totali":500,"fase":"verifica"})");
    EXPECT_EQ(eventi.back().second.dump(), R"({"fatte":500,"totali":500,"fase":"verifica"})");

    // A null `curvePrima` and an absent `curveDopo` both read as none, so the comparison answers
    // null, not false.
    EXPECT_EQ(chiama("firmware_verifica", Json{{"fotografia", fotografia}, {"curvePrima", nullptr}}),
              R"({"identici":500,"diversi":0,"cambiati":[],"voci_sistemate":0,"curve_uguali":null})");
    // An identifier with a path in front is refused with an error text, even though the copy it
    // ends in exists.
    EXPECT_EQ(chiama("firmware_verifica", Json{{"fotografia", "../" + fotografia}}),
              "errore: Cannot find the safety copy taken before the update");
}

} // namespace
} // namespace tessaril::tabella
