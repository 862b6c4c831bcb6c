#include "tessaril-app/avvio/avvio.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tessaril::avvio {
namespace {

struct Caso {
    std::string nome;
    std::optional<std::string> libreria;
    Result<std::optional<std::string>, std::string> impronte;
    std::optional<std::string> voci_liste;
    bool riuscita;
    std::string testo;
    std::vector<std::string> eseguite;
};

TEST(Avvio, LeTreMigrazioniInOrdine) {
    const std::vector<Caso> casi = {
        {"nothing to do",
         std::nullopt,
         std::optional<std::string>(),
         std::nullopt,
         true,
         "",
         {"libreria", "impronte", "voci_liste"}},
        {"all three report",
         "moved from ~/Music/Tessaril",
         std::optional<std::string>("converted 2 units"),
         "4 entries brought up to date",
         true,
         "libreria: moved from ~/Music/Tessaril\nlibrary: converted 2 units\nlibrary: 4 entries brought up "
         "to date\n",
         {"libreria", "impronte", "voci_liste"}},
        {"the format migration fails",
         "moved",
         fail(std::string("impronta.txt could not be read:\nEIO")),
         "never",
         false,
         "libreria: moved\nTessaril Librarian could not update its library.\n\nimpronta.txt could not be "
         "read:\nEIO\n\n"
         "Your library has NOT been touched.\n",
         {"libreria", "impronte"}},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        std::vector<std::string> eseguite;
        Migrazioni m{[&] {
                         eseguite.push_back("libreria");
                         return caso.libreria;
                     },
                     [&] {
                         eseguite.push_back("impronte");
                         return caso.impronte;
                     },
                     [&] {
                         eseguite.push_back("voci_liste");
                         return caso.voci_liste;
                     }};
        std::ostringstream err;
        EXPECT_EQ(migra(m, err), caso.riuscita);
        EXPECT_EQ(err.str(), caso.testo);
        EXPECT_EQ(eseguite, caso.eseguite);
    }
}

TEST(Avvio, AggiornamentiSoloInHttps) {
    auto c = configurazione::configurazione();
    EXPECT_TRUE(controlla(c));
    c.aggiornamenti = "http://kelv.audio/updates/tessaril/app/aggiornamenti.json";
    const auto r = controlla(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "updater: the endpoint http://kelv.audio/updates/tessaril/app/aggiornamenti.json is not https");
    EXPECT_EQ(non_parte(r.error()), "Tessaril Librarian could not start.\n\n" + r.error() +
                                        "\n\nIf the message mentions 'updater', it is the update "
                                        "settings:\nthe address has to be https.\n");
}

} // namespace
} // namespace tessaril::avvio
