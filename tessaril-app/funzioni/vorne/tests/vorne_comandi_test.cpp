// The maker's tool as the program drives it: reading its output, the dialogue on a terminal with the
// simulated tool and the simulated instrument, the jobs and their deadlines, and the three commands.

#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/funzioni/vorne/vorne.h"
#include "tessaril-app/tests/app_finta.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tessaril-app/tests/oltre_il_limite.h"
#include "tessaril-device/device.h"
#include "tests/support/figli.h"
#include "tests/support/simulatore.h"
#include "tests/support/vorne_finta.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaril::vorne {
namespace {

using namespace std::chrono_literals;
using test::figli;
using test::finche;
using test::oltre_il_limite;

// ---- Reading what it prints

TEST(SenzaEscape, DropsTheTerminalsSequencesAndControlCharacters) {
    // A sequence opened by ESC [ goes up to its final letter, and one opened by ESC ] up to BEL or
    // ESC backslash. Any other ESC takes one character with it, so ESC ( B leaves the B. A
    // sequence that is cut off is dropped to the end of the text. Tab, line feed and carriage
    // return stay, and so do 0x7f and the two-byte U+0085. The text with the zero byte needs its
    // length given, or it would end there.
    const std::vector<std::pair<std::string, std::string>> casi = {
        {"a\x1b[1;32mb", "ab"},
        {"\x1b]0;title\x07x", "x"},
        {"\x1b]0;title\x1b\\x", "x"},
        {"\x1b(Bx", "Bx"},
        {"a\x1b[12", "a"},
        {"a\x1b]0;never ended", "a"},
        {"text\x1b", "text"},
        {"a\tb\nc\rd", "a\tb\nc\rd"},
        {std::string("a\0b\x08\x07", 5) + "c", "abc"},
        {"\x7f\xc2\x85\xe2\x82\xac", "\x7f\xc2\x85\xe2\x82\xac"},
    };
    for (const auto& [dentro, fuori] : casi)
        EXPECT_EQ(senza_escape(dentro), fuori) << dentro;
}

TEST(SenzaEscape, WhatItGivesForABeginningStaysAsTheTextGrows) {
    const std::string testo =
        "a\x1b[1;32mb\x1b]0;title\x07x\x1b]0;t\x1b\\y\x1b(Bz\x01\r\n\xc2\x85\xe2\x82\xac\x1b";
    // The cleaned text of any beginning has to be a beginning of this one, so that what was
    // already seen in a growing output does not change later.
    const std::string tutto = senza_escape(testo);
    // Stops inside each sequence too. After ESC [ 1 the unfinished part must give nothing, because
    // characters shown now would have to vanish once the final letter arrives.
    for (std::size_t n = 0; n <= testo.size(); ++n) {
        // The output grows by whole characters.
        if (n < testo.size() && (static_cast<unsigned char>(testo[n]) & 0xC0) == 0x80) continue;
        EXPECT_TRUE(tutto.starts_with(senza_escape(testo.substr(0, n)))) << n;
    }
}

TEST(Coda, TheLastEightNonEmptyLinesTrimmed) {
    // Ten lines leave 3 to 10, the last eight. A lone carriage return divides lines, and empty
    // lines neither count nor leave a gap.
    const std::vector<std::pair<std::string, std::string>> casi = {
        {"", "(nothing at all)"}, {"  \n \r\n", "(nothing at all)"},
        {"a\r\n\r\nb", "a\nb"},   {"a\rb", "a\nb"},
        {"  x  \n", "x"},         {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "3\n4\n5\n6\n7\n8\n9\n10"},
    };
    for (const auto& [dentro, fuori] : casi)
        EXPECT_EQ(coda(dentro), fuori) << dentro;
}

TEST(Percentuale, TheLastBracketedNumberBeforeAPercentSign) {
    // Between the bracket and the percent sign there may be blanks and a plus, but no letters and
    // no minus. 150 is cut to 100. A percent sign outside the bracket does not count, and in "[
    // 20%] [ab%]" the later bracket that cannot be read leaves the 20 standing.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> casi = {
        {"Writing [ 45%]", 45},
        {"[ 10%]\r[ 55%]", 55},
        {"[150%]", 100},
        {"[45 %]", 45},
        {"[+7%]", 7},
        {"[ab45%]", std::nullopt},
        {"[-5%]", std::nullopt},
        {"[=====>   ] 45%", std::nullopt},
        {"[ 20%] [ab%]", 20},
        {"no progress", std::nullopt},
    };
    for (const auto& [dentro, fuori] : casi)
        EXPECT_EQ(percentuale(dentro), fuori) << dentro;
}

