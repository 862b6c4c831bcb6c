// The maker's tool run as a plain child: the simulated tool (and, where the tool cannot show it, a system
// program) started for real, its output, its limit, and what it gets of this process: arguments,
// descriptors, environment. After every test no child of this process is left and no descriptor is
// left open.

#include "tessaril-app/processi/figlio.h"

#include "tests/support/figli.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vorne_finta.h"
#include "tools/vorne/liste.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace tessaril::vorne {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t descrittori_aperti() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& voce : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// True when this process has no child at all, ended or not: every one was reaped.
bool nessun_figlio() {
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

std::string di_sistema(int codice) {
    return std::system_category().message(codice);
}

class Figlio : public ::testing::Test {
  protected:
    void SetUp() override {
        // A terminal session an earlier test closed may still be closing its descriptors on a thread of
        // its own: the count is taken once none is.
        ASSERT_TRUE(test::finche([] { return test::fili() == 1; }));
        const auto nuovo = vorne_finta::file_nuovo();
        test::pianta_file(file, std::string(nuovo.begin(), nuovo.end()));
        prima = descrittori_aperti();
    }
    void TearDown() override {
        EXPECT_TRUE(nessun_figlio());
        EXPECT_EQ(descrittori_aperti(), prima);
    }

    Result<std::string, std::string> descrivi(std::chrono::milliseconds limite = LIMITE_SU_FILE) {
        return esegui_su_file(tool, {"describe_setlist", file.string(), "2"}, limite);
    }

    test::TempDir dir;
    test::VorneFinta vorne;
    const std::string tool = test::VorneFinta::executable().string();
    // Blanks in the path: it must reach the tool as one argument.
    const fs::path file = dir / "una cartella" / "lavoro 1.setlists";
    std::size_t prima = 0;
};

TEST_F(Figlio, RunsTheToolFromAnArgumentVectorAndAnswersWhatItPrinted) {
    const auto uscita = descrivi();
    ASSERT_TRUE(uscita) << uscita.error();
    EXPECT_TRUE(uscita->starts_with("Setlist 2\nSetlist name: ''\nContent:\n7\n1\n1\n")) << *uscita;
    const auto chiamate = vorne.calls();
    ASSERT_EQ(chiamate.size(), 1u);
    EXPECT_EQ(chiamate[0].argv, (std::vector<std::string>{"describe_setlist", file.string(), "2"}));
    EXPECT_EQ(chiamate[0].cwd, fs::current_path().string());
    EXPECT_FALSE(chiamate[0].tty);
}

TEST_F(Figlio, StandardOutputFirstThenStandardErrorEachDecodedAlone) {
    const struct {
        std::string copione;
        std::string inizio;
    } casi[] = {
        {R"({"*": {"banner": "on stdout", "describe_on_stderr": true}})", "on stdout\nSetlist 2\n"},
        // FF, then C3 cut short by the line feed: each becomes U+FFFD.
        {R"({"*": {"invalid_utf8": true}})", "\xEF\xBF\xBD\xEF\xBF\xBD\nSetlist 2\n"},
    };
    for (const auto& caso : casi) {
        vorne.script(caso.copione);
        const auto uscita = descrivi();
        ASSERT_TRUE(uscita) << uscita.error();
        EXPECT_TRUE(uscita->starts_with(caso.inizio)) << caso.copione << "\n" << *uscita;
    }
}

TEST_F(Figlio, TheExitStatusIsNotLookedAt) {
    vorne.script(R"({"describe_setlist": {"exit_code": 5, "fail_at": "after_done"}})");
    const auto uscita = descrivi();
    ASSERT_TRUE(uscita) << uscita.error();
    EXPECT_NE(uscita->find("Content:\n"), std::string::npos);
    EXPECT_TRUE(uscita->ends_with("Error: the operation failed\n")) << *uscita;
    ASSERT_EQ(vorne.calls().size(), 1u);
    EXPECT_EQ(vorne.calls()[0].exit_code, 5);
}

TEST_F(Figlio, AToolThatCannotStartSaysWhy) {
    test::pianta_file(dir / "non_eseguibile", "#!/bin/sh\necho hi\n");
    ::chmod((dir / "non_eseguibile").c_str(), 0644);
    const struct {
        fs::path programma;
        int codice;
    } casi[] = {
        {dir / "assente", ENOENT},
        {dir / "non_eseguibile", EACCES},
        {dir.path(), EACCES},
    };
    for (const auto& caso : casi) {
        const auto uscita = esegui_su_file(caso.programma.string(), {"describe_setlist"});
        ASSERT_FALSE(uscita) << caso.programma;
        EXPECT_EQ(uscita.error(), "The Kelv tool did not start: " + di_sistema(caso.codice));
    }
}

TEST_F(Figlio, AToolPastItsLimitIsKilledAndReaped) {
    vorne.script(R"({"describe_setlist": {"hang": "before_menu"}})");
    EXPECT_EQ(LIMITE_SU_FILE, 20s);
    // Limits well past the time the tool takes to start and stop at its hang, on a machine ten times
    // slower than an idle one.
    const struct {
        std::chrono::milliseconds limite;
        std::string secondi;
    } casi[] = {{3500ms, "3.5"}, {4000ms, "4"}};
    for (const auto& caso : casi) {
        const auto uscita = descrivi(caso.limite);
        ASSERT_FALSE(uscita);
        EXPECT_EQ(uscita.error(), "The Kelv tool did not finish within " + caso.secondi +
                                      " seconds while working on the Set List file. Nothing was sent to the "
                                      "instrument.");
        // Gone for good: a child killed but not reaped would still answer.
        const auto chiamate = vorne.calls();
        ASSERT_FALSE(chiamate.empty());
        EXPECT_EQ(::kill(chiamate.back().pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_FALSE(chiamate.back().exit_code);
    }
}

TEST_F(Figlio, ATextHoldingANulNeverBecomesAnArgument) {
    using namespace std::string_literals;
    const struct {
        std::string programma;
        std::vector<std::string> argomenti;
    } casi[] = {
        {tool, {"describe_setlist", file.string() + "\0x"s, "2"}},
        {tool, {"rename_setlist", file.string(), "2", "ab\0-x"s}},
        {tool + "\0x"s, {"describe_setlist", file.string(), "2"}},
    };
    for (const auto& caso : casi) {
        const auto uscita = esegui_su_file(caso.programma, caso.argomenti);
        ASSERT_FALSE(uscita);
        EXPECT_TRUE(uscita.error().starts_with("The Kelv tool did not start: ") &&
                    uscita.error().find("NUL") != std::string::npos)
            << uscita.error();
    }
    EXPECT_TRUE(controlla_argomenti(tool, {"describe_setlist", file.string(), "2"}));
    EXPECT_FALSE(controlla_argomenti(tool, {"describe_setlist", file.string() + "\0x"s, "2"}));
    EXPECT_TRUE(vorne.calls().empty());
}

TEST_F(Figlio, TheArchiveKeyNeverReachesTheChild) {
    ::setenv("TESSARIL_ARCHIVE_KEY", "segreto-123", 1);
    ::setenv("TESSARIL_ALTRO", "visibile", 1);
    const auto uscita = esegui_su_file("/usr/bin/env", {});
    ::unsetenv("TESSARIL_ARCHIVE_KEY");
    ::unsetenv("TESSARIL_ALTRO");
    ASSERT_TRUE(uscita) << uscita.error();
    EXPECT_NE(uscita->find("\nTESSARIL_ALTRO=visibile\n"), std::string::npos) << *uscita;
    EXPECT_NE(uscita->find("\nTESSARIL_VORNE_SIM=" + vorne.state_dir().string() + "\n"), std::string::npos);
    EXPECT_EQ(uscita->find("TESSARIL_ARCHIVE_KEY"), std::string::npos);
    EXPECT_EQ(uscita->find("segreto-123"), std::string::npos);
}

TEST_F(Figlio, NoDescriptorOfTheProgramReachesTheChild) {
    // Opened without close-on-exec on purpose: the child must not get it even so.
    test::pianta_file(dir / "segnale-aperto", "x");
    const int aperto = ::open((dir / "segnale-aperto").c_str(), O_RDONLY);
    ASSERT_GE(aperto, 3);
    const auto uscita = esegui_su_file("/bin/ls", {"-l", "/proc/self/fd/"});
    ::close(aperto);
    ASSERT_TRUE(uscita) << uscita.error();
    EXPECT_EQ(uscita->find("segnale-aperto"), std::string::npos) << *uscita;
    // 0 to 2, and the one ls opens to list the folder.
    std::size_t oltre_i_tre = 0;
    for (std::size_t at = uscita->find(" -> "); at != std::string::npos; at = uscita->find(" -> ", at + 1)) {
        const std::size_t inizio = uscita->rfind(' ', at - 1) + 1;
        oltre_i_tre += std::stoi(uscita->substr(inizio, at - inizio)) > 2;
    }
    EXPECT_EQ(oltre_i_tre, 1u) << *uscita;
}

TEST_F(Figlio, AToolThatPrintsMoreThanAPipeHoldsIsReadWhileItRuns) {
    vorne.script(R"({"*": {"describe_count": 60000}})");
    const auto uscita = descrivi();
    ASSERT_TRUE(uscita) << uscita.error();
    EXPECT_GT(uscita->size(), 100'000u);
    EXPECT_EQ(std::count(uscita->begin(), uscita->end(), '\n'), 60003);
}

TEST_F(Figlio, AChildTheSystemReapedByItselfIsLostTrackOf) {
    // With SIGCHLD ignored the system reaps children itself, so asking after one fails.
    ::signal(SIGCHLD, SIG_IGN);
    const auto uscita = descrivi();
    ::signal(SIGCHLD, SIG_DFL);
    ASSERT_FALSE(uscita);
    EXPECT_EQ(uscita.error(), "Lost track of the Kelv tool: " + di_sistema(ECHILD));
}

} // namespace
} // namespace tessaril::vorne
