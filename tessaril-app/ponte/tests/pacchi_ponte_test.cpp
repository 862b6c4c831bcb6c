// Packs and the calibration upload as the page calls them: by their names and JSON keys, the pack entry
// handed back exactly as the list gave it.

#include "tessaril-app/ponte/tabella.h"
#include "tessaril-app/tests/app_finta.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-library/oggetti.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/http/server_http.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace tessaril::tabella {
namespace {

namespace fs = std::filesystem;

class PacchiDallaPagina : public test::CasaFinta {
  protected:
    PacchiDallaPagina() {
        ambiente_.imposta("TESSARIL_CA_FILE", certificati_.ca().string());
        ambiente_.imposta("TESSARIL_CATALOGO_PACK", server_.url("/packs.json"));
        for (const char* nome : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ambiente_.imposta(nome, std::nullopt);
    }

    Esito chiama(std::string_view nome, const Json& argomenti) {
        std::promise<Esito> promessa;
        auto esito = promessa.get_future();
        gestore.servi(nome, argomenti, Risposta([&](Esito e) { promessa.set_value(std::move(e)); }));
        return esito.get();
    }

    test::CertificatiProva certificati_;
    test::ServerHttp server_{&certificati_};
    stato::Stato stato;
    test::AppFinta app;
    menu::VoceUndo voce;
    menu::VoceRifai voce_rifai;
    Gestore gestore{comandi(), Contesto{stato, app, voce, voce_rifai}};
};

TEST_F(PacchiDallaPagina, AnEntryOfTheListDownloadsAsTheListGaveIt) {
    std::string bytes;
    for (std::uint32_t i = 1; i <= 2; ++i) {
        const auto p = test::programma("Pad " + std::to_string(i), i);
        bytes.append(reinterpret_cast<const char*>(p.bytes().data()), p.bytes().size());
    }
    const auto sha =
        oggetti::impronta(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    server_.rotta("/p.pack", test::Rotta{200, "OK", {}, bytes, std::nullopt, {}});
    server_.rotta("/packs.json", test::Rotta{200,
                                             "OK",
                                             {},
                                             Json{{"formato", 1},
                                                  {"pacchi", Json::array({Json{
                                                                 {"id", "pads"},
                                                                 {"nome", "Pads"},
                                                                 {"versione", "1"},
                                                                 {"file", "p.pack"},
                                                                 {"url", server_.url("/p.pack")},
                                                                 {"sha256", sha.hex()},
                                                                 {"byte", bytes.size()},
                                                                 {"quanti", 2},
                                                                 {"note", "soft"},
                                                             }})}}
                                                 .dump(),
                                             std::nullopt,
                                             {}});
    const auto lista = chiama("pacchi_disponibili", Json::object());
    ASSERT_TRUE(lista) << lista.error();
    ASSERT_EQ(lista->json().size(), 1u);
    EXPECT_EQ(lista->json()[0]["locale"], false);

    const auto aperto = chiama("pacco_scarica", Json{{"voce", lista->json()[0]["voce"]}});
    ASSERT_TRUE(aperto) << aperto.error();
    const fs::path cartella =
        casa() / "Documents" / "Kelv" / "Tessaril Librarian" / "programs" / "Packs" / "Pads 1";
    EXPECT_EQ(testo(*aperto), R"({"cartella":")" + cartella.string() + R"(","quanti":2})");
    EXPECT_TRUE(fs::exists(cartella / "P002_Pad 2.tessaril"));

    const auto dopo = chiama("pacchi_disponibili", Json::object());
    ASSERT_TRUE(dopo) << dopo.error();
    EXPECT_EQ(dopo->json()[0]["locale"], true);
    EXPECT_EQ(dopo->json()[0]["cartella"], cartella.string());
}

TEST_F(PacchiDallaPagina, TheUploadAnswersThePagesKeys) {
    const auto esito = chiama("invia_curve", Json{{"improntaCurve", std::string(64, '0')}, {"durata", 3.5}});
    ASSERT_TRUE(esito) << esito.error();
    EXPECT_EQ(
        testo(*esito),
        R"({"mandato":false,"perche":"that calibration reading is not in the library","leggero":false})");
}

} // namespace
} // namespace tessaril::tabella