TEST(ScegliTessaril, TheChoiceNumberOfALineNamingATessaril) {
    // The line has to be a number, a hyphen with a blank on both sides, and a text holding
    // "Tessaril" with a capital letter. "1 -Tessaril" lacks the second blank, and "x" is no
    // number.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> casi = {
        {"1 - /dev/ttyACM0 Tessaril (ABC)", 1},
        {"  12 - Tessaril  ", 12},
        {"+3 - x Tessaril", 3},
        {"2 - /dev/rfcomm0 Bluetooth", std::nullopt},
        {"2 - tessaril", std::nullopt},
        {"Tessaril - 2", std::nullopt},
        {"x - Tessaril", std::nullopt},
        {"1 -Tessaril", std::nullopt},
    };
    for (const auto& [dentro, fuori] : casi)
        EXPECT_EQ(scegli_tessaril(dentro), fuori) << dentro;
}

TEST(LeggiProgramma, TheLastCurrentProgramLineWins) {
    // The reader does not apply the tool's limit of P499, so 600 passes, but 70000 is too large
    // for 16 bits. A later line that cannot be read leaves the earlier 5 in place.
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> casi = {
        {"Current program: 42\r\n", 42},
        {"   Current program:   7  ", 7},
        {"Current program: 1\nCurrent program: 2\n", 2},
        {"Current program: 600", 600},
        {"Current program: +7", 7},
        {"Current program: 70000", std::nullopt},
        {"Current program: 5\nCurrent program: x", 5},
        {"nothing", std::nullopt},
    };
    for (const auto& [dentro, fuori] : casi)
        EXPECT_EQ(lavoro::leggi_programma(dentro), fuori) << dentro;
}

TEST(LeggiVersione, TheTextAfterTheLastColonOfTheFirstVersionLine) {
    // Here the first matching line wins, unlike the program number, where the last one does. A
    // line without a colon is given whole, and a colon with nothing after it gives none.
    const std::vector<std::pair<std::string, std::optional<std::string>>> casi = {
        {"Opening x...\r\nFW version: 1.2.0\r\nDone.\r\n", "1.2.0"},
        {"FW version:", std::nullopt},
        {"FW version 1.3", "FW version 1.3"},
        {"FW version: 1.2\nFW version: 9.9", "1.2"},
        {"FW version: a:b: 2.0 ", "2.0"},
        {"nothing", std::nullopt},
    };
    for (const auto& [dentro, fuori] : casi)
        EXPECT_EQ(lavoro::leggi_versione(dentro), fuori) << dentro;
}

TEST(ConScadenzaDura, PastTheDeadlineOrWithoutAnAnswerItNeverCameBack) {
    // The job answers only once the wait for it is over.
    std::promise<void> lascia;
    // The job holds its own copy of the shared future, so it can go on waiting after the caller
    // has given up on it.
    const auto lento = con_scadenza_dura<int>(200ms, [attesa = lascia.get_future().share()] {
        attesa.wait();
        return Result<int, std::string>(1);
    });
    // Released once the result is in hand, so the answer cannot have come in time by chance.
    lascia.set_value();
    ASSERT_FALSE(lento);
    // No tool runs in this test, so the phase quoted in the message is asked for and not written
    // out.
    EXPECT_EQ(lento.error(), "VORNE never came back. It got as far as: " + fase_attuale() +
                                 ". \nNothing was sent to the instrument.");

    // A job that throws is noticed at once, not at the deadline.
    const auto rotto = con_scadenza_dura<int>(
        std::chrono::hours(1), []() -> Result<int, std::string> { throw std::runtime_error("broken"); });
    ASSERT_FALSE(rotto);
    EXPECT_TRUE(rotto.error().starts_with("VORNE never came back."));

    const auto pronto =
        con_scadenza_dura<int>(std::chrono::minutes(1), [] { return Result<int, std::string>(7); });
    ASSERT_TRUE(pronto);
    EXPECT_EQ(*pronto, 7);
}

// ---- With the simulated tool and instrument

