// Following the simulated instrument through an update: what is plugged in, the link reopened to the
// same unit, and the install log.

#include "tessaril-app/funzioni/firmware/firmware_flash.h"
#include "tessaril-app/funzioni/firmware/firmware_modo.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/tests/con_vorne.h"
#include "tessaril-device/device.h"
#include "tessaril-library/orologio.h"
#include "tests/support/file_di_testo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::firmware {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The serial of a second unit: a simulator of its own in one test, the wrong remembered unit in
// another, and what comes back after a flash in the last.
const std::string ALTRA = "0123456789ABCDEF01234567";

TEST(UltimaRigaPiena, TheLastLineWithMoreThanWhiteSpaceAsItIs) {
    // A carriage return is dropped only as part of a line ending: "a\r\nb\r\n" gives "b", while
    // the unfinished "x\r" keeps its own. Spaces around the text stay, and text with no full line
    // gives nothing rather than an empty string.
    const std::vector<std::pair<std::string, std::optional<std::string>>> casi = {
        {"", std::nullopt},          {"a\nb\n", "b"},     {"a\nb", "b"},
        {"a\n\n  \n\t\n", "a"},      {"a\r\nb\r\n", "b"}, {"  x  \n", "  x  "},
        {" \n\r\n\n", std::nullopt}, {"a\nx\r", "x\r"},
    };
    for (const auto& [dentro, fuori] : casi)
        EXPECT_EQ(ultima_riga_piena(dentro), fuori) << dentro;
}

class FirmwareModo : public test::ConVorne {
  protected:
    // Throwing lets the tests index the answer directly: an error ends the test with its text as
    // the reported failure.
    nlohmann::ordered_json situazione() {
        const auto s = firmware_situazione(stato, app);
        if (!s) throw std::runtime_error(s.error());
        return *s;
    }
    // Overwrites the list of ports that the device search reads, so a test can present a port the
    // simulator would not produce, or text that is not a list at all.
    void porte(const std::string& json) { std::ofstream(sim.ports_file()) << json; }
};

TEST_F(FirmwareModo, TheUnitInUpdateModeIsTheKnownOneWhereverItIsListed) {
    test::OpzioniSimulatore opzioni;
    opzioni.seed = 2;
    opzioni.serial = ALTRA;
    // Both simulators share one ports file, so a single search finds the two units together.
    opzioni.ports_file = sim.ports_file();
    test::Simulatore altro(opzioni);
    altro.update_mode();
    sim.update_mode();
    const auto elencate = device::find_bootloader();
    // Both must be listed before the first and last entries are taken, otherwise the two
    // references could name the same port or none.
    ASSERT_TRUE(elencate && elencate->size() == 2u);
    const auto& prima = elencate->front();
    const auto& seconda = elencate->back();
    // The serial whose short form the second port reports.
    const std::string della_seconda = device::stessa_macchina(sim.serial(), seconda) ? sim.serial() : ALTRA;

    struct Caso {
        std::string nome;
        std::string serie;
        const device::InBootloader* scelta;
        bool mia;
    };
    // The remembered unit is deliberately the second one listed, so simply taking the first port
    // would fail the first case. When nothing matches, the first port is still shown, but not as
    // the known unit.
    const std::vector<Caso> casi = {
        {"the known one listed second", della_seconda, &seconda, true},
        {"no unit known", "", &prima, false},
        {"another unit known", "00000000000000000000AAAA", &prima, false},
        {"a serial that has no short form", della_seconda + "00", &prima, false},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        *stato.serie() = caso.serie;
        const auto s = situazione();
        EXPECT_EQ(s["bootloader"]["porta"], caso.scelta->porta);
        EXPECT_EQ(s["bootloader"]["e_la_mia"], caso.mia);
        // The short serial comes from the port itself, so it is filled in even when the remembered
        // unit is another one or none.
        EXPECT_EQ(s["bootloader"]["serie_corta"], *caso.scelta->serie);
        EXPECT_EQ(s["collegato"], false);
    }
}

