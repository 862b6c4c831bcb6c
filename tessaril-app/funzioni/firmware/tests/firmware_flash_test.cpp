// Sending a firmware image through the simulated tool to the simulated instrument in update mode: the
// progress that reaches the page, how each ending is judged, and which files are ever sent.

#include "tessaril-app/funzioni/firmware/firmware_flash.h"
#include "tessaril-app/tests/con_vorne.h"
#include "tessaril-app/tests/oltre_il_limite.h"
#include "tessaril-core/firmware.h"
#include "tests/support/child_process.h"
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
using Bytes = std::vector<std::uint8_t>;

// A valid image: one record writing `blocchi` blocks at the start of the application window.
Bytes immagine(std::uint32_t blocchi) {
    // The data length is a whole number of blocks by construction, so an image from here can only
    // be made wrong by changing its bytes afterwards, as the test with a trailing byte does.
    const std::uint32_t lunghezza = blocchi * BLOCK_SIZE;
    Bytes b{COMMAND_WRITE};
    // Address and length follow the command as four bytes each, lowest first: a field of 0x1234
    // would go out as 34 12 00 00. The data therefore begins at the tenth byte.
    for (const std::uint32_t campo : {WINDOW_START, lunghezza})
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(campo >> (8 * i)));
    // The cast keeps the low eight bits, so byte 37 is 259 - 256 = 3. As 7 is odd, the pattern
    // repeats only after 256 bytes, and data lost or shifted by less than that shows up in a
    // comparison.
    for (std::uint32_t i = 0; i < lunghezza; ++i)
        b.push_back(static_cast<std::uint8_t>(i * 7));
    return b;
}