class Vorne : public test::ConStrumento {
  protected:
    // Installs the simulated tool in the folder that app was built with, so the commands that look
    // the tool up find the same executable that esegui_corto is given directly.
    Vorne() { strumento = vorne.install_bundle(risorse.path()).string(); }

    // Runs a job with a limit that any well-behaved run keeps well within.
    Esito esegui_corto(std::vector<std::string> argomenti, milliseconds limite = 1min) {
        return esegui(strumento, argomenti, limite);
    }

    test::ChiamataVorne ultima_finita() {
        // A call can be seen while its process still runs. Waiting until the process is gone makes
        // the answer and the exit code final before a test looks at them.
        EXPECT_TRUE(finche([&] { return !vorne.calls().empty() && !test::esiste(vorne.calls().back().pid); }))
            << "the tool was reaped";
        return vorne.calls().back();
    }

    test::VorneFinta vorne;
    // Declared before app, whose initializer uses its path: members are built in the order in
    // which they are declared.
    test::TempDir risorse;
    test::AppFinta app{risorse.path()};
    // The path of the installed tool, kept as text because the reports quote it at their end.
    std::string strumento;
};

// Throws when the outcome is of another kind, which googletest reports as a failure of the running
// test. The reference points into the outcome, so that has to outlive it.
template <class T> const T& come(const Esito& e) {
    if (!std::holds_alternative<T>(e)) throw std::runtime_error("another outcome");
    return std::get<T>(e);
}