TEST_F(FirmwareModo, WhatIsPluggedInNow) {
    struct Caso {
        std::string nome;
        std::function<void()> prepara;
        // The exact JSON text, key order included. PORTA and CORTA stand for the simulator's port
        // and short serial, which are known only at run time.
        std::string atteso;
    };
    const std::vector<Caso> casi = {
        {"normal mode", [] {},
         R"({"collegato":true,"bootloader":null,"vorne_presente":true,"ultima_installata":null})"},
        {"update mode", [&] { sim.update_mode(); },
         R"({"collegato":false,"bootloader":{"porta":"PORTA","e_la_mia":true,"serie_corta":"CORTA"},)"
         R"("vorne_presente":true,"ultima_installata":null})"},
        {"nothing", [&] { sim.unplug(); },
         R"({"collegato":false,"bootloader":null,"vorne_presente":true,"ultima_installata":null})"},
        {"a port in update mode without a serial",
         [&] {
             // The entry has no serial, so the port cannot be matched to the remembered unit: it
             // is reported with `e_la_mia` false and a null short serial.
             porte(R"([{"porta": "/dev/ttyX", "vid": 1155, "pid": 22336, "prodotto": "Tessaril Boot"}])");
         },
         R"({"collegato":false,"bootloader":{"porta":"/dev/ttyX","e_la_mia":false,"serie_corta":null},)"
         R"("vorne_presente":true,"ultima_installata":null})"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        *stato.serie() = sim.serial();
        caso.prepara();
        std::string atteso = caso.atteso;
        // The search is case sensitive, so it finds the placeholder and not the lower-case key
        // "porta". Both placeholders are five characters long, hence the 5.
        if (const auto p = atteso.find("PORTA"); p != std::string::npos) atteso.replace(p, 5, sim.port());
        if (const auto p = atteso.find("CORTA"); p != std::string::npos)
            atteso.replace(p, 5, *device::serie_corta(sim.serial()));
        EXPECT_EQ(situazione().dump(), atteso);
        // Undoes the update mode or the unplugging, so that the next case starts from a connected
        // unit.
        sim.normal_mode();
    }
    test::AppFinta senza;
    EXPECT_EQ(firmware_situazione(stato, senza)->vorne_presente, false);
    // A list that cannot be parsed is an error with the device search's own text, not an answer
    // that nothing is plugged in.
    porte("not json");
    const auto rotto = firmware_situazione(stato, app);
    ASSERT_FALSE(rotto);
    EXPECT_EQ(rotto.error(), device::to_string(device::find_bootloader().error()));
}

TEST_F(FirmwareModo, TheInstallLogGrowsByOneLinePerImage) {
    // The clock stands at 1,000,000,000 seconds after the epoch, 9 September 2001 at 01:46:40 UTC.
    // The log writes the day first and drops the seconds, giving "09-09-2001 01:46".
    const orologio::Fermo fermo(1'000'000'000);
    const fs::path log = cartella_unita() / "firmware-installati.txt";
    struct Caso {
        std::string versione;
        std::string sha256;
        std::string riga;
    };
    // Each line break character becomes one space, so "ab\r\ncd" turns into "ab", two spaces and
    // "cd". In the last case fifteen plain bytes come before a two-byte character: a cut at 16
    // would split it, so only the fifteen are kept. An empty version leaves its two separators
    // side by side.
    const std::vector<Caso> casi = {
        {"1.2.0", "3f5a9c0d11e2b4a7c0ffee00112233445566778899aabbccddeeff0011223344",
         "09-09-2001 01:46  1.2.0  3f5a9c0d11e2b4a7"},
        {"1.3.0", "0123456789", "09-09-2001 01:46  1.3.0  0123456789"},
        {"", "abc", "09-09-2001 01:46    abc"},
        // A value cannot add a line of its own.
        {"1.4.0\n01-01-2000 00:00  9.9.9", "ab\r\ncd",
         "09-09-2001 01:46  1.4.0 01-01-2000 00:00  9.9.9  ab  cd"},
        // Cut at 16 bytes, never inside a character.
        {"1.5.0", "0123456789abcde\xc3\xa8xyz", "09-09-2001 01:46  1.5.0  0123456789abcde"},
    };
    // The whole file is compared after each addition, so a call that rewrote or reordered earlier
    // lines would fail. The returned line has no newline, which is added here as the file has it.
    std::string tutto;
    for (const auto& caso : casi) {
        const auto r = firmware_annota(stato, caso.versione, caso.sha256);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, caso.riga);
        tutto += caso.riga + "\n";
        EXPECT_EQ(test::leggi_file(log), tutto);
        EXPECT_EQ(situazione()["ultima_installata"], caso.riga);
    }
    { std::ofstream(log, std::ios::app) << "\n  \n"; }
    EXPECT_EQ(situazione()["ultima_installata"], casi.back().riga) << "blank lines pass";
    { std::ofstream(log, std::ios::app) << "\xff\n"; }
    // The answer is null rather than the last good line above it. The JSON library throws when it
    // dumps text that is not UTF-8, so such a line must not get into the answer.
    EXPECT_EQ(situazione()["ultima_installata"], nullptr) << "not UTF-8";
}

TEST_F(FirmwareModo, TheInstallLogNeedsAUnitAndAWritableFile) {
    const auto r = firmware_annota(stato, "1.2.0", "ab");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read the instrument first, so we know which unit this is");
    // The refusal comes before anything is created: not even a folder for an unknown unit may
    // appear.
    EXPECT_TRUE(fs::is_empty(casa()));
    EXPECT_EQ(situazione()["ultima_installata"], nullptr);

    // A folder with the log's name makes opening it for writing fail, which brings the system's
    // own error text back to the caller.
    fs::create_directories(cartella_unita() / "firmware-installati.txt");
    const auto cartella = firmware_annota(stato, "1.2.0", "ab");
    ASSERT_FALSE(cartella);
    EXPECT_EQ(cartella.error(), "Is a directory");
}

TEST_F(FirmwareModo, TheLinkIsReopenedOnlyToTheUnitTheUpdateStartedOn) {
    // Tells no link at all, which gives nothing, from a link whose port reported no serial, which
    // gives an empty string.
    const auto serie_del_link = [&]() -> std::optional<std::string> {
        auto link = stato.device();
        if (!link->has_value()) return std::nullopt;
        return (*link)->found().serie.value_or("");
    };
    ASSERT_TRUE(strumento::apri_se_serve(stato));
    // The link was open when the unit went away. Reconnecting must not go on trusting it: the call
    // fails and no link is left.
    sim.unplug();
    auto r = firmware_riconnetti(stato);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The Tessaril is still not there. Is it turned on?");
    EXPECT_EQ(serie_del_link(), std::nullopt);

    // No unit known yet: the one found becomes it.
    sim.normal_mode();
    r = firmware_riconnetti(stato);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, sim.serial());
    EXPECT_EQ(*stato.serie(), sim.serial());
    EXPECT_EQ(serie_del_link(), sim.serial());
    // Calling again with the right unit already linked succeeds too, so a caller may repeat it.
    r = firmware_riconnetti(stato);
    ASSERT_TRUE(r) << r.error();

    // Another unit first in the list is refused, and stays linked.
    *stato.serie() = ALTRA;
    r = firmware_riconnetti(stato);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "this is a different Tessaril (" + sim.serial() +
                             "), not the one the update started on (" + ALTRA +
                             "). I stopped here: the check belongs to the other unit.");
    EXPECT_EQ(serie_del_link(), sim.serial());
    // The remembered serial must survive the refusal. If the unit found replaced it, a second try
    // would accept the wrong instrument.
    EXPECT_EQ(*stato.serie(), ALTRA);

    // A port that reports no serial is not the remembered unit either.
    const std::string porta = sim.port();
    // Drops the open link so that the next attempt has to search the ports again and meets the
    // entry written below.
    stato.device()->reset();
    porte(R"([{"porta": ")" + porta + R"(", "vid": 51966, "pid": 16393, "prodotto": "Tessaril"}])");
    r = firmware_riconnetti(stato);
    ASSERT_FALSE(r);
    // The empty brackets show the missing serial: it is compared as an empty string and so differs
    // from the remembered one.
    EXPECT_TRUE(r.error().starts_with("this is a different Tessaril (), not the one")) << r.error();
}

