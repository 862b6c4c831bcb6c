// The simulated maker's tool started on a terminal by the runner: what the child gets (terminal size,
// working folder, arguments, environment), what the runner refuses to start, and that no run leaves a
// child or a descriptor behind, however it ends.

#include "tessaril-app/processi/terminale.h"
#include "tessaril-app/processi/vettore.h"
#include "tests/support/figli.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vorne_finta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessaril::terminale {
namespace {

using test::descrittori;
using test::figli;
using test::finche;

// A guard against a hang only.
constexpr std::chrono::milliseconds ATTESA{60'000};

// A socket that another thread holds open while this lives, made without close-on-exec, as a library
// makes the connection of a download that runs beside the tool.
class PresaAltrove {
  public:
    PresaAltrove() { fd_ = aperta_.get_future().get(); }
    ~PresaAltrove() {
        basta_.set_value();
        filo_.join();
    }
    PresaAltrove(const PresaAltrove&) = delete;
    PresaAltrove& operator=(const PresaAltrove&) = delete;

    int fd() const { return fd_; }

  private:
    std::promise<int> aperta_;
    std::promise<void> basta_;
    std::thread filo_{[this, fine = basta_.get_future()] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        aperta_.set_value(fd);
        fine.wait();
        if (fd >= 0) ::close(fd);
    }};
    int fd_ = -1;
};

class Terminale : public ::testing::Test {
  protected:
    // Before the first thread starts: the stand-in's variable, and a key the tool must never see.
    Terminale() { ::setenv(vettore::CHIAVE_ARCHIVIO, "secret-key", 1); }
    ~Terminale() override { ::unsetenv(vettore::CHIAVE_ARCHIVIO); }

    // A session an earlier test closed may still be closing its terminal on a thread of its own: every
    // test starts once none is.
    void SetUp() override {
        ASSERT_TRUE(finche([] { return test::fili() == 1; }));
    }

    std::string tool() const { return test::VorneFinta::executable().string(); }

    // The stand-in's log once the call has ended.
    test::ChiamataVorne finita() {
        EXPECT_TRUE(finche([&] { return !vorne.calls().empty() && vorne.calls().back().exit_code; }));
        return vorne.calls().back();
    }

    test::VorneFinta vorne;
    test::TempDir cartella;
};

TEST_F(Terminale, TheChildRunsOnA40By200TerminalInTheGivenFolderWithoutTheArchiveKey) {
    auto s = Sessione::avvia(tool(), {"get_fw_version"}, cartella.path());
    ASSERT_TRUE(s) << s.error();
    // No port is listed: the menu is empty, and any answer is an invalid choice.
    ASSERT_TRUE(finche([&] { return s->uscita().find("Select device:") != std::string::npos; }));
    ASSERT_TRUE(s->scrivi("1\n"));
    ASSERT_TRUE(finche([&] { return s->fine().has_value(); }));
    EXPECT_EQ(s->fine(), 3u);
    EXPECT_NE(s->uscita_intera(ATTESA).find("Invalid choice"), std::string::npos);
    std::move(*s).chiudi();

    const auto c = finita();
    EXPECT_EQ(c.argv, std::vector<std::string>{"get_fw_version"});
    EXPECT_TRUE(c.tty);
    EXPECT_EQ(c.rows, 40u);
    EXPECT_EQ(c.cols, 200u);
    EXPECT_EQ(c.cwd, cartella.path().string());
    EXPECT_EQ(c.answer, "1");
    EXPECT_FALSE(c.archive_key);
    EXPECT_STREQ(std::getenv(vettore::CHIAVE_ARCHIVIO), "secret-key")
        << "the program's own environment stays";
}

TEST_F(Terminale, WhatTheChildPrintedLastIsThereOnceItEnded) {
    // More than the terminal holds at once, so the child ends only just after the reader took most of it.
    auto s = Sessione::avvia(
        "/bin/sh", {"-c", "i=0; while [ $i -lt 3000 ]; do echo line-$i; i=$((i+1)); done; echo last"},
        cartella.path());
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(finche([&] { return s->fine().has_value(); }));
    const std::string uscita = s->uscita_intera(ATTESA);
    EXPECT_TRUE(uscita.ends_with("line-2999\r\nlast\r\n"))
        << uscita.substr(uscita.size() - std::min<std::size_t>(uscita.size(), 200));
    std::move(*s).chiudi();
}

TEST_F(Terminale, ArgumentsWithBlanksStayOneArgumentEach) {
    const std::string file = (cartella / "Tessaril Librarian" / "a file; rm -rf x").string();
    auto s = Sessione::avvia(tool(), {"describe_setlist", file, "1"}, cartella.path());
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(finche([&] { return s->fine().has_value(); }));
    std::move(*s).chiudi();
    EXPECT_EQ(finita().argv, (std::vector<std::string>{"describe_setlist", file, "1"}));
}

TEST_F(Terminale, WhatCannotStartSaysWhy) {
    struct Caso {
        std::string programma;
        std::vector<std::string> argomenti;
        std::string testo;
    };
    const std::vector<Caso> casi = {
        {(cartella / "missing").string(), {}, "VORNE did not start: No such file or directory"},
        {tool(),
         {std::string("get_fw_version\0x", 16)},
         "VORNE did not start: an argument for the tool holds a NUL character: refused"},
        {tool() + std::string("\0x", 2),
         {"get_fw_version"},
         "VORNE did not start: the tool's path holds a NUL character: refused"},
    };
    const auto prima = descrittori();
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.testo);
        auto s = Sessione::avvia(caso.programma, caso.argomenti, cartella.path());
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), caso.testo);
    }
    EXPECT_TRUE(vorne.calls().empty()) << "the tool never ran";
    EXPECT_TRUE(figli().empty());
    EXPECT_EQ(descrittori(), prima);
}