TEST_F(Vorne, TheMenuIsAnsweredWithTheOneTessarilItLists) {
    struct Caso {
        std::string nome;
        std::string copione;
    };
    // In every case there is one choice number that leads to a Tessaril. The third lists two such
    // lines, but both say 1, so the answer is still clear. The last two put escape sequences into
    // the output, which have to be gone before the menu is read.
    const std::vector<Caso> casi = {
        {"plain", "{}"},
        {"another device listed", R"({"*": {"menu_extra": ["2 - /dev/rfcomm0 Bluetooth"]}})"},
        {"the same choice twice", R"({"*": {"menu_extra": ["1 - /dev/x Tessaril"]}})"},
        {"coloured numbers", R"({"*": {"menu_colour": true}})"},
        {"garbage first", R"({"*": {"banner": "\u001b]0;VORNE\u0007boot\u001b[2Jok"}})"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        vorne.script(caso.copione);
        const Esito e = esegui_corto({"get_fw_version"});
        ASSERT_TRUE(std::holds_alternative<Fatto>(e));
        EXPECT_NE(come<Fatto>(e).testo.find("FW version: " + sim.firmware_version()), std::string::npos);
        // The text handed on is the cleaned one, even when the tool printed colours.
        EXPECT_EQ(come<Fatto>(e).testo.find('\x1b'), std::string::npos);
        const auto c = ultima_finita();
        EXPECT_EQ(c.answer, "1");
        EXPECT_EQ(c.cwd, casa().string()) << "the tool starts in the home folder";
        EXPECT_EQ(fase_attuale(), "done");
    }
}

TEST_F(Vorne, NotExactlyOneTessarilIsNeverAnswered) {
    struct Caso {
        std::string nome;
        std::string copione;
    };
    // The first case offers a Tessaril under 1 and another under 2. In the second the ports would
    // follow after 600000 ms, ten minutes, while the run has a limit of one, so waiting for them
    // would end in another outcome.
    const std::vector<Caso> casi = {
        {"two", R"j({"*": {"menu_extra": ["2 - /dev/other Tessaril (X)"]}})j"},
        // The menu is judged at the first look that shows its prompt: the ports come far too late.
        {"prompt alone first", R"({"*": {"split_menu_ms": 600000}})"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        vorne.script(caso.copione);
        const Esito e = esegui_corto({"get_fw_version"});
        ASSERT_TRUE(std::holds_alternative<NonUnaSola>(e));
        EXPECT_NE(come<NonUnaSola>(e).resoconto.find("Select device:"), std::string::npos);
        // The report closes with the path of the tool, which tells which of several copies was
        // run.
        EXPECT_TRUE(come<NonUnaSola>(e).resoconto.ends_with("[tool: " + strumento + "]"));
        const auto c = ultima_finita();
        // Nothing was typed into the menu, and the absence of an exit code shows that the tool did
        // not end by itself.
        EXPECT_FALSE(c.answered);
        EXPECT_FALSE(c.exit_code) << "killed";
    }
}

TEST_F(Vorne, DoneCountsOnlyWhenItComesAfterTheMenuAnswer) {
    // "Done." goes out before the menu; the tool then fails before its menu, or once it has its answer.
    for (const std::string dove : {"before_menu", "after_opening"}) {
        SCOPED_TRACE(dove);
        vorne.script(R"({"*": {"done_before_menu": true, "exit_code": 1, "fail_at": ")" + dove + R"("}})");
        const Esito e = esegui_corto({"get_fw_version"});
        ASSERT_TRUE(std::holds_alternative<Fallito>(e));
        const std::string& r = come<Fallito>(e).resoconto;
        EXPECT_TRUE(r.starts_with("Done.")) << r;
        // The exit code is given in decimal and as eight hexadecimal digits.
        EXPECT_NE(r.find("\n[the tool exited with code 1 (0x00000001) after "), std::string::npos) << r;
        EXPECT_TRUE(r.ends_with(" s]\n[tool: " + strumento + "]")) << r;
        // The second case got past the menu and still failed: its one "Done." came before the
        // answer and so says nothing about the operation.
        EXPECT_EQ(ultima_finita().answered, dove == "after_opening");
    }
}

TEST_F(Vorne, ATimeLimitEndsARunThatHangsAndKillsTheTool) {
    // The children before the run, to compare with at the end: one that was killed but not waited
    // for would still be there.
    const auto prima = figli();
    vorne.script(R"({"*": {"hang": "after_opening"}})");
    const auto limite = 1min;
    // Lets the limit pass once the tool hangs at the named point, so the test does not have to sit
    // out the minute.
    const Esito e = oltre_il_limite(vorne, "after_opening", limite,
                                    [&] { return esegui_corto({"get_program"}, limite); });
    ASSERT_TRUE(std::holds_alternative<Fallito>(e));
    const std::string& r = come<Fallito>(e).resoconto;
    // What the run had read when its limit passed: the menu it answered, at least.
    EXPECT_NE(r.find("Select device:"), std::string::npos) << r;
    const std::string ancora = "\n[the tool was still running after ";
    ASSERT_NE(r.find(ancora), std::string::npos) << r;
    // stod reads the number that follows the words and stops at the unit. The limit of one minute
    // makes 60 the least value allowed.
    EXPECT_GE(std::stod(r.substr(r.find(ancora) + ancora.size())),
              std::chrono::duration<double>(limite).count())
        << r;
    const auto c = ultima_finita();
    EXPECT_EQ(c.hang, "after_opening");
    EXPECT_TRUE(finche([&] { return figli() == prima; }));
}

TEST_F(Vorne, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    vorne.script(R"({"*": {"invalid_utf8": true}})");
    const Esito e = esegui_corto({"get_fw_version"});
    ASSERT_TRUE(std::holds_alternative<Fatto>(e));
    // These three bytes are U+FFFD, the replacement character, in UTF-8.
    EXPECT_NE(come<Fatto>(e).testo.find("\xef\xbf\xbd"), std::string::npos);
}

TEST_F(Vorne, ProgressValuesAreReportedOnceEachAsTheyChange) {
    sim.update_mode();
    // Each value waits until it was reported; the pause lets the repeated 10 be seen on its own.
    vorne.script(R"({"*": {"percent_steps": [10, 10, 55, 100], "step_wait": true, "step_ms": 400}})");
    // The stream that fills the image ends with its block, which closes the file before the tool
    // is given its path.
    const auto immagine = casa() / "image.bin";
    { std::ofstream(immagine) << "image"; }
    std::vector<std::uint32_t> visti;
    const Esito e =
        esegui(strumento, {"upgrade_fw", immagine.string()}, 1min, [&](std::uint32_t p, std::uint64_t) {
            // The value is noted first and then confirmed to the tool, which waits for that before
            // its next step.
            visti.push_back(p);
            vorne.reported(p);
        });
    // The text after the assertion is evaluated when it fails and not otherwise, so come<Fallito>
    // does not throw on a run that went well.
    ASSERT_TRUE(std::holds_alternative<Fatto>(e)) << come<Fallito>(e).resoconto;
    // Four steps give three reports, because the second 10 is no change.
    EXPECT_EQ(visti, (std::vector<std::uint32_t>{10, 55, 100}));
}

TEST_F(Vorne, ProgressGoesToThePageAsFirmwareAdvancement) {
    // The first number is the percentage and the second the seconds passed, as the two keys of the
    // event show.
    verso_la_pagina(app)(55, 3);
    ASSERT_EQ(app.eventi().size(), 1u);
    EXPECT_EQ(app.eventi()[0].first, "firmware_avanzamento");
    EXPECT_EQ(app.eventi()[0].second.dump(), R"({"percento":55,"secondi":3})");
}

// ---- Jobs and commands

const std::string NON_UNA_SOLA = "There is not exactly one Tessaril among the ports. VORNE listed:\n";
// Which message a failure gets depends on how far the tool came. Ending before its menu gives this
// one; a selection that fails after the port was opened gives the next. Both are followed by the
// tail of the output, so the tests compare beginnings.
const std::string MAI_APERTO = "VORNE never got as far as opening the port. It printed:\n";
const std::string VECCHIO =
    "The instrument did not answer. This firmware is older than 1.1.5, the oldest one this app supports.\n";
const std::string OCCUPATO =
    "The instrument is busy right now. Wait for the current operation to finish, then try again.";

// Limits for runs meant to end by their limit: the tests let them pass once the tool has got there.
const Limiti DA_SALTARE{1min, 10min};

TEST_F(Vorne, SelectingAProgramReleasesTheLinkAndSendsTheNumberAsIs) {
    // Opens the link first, so that there is something to release; otherwise the check below would
    // pass without any release.
    ASSERT_TRUE(strumento::apri_se_serve(stato));
    const auto r = programma_cambia(stato, app, 7);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(stato.device()->has_value()) << "the link was let go (the tool refuses a locked port)";
    // Asks the simulated instrument itself and not the tool's output.
    EXPECT_EQ(sim.current_program(), 7);
    EXPECT_EQ(ultima_finita().argv, (std::vector<std::string>{"change_program", "7"}));
}

TEST_F(Vorne, ASelectionThatFailsAfterAnEarlyDoneFails) {
    vorne.script(R"({"*": {"done_before_menu": true, "exit_code": 1}})");
    const auto prima = sim.current_program();
    // Asks for a program other than the current one, 8 if that is 7 and 7 otherwise, so that an
    // unchanged number at the end proves that nothing was selected.
    const auto r = programma_cambia(stato, app, prima == 7 ? 8 : 7);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(VECCHIO)) << r.error();
    EXPECT_NE(r.error().find("Error: the operation failed"), std::string::npos) << r.error();
    EXPECT_EQ(ultima_finita().answer, "1");
    EXPECT_EQ(sim.current_program(), prima);
}

TEST_F(Vorne, APortHeldElsewhereIsBusyForTheTool) {
    // What the release prevents: with a link open the tool cannot take the port. A link of no state,
    // which a run of the tool neither waits for nor lets go of.
    const auto trovati = device::find_all();
    ASSERT_TRUE(trovati && !trovati->empty());
    const auto altrui = device::Device::open(trovati->front());
    ASSERT_TRUE(altrui);
    // Runs the tool directly and not through a command, since the commands release the link of the
    // state first.
    const Esito e = esegui_corto({"change_program", "7"});
    ASSERT_TRUE(std::holds_alternative<Fallito>(e));
    EXPECT_NE(come<Fallito>(e).resoconto.find("is busy"), std::string::npos);
}

TEST_F(Vorne, WhileBusyOrBeyondTheToolsReachNothingRuns) {
    ASSERT_TRUE(strumento::apri_se_serve(stato));
    *stato.occupato() = true;
    // The busy flag is looked at before the release, so the refusal leaves the open link alone.
    auto r = programma_cambia(stato, app, 7);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), OCCUPATO);
    EXPECT_TRUE(stato.device()->has_value()) << "the link stays";
    *stato.occupato() = false;

    // 500 is the first number past the tool's reach. This check comes after the release, so here
    // the link is gone although nothing was run.
    r = programma_cambia(stato, app, 500);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "P500 cannot be selected: the Kelv tool only reaches P499. The preset is there and it is "
              "safe, but the instrument cannot be sent to it from software yet.");
    EXPECT_FALSE(stato.device()->has_value()) << "refused after the release";
    EXPECT_TRUE(vorne.calls().empty()) << "the tool never ran";
}