// The stream is a temporary that closes at the end of the statement, so the bytes have left its
// buffer before the caller goes on to read the file. Binary mode keeps them unchanged.
void scrivi(const fs::path& file, const Bytes& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(ScadenzaFlash, TenTimesTheEstimatePlusThreeMinutes) {
    EXPECT_DOUBLE_EQ(stima_scrittura(12288), 65.1264);
    // Worked through: 65.1264 s times 10 is 651.264 s, and 180 s more gives 831.264 s. An estimate
    // of zero still leaves the fixed three minutes.
    EXPECT_EQ(scadenza_flash(stima_scrittura(12288)), 831'264'000'000ns);
    EXPECT_EQ(scadenza_flash(0), 180s);
}

class FirmwareFlash : public test::ConVorne {
  protected:
    FirmwareFlash() {
        cartella = cartella_unita() / "firmware";
        fs::create_directories(cartella);
        file = cartella / "tessaril-1.2.1.bin";
        // Member initialisers run before the constructor's body, so `buona` is already filled here
        // although it is declared further down.
        scrivi(file, buona);
    }

    // The percentages sent to the page since the last look.
    std::vector<std::uint32_t> avanzamenti() {
        // Every event since the last look must be a progress event, so any other message sent to
        // the page during a run fails the test here too.
        std::vector<std::uint32_t> p;
        const auto tutti = app.eventi();
        for (std::size_t i = visti; i < tutti.size(); ++i) {
            EXPECT_EQ(tutti[i].first, "firmware_avanzamento");
            p.push_back(tutti[i].second.at("percento").get<std::uint32_t>());
        }
        visti = tutti.size();
        return p;
    }

    const Bytes buona = immagine(3);
    fs::path cartella;
    fs::path file;
    // How many of the page's events have already been looked at. The list keeps growing over the
    // cases of one test, so without this a case would see the percentages of those before it.
    std::size_t visti = 0;
};

// The start of the error both for a tool that fails at 37 and for one cut off there: the text
// depends on the last percentage, not on how the run ended.
const std::string FERMATO =
    "the update stopped at 37%. The instrument is still in the bootloader: hold transpose "
    "while powering it on and start again.\n";

TEST_F(FirmwareFlash, EachEndingIsJudgedByTheLastPercentage) {
    struct Caso {
        std::string nome;
        std::string copione;
        // A deadline that cuts the run short, once the tool stops, instead of the one worked out from the
        // image.
        bool breve;
        // The percentage a successful run returns, which is 0 when the tool finished without
        // printing any. Empty means that the run must fail with `errore`.
        std::optional<std::uint32_t> risposta;
        std::string errore;
        std::vector<std::uint32_t> avanzamenti;
        // Where the unit stands afterwards.
        std::string modo;
    };
    // Each case's faults; every step of the progress waits until the page was told of it.
    const std::vector<Caso> casi = {
        {"installed", "", false, 100, "", {25, 50, 75, 100}, "normal"},
        {"done without percentages", R"("percent_steps": [])", false, 0, "", {}, "normal"},
        {"failing after 100", R"("fail_after_100": 1)", false, 100, "", {25, 50, 75, 100}, "update"},
        {"stopped at 100", R"("stop_at_percent": 100)", true, 100, "", {25, 50, 75, 100}, "update"},
        {"failing at 37",
         R"("percent_steps": [10, 37, 60, 100], "stop_at_percent": 37, "exit_code": 1, "fail_at": "progress")",
         false,
         {},
         FERMATO,
         {10, 37},
         "update"},
        {"deadline at 37",
         R"("percent_steps": [10, 37, 60, 100], "stop_at_percent": 37)",
         true,
         {},
         FERMATO,
         {10, 37},
         "update"},
        {"failing before writing",
         R"("exit_code": 4)",
         false,
         {},
         "VORNE never got as far as writing. It printed:\n",
         {},
         "update"},
        {"done before the menu, failing after it",
         R"("done_before_menu": true, "exit_code": 1)",
         false,
         {},
         "VORNE never got as far as writing. It printed:\n",
         {},
         "update"},
        {"two units in update mode",
         R"j("menu_extra": ["2 - /dev/x Tessaril Bootloader (Y)"])j",
         false,
         {},
         "There is not exactly one Tessaril in update mode. VORNE listed:\nSelect device:\n1 - ",
         {},
         "update"},
    };
    // The other half of `step_wait`: each percentage that reaches the page is reported back to the
    // simulated tool, which holds its next step until then. Without this the tool would stay
    // waiting.
    app.al_evento = [&](const std::string& nome, const nlohmann::ordered_json& dati) {
        if (nome == "firmware_avanzamento") vorne.reported(dati.at("percento").get<std::uint32_t>());
    };
    const auto breve = 10min;
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        // A good flash leaves the instrument in normal mode, so each case has to put it back in
        // update mode before sending.
        sim.update_mode();
        // The case before may have left the reported percentage at 100, which would let this
        // case's steps pass without waiting.
        vorne.reported(0);
        // Back in normal mode at once after a good flash, so the mode can be checked as the tool ends.
        vorne.script(R"({"*": {)" + caso.copione + (caso.copione.empty() ? "" : ", ") +
                     R"("step_wait": true, "absent_ms": 0}})");
        const auto spedisci = [&] {
            // The callback receives the estimate for the image and returns the deadline. Cases
            // that are not cut short use the real formula, so that path is exercised as well.
            return firmware_spedisci_entro(stato, app, file.string(), [&](double stima) {
                return caso.breve ? std::chrono::nanoseconds(breve) : scadenza_flash(stima);
            });
        };
        const auto r = caso.breve ? test::oltre_il_limite(vorne, "progress", breve, spedisci) : spedisci();
        // Reaching 100 counts as success even if the tool then fails or hangs, and the
        // instrument's mode is checked separately below. Anything that stops earlier is an error.
        if (caso.risposta) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, *caso.risposta);
        } else {
            ASSERT_FALSE(r);
            // Only the two ends are compared, because the tool's own output may stand between the
            // message and the closing tool path.
            EXPECT_TRUE(r.error().starts_with(caso.errore)) << r.error();
            EXPECT_TRUE(r.error().ends_with("[tool: " + strumento + "]")) << r.error();
        }
        EXPECT_EQ(avanzamenti(), caso.avanzamenti);
        EXPECT_EQ(sim.command("mode"), caso.modo);

        // The tool got a private copy of the checked bytes, gone once the run is over.
        const auto chiamata = ultima_finita();
        ASSERT_EQ(chiamata.argv.size(), 2u);
        EXPECT_EQ(chiamata.argv[0], "upgrade_fw");
        const fs::path copia = chiamata.argv[1];
        // The folder must differ while the file name stays the same, and the copy's whole folder
        // must be gone, not just the file in it.
        EXPECT_NE(copia.parent_path(), cartella);
        EXPECT_EQ(copia.filename(), file.filename());
        EXPECT_FALSE(fs::exists(copia.parent_path()));
        if (caso.modo == "normal") {
            EXPECT_EQ(vorne.flashed(), buona);
        }
    }
}