TEST_F(FirmwareModo, AfterAFlashTheUnitIsSeenGoneThenBackOrNotAtAll) {
    // These bytes are no valid update. That does not matter here, because the tool is run directly
    // and not through the function that checks the image.
    const fs::path immagine = casa() / "immagine.bin";
    { std::ofstream(immagine) << "image"; }
    struct Caso {
        std::string nome;
        std::string copione;
        // What reconnecting answers once the unit is back, or its error when it never comes back.
        std::function<std::string()> riconnesso;
        // Whether the test plugs the unit back in after the flash. If not, reconnecting has to
        // report it as still missing.
        bool torna;
    };
    // After the flash the unit stays off the bus until the test brings it back, as a restart would.
    const std::vector<Caso> casi = {
        {"the same unit after a restart", R"({"*": {"flash_unplugs": true}})", [&] { return sim.serial(); },
         true},
        {"another unit", R"({"*": {"flash_unplugs": true, "returns_as": ")" + ALTRA + R"("}})",
         [&] {
             return "this is a different Tessaril (" + ALTRA + "), not the one the update started on (" +
                    sim.serial() + "). I stopped here: the check belongs to the other unit.";
         },
         true},
        {"gone for good", R"({"*": {"flash_unplugs": true}})",
         [] { return std::string("The Tessaril is still not there. Is it turned on?"); }, false},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        *stato.serie() = sim.serial();
        sim.update_mode();
        vorne.script(caso.copione);
        const auto s = situazione();
        EXPECT_EQ(s["bootloader"]["e_la_mia"], true);

        vorne::ContestoAvanzamento avanzamento{0, app};
        const auto fatto = vorne::aggiorna(strumento, immagine, 60s, avanzamento);
        ASSERT_TRUE(fatto) << fatto.error();
        EXPECT_EQ(avanzamento.cella, 100u);
        // While the unit restarts it is neither connected nor in update mode, and the situation is
        // still a normal answer, not an error.
        const auto via = situazione();
        EXPECT_EQ(via["collegato"], false);
        EXPECT_EQ(via["bootloader"], nullptr);

        if (caso.torna) sim.normal_mode();
        EXPECT_EQ(situazione()["collegato"], caso.torna);
        const auto r = firmware_riconnetti(stato);
        // Success and failure are folded into one string, so each case needs a single expected
        // text: the serial or the error.
        EXPECT_EQ(r ? *r : r.error(), caso.riconnesso());
        // The second case brings the unit back under another serial. The original, which
        // `sim.serial()` still gives, is set again before the unit is plugged in for the next
        // case.
        sim.command("serial " + sim.serial());
        sim.normal_mode();
    }
}

} // namespace
} // namespace tessaril::firmware