TEST_F(Vorne, WithoutTheToolEachCommandSaysWhatItNeededItFor) {
    // Built without the resource folder, so the copy installed for the fixture is not among the
    // places searched. The three messages differ in the purpose they name, since each command
    // supplies its own.
    test::AppFinta senza;
    const std::string fine = ". It should be next to this application.";
    EXPECT_EQ(programma_cambia(stato, senza, 7).error(),
              "Cannot find VORNE, the tool that knows how to select a program" + fine);
    EXPECT_EQ(programma_corrente(stato, senza).error(),
              "Cannot find VORNE, the tool that knows how to ask which program is selected" + fine);
    EXPECT_EQ(firmware_chiedi_versione(stato, senza, std::nullopt).error(),
              "Cannot find VORNE, the tool that knows how to ask the firmware version" + fine);
}

TEST_F(Vorne, TheSelectedProgramIsRead) {
    // Selecting through the tool first gives the question a known answer.
    ASSERT_TRUE(programma_cambia(stato, app, 123));
    const auto r = programma_corrente(stato, app);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 123);
    EXPECT_EQ(ultima_finita().argv, std::vector<std::string>{"get_program"});
}

TEST_F(Vorne, AnInstrumentSilentOnceOpenedIsNullForQuestionsAndTooOldForASelection) {
    // At 1.1.0, below the 1.1.5 named in the message, the simulated instrument lets its port be
    // opened and then says nothing, so the tool waits until it is stopped.
    sim.set_firmware_version("1.1.0");
    // Waits until the tool's record says "silent" and then lets the soft limit pass. The parameter
    // is auto because the three commands passed in are lambdas of different types.
    const auto silenzio = [&](auto comando) {
        return oltre_il_limite(vorne, "silent", DA_SALTARE.morbido, comando);
    };
    const auto corrente = silenzio([&] { return programma_corrente_entro(stato, app, DA_SALTARE); });
    ASSERT_TRUE(corrente) << corrente.error();
    // A success that holds no value: the question was put and the instrument stayed silent. An
    // error would mean that it could not be put.
    EXPECT_EQ(*corrente, std::nullopt);
    const auto versione =
        silenzio([&] { return firmware_chiedi_versione_entro(stato, app, std::nullopt, DA_SALTARE); });
    ASSERT_TRUE(versione) << versione.error();
    EXPECT_EQ(*versione, std::nullopt);
    // The outer optional tells whether the version was asked for and the inner one what came back.
    // Here the outer one is set and the inner one empty: asked, without an answer.
    EXPECT_EQ(*stato.versione_fw(), std::optional<std::optional<std::string>>(std::optional<std::string>()));
    // A selection has no empty answer to give, so the same silence is an error here.
    const auto cambia = silenzio([&] { return programma_cambia_entro(stato, app, 7, DA_SALTARE); });
    ASSERT_FALSE(cambia);
    EXPECT_TRUE(cambia.error().starts_with(VECCHIO)) << cambia.error();
    EXPECT_NE(cambia.error().find("Opening "), std::string::npos);
}