TEST_F(FirmwareFlash, OnlyACheckedImageFromTheUnitsFirmwareFolderIsSent) {
    // The instrument is ready to be flashed throughout, so a refusal below cannot be put down to
    // its mode.
    sim.update_mode();
    const std::string fuori =
        "This image is not among this unit's downloads: only a file in its firmware folder is sent to the "
        "instrument.";
    // One byte after the last record is enough to make the image invalid. It lies in the right
    // folder, so only the check of its contents can refuse it.
    Bytes coda_in_piu = buona;
    coda_in_piu.push_back(0);
    scrivi(cartella / "coda.bin", coda_in_piu);
    scrivi(casa() / "altrove.bin", buona);
    fs::create_directories(cartella / "sotto");
    scrivi(cartella / "sotto" / "dentro.bin", buona);
    // The link's own path is inside the folder but its target is not, so judging by the path as
    // written would let it through.
    fs::create_symlink(casa() / "altrove.bin", cartella / "collegamento.bin");
    // Whole images left as temporary files: by a download killed before it put its file in place, and by
    // one still running here.
    const std::string lasciato = ".tessaril-1.2.1.bin." + std::to_string(test::ended_pid()) + ".tmp";
    const std::string in_corso = ".tessaril-1.2.1.bin." + std::to_string(::getpid()) + ".tmp";
    scrivi(cartella / lasciato, buona);
    scrivi(cartella / in_corso, buona);

    struct Caso {
        std::string percorso;
        std::string errore;
    };
    // The files refused with `fuori` hold good bytes, so their place or name alone decides. The
    // path with a zero byte would open the good image if it were cut at that byte, and the last
    // plain path is the folder itself.
    const std::vector<Caso> casi = {
        {(cartella / "assente.bin").string(), "The image could not be read: No such file or directory"},
        {(cartella / "coda.bin").string(),
         "this file is not a valid update: " + to_string(valida(coda_in_piu).error())},
        {(casa() / "altrove.bin").string(), fuori},
        {(cartella / "collegamento.bin").string(), fuori},
        {(cartella / "sotto" / "dentro.bin").string(), fuori},
        {(cartella / "sotto" / ".." / "sotto" / "dentro.bin").string(), fuori},
        {"firmware/tessaril-1.2.1.bin", fuori},
        {file.string() + std::string(1, '\0') + "x", fuori},
        {cartella.string(), fuori},
        {(cartella / lasciato).string(), fuori},
        {(cartella / in_corso).string(), fuori},
    };
    for (const auto& caso : casi) {
        const auto r = firmware_spedisci(stato, app, caso.percorso);
        ASSERT_FALSE(r) << caso.percorso;
        EXPECT_EQ(r.error(), caso.errore) << caso.percorso;
    }
    // The image asked for does not exist either, so this also fixes the order: a missing tool is
    // reported before the file is read.
    test::AppFinta senza;
    EXPECT_EQ(firmware_spedisci(stato, senza, (cartella / "assente.bin").string()).error(),
              "Cannot find VORNE, the tool that installs the firmware.");
    stato.serie()->clear();
    EXPECT_EQ(firmware_spedisci(stato, app, file.string()).error(),
              "read the instrument first, so we know which unit this is");
    // Covers every attempt above, since none of them may start the tool, not even to list the
    // devices.
    EXPECT_TRUE(vorne.calls().empty()) << "the tool never ran";
    EXPECT_EQ(sim.command("mode"), "update");
}

} // namespace
} // namespace tessaril::firmware