TEST_F(Terminale, AFileThatIsNotAProgramSaysWhyAndLeavesNoChild) {
    const auto file = cartella / "tessaril";
    { std::ofstream(file) << "not a program"; }
    auto s = Sessione::avvia(file.string(), {}, cartella.path());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "VORNE did not start: Permission denied");
    EXPECT_TRUE(figli().empty());
}

TEST_F(Terminale, NoRunLeavesAChildOrADescriptorBehind) {
    const auto prima = descrittori();
    // Ended by itself and closed; killed while it waits, closed or only dropped; dropped while it runs.
    for (const std::string modo : {"ended", "killed", "dropped"}) {
        SCOPED_TRACE(modo);
        vorne.script(modo == "ended" ? "{}" : R"({"*": {"hang": "before_menu"}})");
        auto avviata = Sessione::avvia(tool(), {"get_program"}, cartella.path());
        ASSERT_TRUE(avviata) << avviata.error();
        std::optional<Sessione> s(std::move(*avviata));
        const int pid = s->pid();
        if (modo == "ended") {
            ASSERT_TRUE(finche([&] { return s->uscita().find("Select device:") != std::string::npos; }));
            ASSERT_TRUE(s->scrivi("9\n"));
            ASSERT_TRUE(finche([&] { return s->fine().has_value(); }));
        } else {
            ASSERT_TRUE(finche([&] { return !vorne.calls().empty() && vorne.calls().back().hang; }));
        }
        if (modo == "dropped")
            s.reset();
        else
            std::move(*s).chiudi();
        EXPECT_TRUE(finche([&] { return !test::esiste(pid); })) << "reaped";
        EXPECT_TRUE(finche([&] { return figli().empty(); }));
        EXPECT_TRUE(finche([&] { return descrittori() == prima; })) << "every descriptor closed";
    }
}

TEST_F(Terminale, NoDescriptorOfTheProgramReachesTheChild) {
    const PresaAltrove presa;
    ASSERT_GT(presa.fd(), 2);
    const std::string fine = "listing-done";
    auto s = Sessione::avvia("/bin/sh", {"-c", "ls -l /proc/self/fd/; echo " + fine}, cartella.path());
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(finche([&] { return s->uscita().find(fine + "\r\n") != std::string::npos; }));
    const std::string elenco = s->uscita();
    std::move(*s).chiudi();

    // Each line "... <n> -> <what>": beyond the terminal (0 to 2) only the folder ls lists.
    std::size_t visti = 0;
    for (std::size_t at = elenco.find(" -> "); at != std::string::npos; at = elenco.find(" -> ", at + 1)) {
        const std::size_t inizio = elenco.rfind(' ', at - 1) + 1;
        const int fd = std::stoi(elenco.substr(inizio, at - inizio));
        const std::string cosa = elenco.substr(at + 4, elenco.find('\r', at) - at - 4);
        ++visti;
        if (fd <= 2)
            EXPECT_TRUE(cosa.starts_with("/dev/pts/")) << elenco;
        else
            EXPECT_TRUE(cosa.starts_with("/proc/") && cosa.ends_with("/fd")) << elenco;
    }
    EXPECT_EQ(visti, 4u) << elenco;
    EXPECT_EQ(elenco.find("socket:"), std::string::npos) << elenco;
}

TEST_F(Terminale, TheTerminalIsTheChildsControllingTerminal) {
    // Opening /dev/tty only works for a process that has one.
    auto s = Sessione::avvia("/bin/sh", {"-c", ": </dev/tty && echo has-a-terminal"}, cartella.path());
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(finche([&] { return s->fine().has_value(); }));
    EXPECT_EQ(s->fine(), 0u) << s->uscita();
    std::move(*s).chiudi();
}

TEST_F(Terminale, TheExitCodeIsKeptOnceKnown) {
    vorne.script(R"({"*": {"exit_code": 5, "fail_at": "before_menu"}})");
    auto s = Sessione::avvia(tool(), {"get_program"}, cartella.path());
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(finche([&] { return s->fine().has_value(); }));
    EXPECT_EQ(s->fine(), 5u);
    EXPECT_EQ(s->fine(), 5u) << "asked again after the child was reaped";
    std::move(*s).chiudi();
}

} // namespace
} // namespace tessaril::terminale