TEST_F(Vorne, AToolThatNeverOpensThePortSaysWhatItPrinted) {
    // The tool fails before its menu, so the port was not opened and nothing can be said about the
    // firmware's age.
    vorne.script(R"({"*": {"exit_code": 4, "fail_at": "before_menu"}})");
    const auto r = programma_corrente(stato, app);
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().starts_with(MAI_APERTO + "Error: the operation failed\n[the tool exited with code 4"))
        << r.error();
}

TEST_F(Vorne, NoInstrumentOrTwoAreNotExactlyOne) {
    test::OpzioniSimulatore secondo;
    secondo.seed = 2;
    // Both simulators use the same ports file, so a search lists the two together.
    secondo.ports_file = sim.ports_file();
    {
        // Lives in this block alone: at its end the first instrument is on its own again, and
        // unplugging that one leaves none.
        test::Simulatore altro(secondo);
        // Which of the two is listed first follows the port names the system hands out.
        const auto elencati = device::find_all();
        ASSERT_TRUE(elencati && elencati->size() == 2u);
        const auto r = firmware_chiedi_versione(stato, app, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(NON_UNA_SOLA + "Select device:\n1 - ")) << r.error();
        // The serial is noted although no version came back. The empty version after it means "not
        // asked" and not "asked in vain".
        EXPECT_EQ(std::optional(*stato.serie_versione_fw()), elencati->front().serie)
            << "the first unit listed";
        EXPECT_FALSE(stato.versione_fw()->has_value());
    }
    // With no instrument the menu shows its prompt and no ports, and the tool is still waiting for
    // a choice when the run gives up on it.
    sim.unplug();
    const auto r = programma_corrente(stato, app);
    ASSERT_FALSE(r);
    // The tool's last lines close with how it ended and which tool it was.
    EXPECT_TRUE(r.error().starts_with(NON_UNA_SOLA + "Select device:\n[the tool was still running after "))
        << r.error();
    EXPECT_TRUE(r.error().ends_with("\n[tool: " + strumento + "]"));
}

