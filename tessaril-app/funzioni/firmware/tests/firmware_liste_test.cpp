// The instrument's Set List file kept before and after a firmware update, downloaded by the simulated
// tool from the simulated instrument into the unit's library.

#include "tessaril-app/funzioni/firmware/firmware_liste.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/tests/con_vorne.h"
#include "tessaril-app/tests/oltre_il_limite.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/oggetti.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace tessaril::firmware {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

class FirmwareListe : public test::ConVorne {
  protected:
    std::string impronta_di(const std::vector<std::uint8_t>& bytes) { return oggetti::impronta(bytes).hex(); }
    std::vector<std::uint8_t> salvato(const std::string& nome) {
        auto bytes = atomic::leggi(cartella_unita() / "setlists" / (nome + ".setlists"));
        if (!bytes) throw std::runtime_error(bytes.error().text);
        return *bytes;
    }
};

const std::string ID = "2026-03-14_09-30-00";

TEST_F(FirmwareListe, TheFileIsSavedUnderTheBackupAndFingerprintedWhole) {
    const std::string id = ID;
    const auto cartella = cartella_unita();
    ASSERT_TRUE(strumento::apri_se_serve(stato));
    const auto originale = vorne.setlists();

    const auto prima = firmware_liste(stato, app, id);
    ASSERT_TRUE(prima) << prima.error();
    EXPECT_EQ(*prima, impronta_di(vorne.setlists()));
    EXPECT_EQ(prima->size(), 64u);
    EXPECT_EQ(salvato(id), vorne.setlists());
    EXPECT_FALSE(stato.device()->has_value()) << "the link was let go and not reopened";
    EXPECT_EQ(ultima_finita().argv,
              (std::vector<std::string>{"download_all_setlists",
                                        (cartella / "setlists" / (id + ".setlists")).string()}));

    // Unchanged lists give the same answer after the update.
    const auto dopo = firmware_liste(stato, app, id + "-dopo");
    ASSERT_TRUE(dopo) << dopo.error();
    EXPECT_EQ(*dopo, *prima);

    // One byte anywhere is a different file; the same name is overwritten.
    auto cambiate = vorne.setlists();
    cambiate[7] ^= 1;
    vorne.set_setlists(cambiate);
    const auto ancora = firmware_liste(stato, app, id + "-dopo");
    ASSERT_TRUE(ancora) << ancora.error();
    EXPECT_NE(*ancora, *prima);
    EXPECT_EQ(*ancora, impronta_di(cambiate));
    EXPECT_EQ(salvato(id + "-dopo"), cambiate);
    EXPECT_EQ(salvato(id), originale) << "the earlier file stays";
}

TEST_F(FirmwareListe, AFailedDownloadGivesTheJobsText) {
    // The limits pass only when the test moves the clock on, once the tool hangs where the case wants it.
    struct Caso {
        std::string nome;
        std::string copione;
        vorne::Limiti limiti;
        // Where the tool hangs before the clock moves on past the first limit; none: it does not.
        std::string ferma;
        std::string inizio;
    };
    const std::vector<Caso> casi = {
        {"short file",
         R"({"*": {"download_bytes": 1999}})",
         {1min, 10min},
         "",
         "the Set List file came out 1999 bytes instead of 2000: not kept"},
        {"silent instrument",
         R"({"*": {"old_firmware": true}})",
         {1min, 10min},
         "silent",
         "The instrument did not answer. This firmware is older than 1.1.5, the oldest one this app "
         "supports.\n"},
        {"tool that never returns",
         R"({"*": {"hang": "after_opening"}})",
         {10min, 1min},
         "after_opening",
         "VORNE never came back. It got as far as: waiting for VORNE to finish. \nNothing was sent to the "
         "instrument."},
    };
    cartella_unita();
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        vorne.script(caso.copione);
        const auto scarica = [&] { return firmware_liste_entro(stato, app, ID, caso.limiti); };
        const auto primo = std::min(caso.limiti.morbido, caso.limiti.duro);
        const auto r =
            caso.ferma.empty() ? scarica() : test::oltre_il_limite(vorne, caso.ferma, primo, scarica, [&] {
                return vorne::fase_attuale() == "waiting for VORNE to finish";
            });
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(caso.inizio)) << r.error();
        // A run left behind at the hard deadline ends at its own limit; the next one finds the port free.
        vorne::salta_avanti(std::max(caso.limiti.morbido, caso.limiti.duro));
        EXPECT_FALSE(ultima_finita().argv.empty());
    }
    // 2048 bytes are taken as they are.
    vorne.script(R"({"*": {"download_bytes": 2048}})");
    const auto lunga = firmware_liste(stato, app, ID);
    ASSERT_TRUE(lunga) << lunga.error();
    EXPECT_EQ(salvato(ID).size(), 2048u);
}

TEST_F(FirmwareListe, OnlyABackupsIdNamesTheFileAndNothingIsMadeOrLetGoOtherwise) {
    const auto cartella = cartella_unita();
    ASSERT_TRUE(strumento::apri_se_serve(stato));
    // The Set List commands' own work file lies in the same folder, under the process id.
    const std::string lavoro = "lavoro." + std::to_string(::getpid());
    for (const std::string& nome :
         {""s, "."s, ".."s, "a/b"s, "../x"s, "a\0b"s, "x"s, lavoro, "-dopo"s, ID + "/../" + lavoro,
          ID + "-dopo-dopo"s, ID + "-1"s, ID + ".setlists"s, ID + "\n"s, "../" + ID, ID + "-dopo/x"s}) {
        SCOPED_TRACE(nome);
        const auto r = firmware_liste(stato, app, nome);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "“" + nome +
                                 "” cannot name a saved Set List file: it must be a backup's id, alone or "
                                 "followed by “-dopo”.");
    }
    test::AppFinta senza;
    const auto r = firmware_liste(stato, senza, ID);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Cannot find VORNE, the tool that knows how to download the Set Lists. It should be "
                         "next to this application.");
    EXPECT_FALSE(std::filesystem::exists(cartella / "setlists"));
    EXPECT_TRUE(stato.device()->has_value()) << "the link stays";
    EXPECT_TRUE(vorne.calls().empty());

    stato.serie()->clear();
    EXPECT_EQ(firmware_liste(stato, app, ID).error(),
              "read the instrument first, so we know which unit this is");
}

TEST_F(FirmwareListe, EveryFormOfABackupsIdIsTaken) {
    cartella_unita();
    for (const std::string& nome : {ID + "-2", ID + "-2-dopo", ID + "-999-dopo"}) {
        SCOPED_TRACE(nome);
        const auto r = firmware_liste(stato, app, nome);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(salvato(nome), vorne.setlists());
    }
}

} // namespace
} // namespace tessaril::firmware