TEST_F(Vorne, TheVersionIsRememberedForTheUnitItWasAskedOf) {
    const auto r = firmware_chiedi_versione(stato, app, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, sim.firmware_version());
    // Two conditions in one: the search itself succeeded, and it found an instrument.
    const auto trovato = strumento::cerca(stato);
    ASSERT_TRUE(trovato && *trovato);
    // The search is a separate call, so the version can reach its result only through the state
    // where the command left it.
    EXPECT_TRUE((*trovato)->versione_chiesta);
    EXPECT_EQ((*trovato)->versione_firmware, sim.firmware_version());

    // With no instrument nothing is forgotten, even when asked to read again.
    sim.unplug();
    // The last argument asks for a fresh reading. The missing instrument is noticed before the
    // remembered version is dropped, as the two checks on the state show.
    const auto senza = firmware_chiedi_versione(stato, app, true);
    ASSERT_FALSE(senza);
    EXPECT_EQ(senza.error(), "no Tessaril connected");
    EXPECT_EQ(*stato.versione_fw(), std::optional<std::optional<std::string>>(sim.firmware_version()));
    EXPECT_EQ(*stato.serie_versione_fw(), sim.serial());
}

TEST_F(Vorne, AToolThatHangsEndsAtTheHardDeadlineAndIsKilledLater) {
    // Where the tool hangs, and the phase that the message has to name for it. "Opening" comes
    // after the menu was answered, so there the run is waiting for the end.
    const std::vector<std::pair<std::string, std::string>> casi = {
        {"after_opening", "waiting for VORNE to finish"},
        {"before_menu", "waiting for the port menu"},
    };
    for (const auto& [dove, fase] : casi) {
        SCOPED_TRACE(dove);
        // Both counts are taken anew for each case, so something left over by the first would not
        // be charged to the second.
        const auto figli_prima = figli();
        const auto descrittori_prima = test::descrittori();
        vorne.script(R"({"*": {"hang": ")" + dove + R"("}})");
        *stato.versione_fw() = std::optional<std::string>("1.2.0");
        // The hard deadline passes first, once the tool hangs and the run shows where it got to.
        const Limiti limiti{10min, 1min};
        // The last condition holds the jump back until the run's own phase has caught up with the
        // tool; without it the message could name an earlier phase.
        const auto r = oltre_il_limite(
            vorne, dove, limiti.duro,
            [&] { return firmware_chiedi_versione_entro(stato, app, true, limiti); },
            [&] { return fase_attuale() == fase; });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "VORNE never came back. It got as far as: " + fase +
                                 ". \nNothing was sent to the instrument.");
        // The 1.2.0 put in before the run is gone and nothing took its place, since the reading
        // did not finish. The serial is there all the same.
        EXPECT_FALSE(stato.versione_fw()->has_value()) << "not asked";
        EXPECT_EQ(*stato.serie_versione_fw(), sim.serial());
        // The abandoned run goes on to its own limit, then kills and reaps the tool.
        salta_avanti(limiti.morbido);
        // The command answered at the hard deadline of one minute, while its run went on in the
        // background. The tool is not ended until the soft limit of ten, so its record is looked
        // at after the second jump.
        EXPECT_EQ(ultima_finita().hang, dove);
        EXPECT_TRUE(finche([&] { return figli() == figli_prima; })) << "no zombie";
        EXPECT_TRUE(finche([&] { return test::descrittori() == descrittori_prima; }))
            << "no descriptor left open";
    }
}

// A question to the tool and a read of the instrument started together, as the page's poll starts them:
// whichever comes second waits for the port until the first is done with it, and both answer what the
// instrument holds.
TEST_F(Vorne, AProgramQuestionAndAReadTakeThePortInTurn) {
    // Gives the question a known answer that is the same in every case below.
    ASSERT_TRUE(programma_cambia(stato, app, 42));
    const SlotMap contenuto = memoria();
    struct Caso {
        std::string nome;
        // The read first: the question starts at this report of the read, which holds the port.
        std::optional<unsigned> alla_lettura;
        // The tool first: the read starts once the tool's call shows this.
        std::function<bool(const test::ChiamataVorne&)> quando;
        // Unless a case brings its own, the script is empty and changes nothing in the tool's
        // behaviour.
        std::string copione = "{}";
    };
    // The first two cases start the question from within the read, at its first and at its last
    // report. In the last case the tool has finished its work but its process lives on, and the
    // read is started in that gap.
    const std::vector<Caso> casi = {
        {"the read has read its first slot", 1, nullptr},
        {"the read has read its last slot", 500, nullptr},
        {"the tool has started", std::nullopt, [](const test::ChiamataVorne&) { return true; }},
        {"the tool has its answer", std::nullopt, [](const test::ChiamataVorne& c) { return c.answered; }},
        {"the tool is done and has not ended yet", std::nullopt,
         [](const test::ChiamataVorne& c) { return c.hang == "after_done"; },
         R"({"get_program": {"hang": "after_done"}})"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        vorne.script(caso.copione);
        // Empties the cache, so that the comparison at the end shows what this read brought and
        // not what the previous case left.
        stato.cache()->clear();
        // Declared out here and not in the callback: the destructor of a future from std::async
        // waits for its job. Inside the callback it would wait for a question that waits for the
        // port this very read is holding, and neither would go on.
        std::future<Result<std::optional<std::uint16_t>, std::string>> domanda;
        const auto chiedi = [&] {
            domanda = std::async(std::launch::async, [&] { return programma_corrente(stato, app); });
        };
        // Starts out as a failure, so a case that did not read at all could not pass.
        Result<strumento::Lettura, std::string> letto = fail(std::string("not read"));
        if (caso.alla_lettura) {
            eventi.al_passo = [&](const eventi::Avanzamento& a) {
                // The callback runs at each report of the read; the other steps go by without
                // effect.
                if (a.fatte != *caso.alla_lettura) return;
                chiedi();
                // Holds the read at this step until the question is seen waiting, which proves
                // that the two really overlap.
                EXPECT_TRUE(finche([] { return fase_attuale() == "waiting for the port"; }))
                    << "the question waits while the read holds the port";
            };
            letto = strumento::leggi(eventi, stato);
            // The callback refers to variables of this case, so it is removed before they go out
            // of scope.
            eventi.al_passo = nullptr;
        } else {
            // The calls of earlier cases stay in the list. Waiting for one more than these keeps
            // the condition from being met by an old call.
            const std::size_t gia = vorne.calls().size();
            chiedi();
            ASSERT_TRUE(finche([&] {
                const auto chiamate = vorne.calls();
                return chiamate.size() > gia && caso.quando(chiamate.back());
            }));
            letto = strumento::leggi(eventi, stato);
        }
        // If the chosen step had not come, no question would have been started, and get() on a
        // future without a job is undefined.
        ASSERT_TRUE(domanda.valid());
        const auto corrente = domanda.get();
        ASSERT_TRUE(letto) << letto.error();
        // Taking turns must cost neither side anything: the read is complete and the question has
        // its number.
        EXPECT_EQ(*stato.cache(), contenuto);
        ASSERT_TRUE(corrente) << corrente.error();
        EXPECT_EQ(*corrente, 42);
    }
}

TEST_F(Vorne, RunsLeaveNoChildAndNoDescriptor) {
    const auto figli_prima = figli();
    const auto descrittori_prima = test::descrittori();
    ASSERT_TRUE(firmware_chiedi_versione(stato, app, std::nullopt));
    ASSERT_TRUE(programma_cambia(stato, app, 3));
    // A run of another kind: with two Tessaril listed the tool gets no answer and is killed, after
    // two runs that ended by themselves.
    vorne.script(R"({"*": {"menu_extra": ["2 - Tessaril"]}})");
    ASSERT_FALSE(programma_corrente(stato, app));
    // Polled and not checked once, because the last process and its descriptors may go a little
    // after the command has answered.
    EXPECT_TRUE(finche([&] { return figli() == figli_prima; }));
    EXPECT_TRUE(finche([&] { return test::descrittori() == descrittori_prima; }));
}

} // namespace
} // namespace tessaril::vorne
