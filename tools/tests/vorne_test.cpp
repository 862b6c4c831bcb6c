// The simulated maker's tool, driven as the program drives the real one: on a pseudo-terminal of 40 × 200
// for the verbs with a port menu, as a plain child with pipes for the Set List file verbs, against the
// simulated instrument.

#include "tests/support/file_di_testo.h"
#include "tests/support/simulatore.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vorne_finta.h"
#include "tools/vorne/liste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Checks a simulated command-line tool from the outside: each test starts it as a child process,
// then compares what it printed, how it ended, and what the simulated instrument and the call log
// hold afterwards. Two runners do the starting. sul_terminale gives the child a pseudo-terminal
// and consults the call log while it reads, to learn when to answer the menu and when the child
// has stopped for good; con_tubi gives it pipes and reads both to their end. The fixture's
// instrument, tool state and folder last for one whole test, so what one case sets stays in force
// for the next case until something replaces it.
extern char** environ;

namespace tessaril::test {
namespace {

namespace fs = std::filesystem;
namespace vf = tessaril::vorne_finta;

// Failure guard only: every run ends by itself or is killed once its log says it waits.
constexpr auto GUARDIA = std::chrono::seconds(60);

// What one terminal run left behind. Standard output and errors are mixed in `uscita`, since both
// go to the same terminal, and lines end in "\r\n" because the terminal turns each newline into
// that pair.
struct Corsa {
    std::string uscita;
    // Its exit code; none when a signal ended it.
    std::optional<int> codice;
    // Zero unless a signal ended the tool: SIGKILL when the runner killed a waiting one, SIGHUP
    // when closing the terminal did it.
    int segnale = 0;
    // Kept after the process is gone, so that a test can match the run to its entry in the call
    // log.
    int pid = 0;
};

// The result points into the strings of `argomenti`, so that vector must outlive it and stay
// unchanged until the program has been started. The reference is not const because exec takes
// writable `char*`.
std::vector<char*> vettore(std::vector<std::string>& argomenti) {
    std::vector<char*> argv;
    for (auto& a : argomenti)
        argv.push_back(a.data());
    // exec and spawn find the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    return argv;
}

// Adds what the terminal has to `uscita`, waiting up to `ms` for it; false once the tool has ended (EIO:
// every copy of the terminal's other side is closed) or, with `ms` 0, when nothing is waiting.
bool leggi_terminale(int master, std::string& uscita, int ms) {
    // A hangup is reported by poll even though only POLLIN is requested, so the end of the tool
    // wakes the wait at once and the read below then fails.
    pollfd p{master, POLLIN, 0};
    // Silence means two things. With `ms` 20 a quiet terminal gives true, still running; with `ms`
    // 0 it gives false, which ends a loop that is draining the last output.
    if (::poll(&p, 1, ms) <= 0) return ms > 0;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) uscita.append(buffer, static_cast<std::size_t>(n));
    // An interrupted read counts as still open, so the caller simply tries again.
    return n > 0 || errno == EINTR;
}

// Runs the tool on a new 40 × 200 terminal in `cwd`, writes `risposta` once it asks, and reads
// until it ends; or, when its log says it waits for its end, kills it (or with `chiudendo`, only closes
// the terminal, as a program that drops it does).
Corsa sul_terminale(const VorneFinta& vorne, std::vector<std::string> argomenti, const fs::path& cwd,
                    const std::string& risposta = "1\n", bool chiudendo = false) {
    // O_NOCTTY keeps the test runner from taking this terminal as its own. O_CLOEXEC drops the
    // child's copy of the master at exec; if the tool held one itself, closing ours would not hang
    // up its terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
    // ptsname returns a pointer to storage that a later call may overwrite, so the name is copied
    // at once.
    const std::string slave_nome = ::ptsname(master);
    // Opened before the fork so that the size is set before the tool can ask for it. The parent
    // closes its own copy right after forking, or the master would never report that the tool has
    // ended.
    const int slave = ::open(slave_nome.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Rows come first, then columns; the last two are sizes in pixels, unused here.
    winsize misura{40, 200, 0, 0};
    ::ioctl(slave, TIOCSWINSZ, &misura);
    // The program's path becomes argv[0]. The vector was passed by value, so the caller's list
    // stays without it.
    argomenti.insert(argomenti.begin(), VorneFinta::executable().string());
    // Built before the fork, so that the child makes only system calls until exec and allocates no
    // memory, which could block if another thread held the allocator's lock.
    auto argv = vettore(argomenti);
    const pid_t pid = ::fork();
    // setsid must come before TIOCSCTTY, which only a session leader without a terminal may use to
    // gain one. Being that leader is also what brings the tool SIGHUP when the master closes.
    if (pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        // The copies made by dup2 do not inherit close-on-exec, so these three survive exec while
        // the original slave descriptor goes.
        for (int fd : {0, 1, 2})
            ::dup2(slave, fd);
        // 126 marks a folder that could not be entered and 127 a program that could not be run.
        // _exit skips the exit handlers and buffered output the child copied from the test
        // process.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    ::close(slave);

    Corsa corsa;
    corsa.pid = pid;
    // The log goes on saying `asked` after the answer, so without this flag each later pass would
    // write it again.
    bool risposto = false;
    const auto limite = std::chrono::steady_clock::now() + GUARDIA;
    for (;;) {
        // Checked on each pass, so a tool that prints without end is stopped as well as a silent
        // one. It is killed and reaped before the throw, leaving no process behind.
        if (std::chrono::steady_clock::now() > limite) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(master);
            throw std::runtime_error("the tool neither ended nor waited: " + corsa.uscita);
        }
        // The 20 ms wait sets the pace of the loop: while the tool is silent, the log is read
        // again about fifty times a second.
        if (!leggi_terminale(master, corsa.uscita, 20)) break;
        const auto chiamate = vorne.calls();
        // The last entry may still belong to an earlier run of the same test until this process
        // has logged its own, hence the check on the pid.
        const bool questa = !chiamate.empty() && chiamate.back().pid == pid;
        // Answered once the tool asks, not at the first sight of its menu: the echo is then the terminal's.
        if (!risposto && questa && chiamate.back().asked) {
            risposto = true;
            // An empty `risposta` sends nothing at all, which differs from "\n", an answer with no
            // text.
            if (!risposta.empty() && ::write(master, risposta.data(), risposta.size()) < 0)
                throw std::runtime_error("cannot answer");
        }
        if (questa && chiamate.back().hang) {
            // It waits: still alive, and it stays so until killed. What it printed before is there already.
            while (leggi_terminale(master, corsa.uscita, 0)) {
            }
            // With WNOHANG, 0 means the child exists and has not ended; a tool that had exited
            // would give its pid here and fail the check.
            EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
            // With `chiudendo` the tool is left alive on purpose, and the close below is what must
            // end it.
            if (!chiudendo) ::kill(pid, SIGKILL);
            break;
        }
    }
    // Closed first: a tool left waiting ends only when its terminal goes.
    ::close(master);
    int stato = 0;
    ::waitpid(pid, &stato, 0);
    // One of these two lines applies: after a normal exit `segnale` stays 0, and after a signal
    // `codice` stays empty, which is how tests tell a run that waited from one that ended.
    if (WIFEXITED(stato)) corsa.codice = WEXITSTATUS(stato);
    if (WIFSIGNALED(stato)) corsa.segnale = WTERMSIG(stato);
    return corsa;
}

// What a run without a terminal left: output and errors apart, with the tool's own line ends,
// since no terminal rewrites them. `codice` stays empty when a signal ended the child.
struct CorsaSemplice {
    std::string out;
    std::string err;
    std::optional<int> codice;
};

// Runs the tool as a plain child, its output and errors on pipes.
CorsaSemplice con_tubi(std::vector<std::string> argomenti,
                       const fs::path& programma = VorneFinta::executable()) {
    argomenti.insert(argomenti.begin(), programma.string());
    auto argv = vettore(argomenti);
    int out[2], err[2];
    // Close-on-exec on all four ends leaves the child only the copies made below as 1 and 2.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t azioni;
    posix_spawn_file_actions_init(&azioni);
    // As under a test runner or a desktop session alike: no terminal on any side.
    posix_spawn_file_actions_addopen(&azioni, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&azioni, out[1], 1);
    posix_spawn_file_actions_adddup2(&azioni, err[1], 2);
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno, and takes argv[0] as a
    // path without searching PATH.
    const int esito = ::posix_spawn(&pid, argv[0], &azioni, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&azioni);
    ::close(out[1]);
    ::close(err[1]);
    if (esito != 0) throw std::runtime_error("the tool did not start");
    CorsaSemplice corsa;
    // Both pipes are watched together. Reading one to its end first could block for ever, with the
    // child stuck on the other once that pipe is full.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* verso[2] = {&corsa.out, &corsa.err};
    int aperti = 2;
    while (aperti > 0) {
        // The guard starts afresh at each wait, so here it limits a silence of 60 seconds and not
        // the length of the whole run.
        if (::poll(fds, 2, static_cast<int>(std::chrono::milliseconds(GUARDIA).count())) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[4096];
            // When the child closes its end, any bytes still in the pipe are read first; only then
            // does read give 0 and the descriptor count as finished.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                verso[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe no longer wakes the loop
                // while the other is still open.
                fds[i].fd = -1;
                --aperti;
            }
        }
    }
    int stato = 0;
    ::waitpid(pid, &stato, 0);
    if (WIFEXITED(stato)) corsa.codice = WEXITSTATUS(stato);
    return corsa;
}

bool contiene(const std::string& testo, const std::string& parte) {
    return testo.find(parte) != std::string::npos;
}

// Turns the characters into unsigned bytes, so that a file can be compared directly with the byte
// vectors the Set List helpers use.
std::vector<std::uint8_t> leggi(const fs::path& file) {
    const std::string testo = leggi_file(file);
    return std::vector<std::uint8_t>(testo.begin(), testo.end());
}

// googletest builds a new fixture for each test, so tests do not see each other's instrument,
// scripts or files. Inside one test they are shared by all its runs, and cases that change them
// must put them back or rely on their order.
class Vorne : public ::testing::Test {
  protected:
    Simulatore strumento;
    VorneFinta vorne;
    TempDir casa;

    // Runs in the test's own folder and, unless told otherwise, picks the first line of the menu.
    Corsa pty(std::vector<std::string> argomenti, const std::string& risposta = "1\n") {
        return sul_terminale(vorne, std::move(argomenti), casa.path(), risposta);
    }

    // A unit restarting after a flash is back when the simulator says so: the guard only ends a wait
    // for one that never comes.
    void aspetta_modo_normale() {
        const auto fine = std::chrono::steady_clock::now() + GUARDIA;
        while (strumento.command("mode") != "normal" && std::chrono::steady_clock::now() < fine)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The loop may have ended on the time limit, so the mode is asked once more and a unit
        // that never came back fails the test here.
        EXPECT_EQ(strumento.command("mode"), "normal");
    }
};

// ---- The port menu and the call log

TEST_F(Vorne, ItListsThePortsOfTheSimulatedInstrumentAndReadsOneAnswer) {
    const Corsa corsa = pty({"get_program"});
    EXPECT_TRUE(contiene(corsa.uscita, "Select device:\r\n1 - " + strumento.port() + " Tessaril (" +
                                           strumento.serial() + ")\r\n"))
        << corsa.uscita;
    // The terminal echoes the answer.
    EXPECT_TRUE(contiene(corsa.uscita, "1\r\nOpening " + strumento.port() + "...\r\n")) << corsa.uscita;
    EXPECT_EQ(corsa.codice, 0);

    const auto chiamate = vorne.calls();
    ASSERT_EQ(chiamate.size(), 1u);
    const ChiamataVorne& c = chiamate[0];
    EXPECT_EQ(c.pid, corsa.pid);
    EXPECT_EQ(c.argv, std::vector<std::string>{"get_program"});
    // The tool is started in the test's folder, and the log must show that same folder.
    EXPECT_EQ(fs::path(c.cwd), casa.path());
    EXPECT_TRUE(c.tty);
    EXPECT_EQ(c.rows, 40u);
    EXPECT_EQ(c.cols, 200u);
    EXPECT_EQ(c.answer, "1");
    EXPECT_EQ(c.hang, std::nullopt);
    EXPECT_EQ(c.exit_code, 0);
}

TEST_F(Vorne, APlainChildHasNoTerminal) {
    const fs::path file = casa / "liste.bin";
    // The content does not matter: neither the output nor the exit code is checked, only what the
    // log says of the call.
    pianta_file(file, std::string(vf::DIMENSIONE, '\0'));
    con_tubi({"describe_setlist", file.string(), "1"});
    const auto chiamate = vorne.calls();
    ASSERT_EQ(chiamate.size(), 1u);
    EXPECT_FALSE(chiamate[0].tty);
    EXPECT_EQ(chiamate[0].rows, std::nullopt);
    EXPECT_FALSE(chiamate[0].answered);
    EXPECT_EQ(chiamate[0].argv, (std::vector<std::string>{"describe_setlist", file.string(), "1"}));
}

TEST_F(Vorne, ChoicesThatNameNoPortAreRefused) {
    struct Caso {
        std::string risposta;
        // The answer as the log keeps it, without its newline. An empty line is logged as "",
        // which is not the same as no answer.
        std::optional<std::string> letta;
    };
    // With one port listed, 2 lies just past the end of the menu and 0 just before its start, so
    // both bounds are tried.
    for (const Caso& caso : std::vector<Caso>{{"2\n", "2"}, {"0\n", "0"}, {"x\n", "x"}, {"\n", ""}}) {
        const Corsa corsa = pty({"get_program"}, caso.risposta);
        EXPECT_TRUE(contiene(corsa.uscita, "Invalid choice")) << caso.risposta;
        EXPECT_FALSE(contiene(corsa.uscita, "Opening")) << caso.risposta;
        EXPECT_EQ(corsa.codice, 3) << caso.risposta;
        EXPECT_EQ(vorne.calls().back().answer, caso.letta) << caso.risposta;
    }
}

TEST_F(Vorne, TwoInstrumentsOnOnePortsFileGiveTwoTessarilLines) {
    // Sharing the ports file puts both units in one menu. Answering 2 must open this one, which
    // shows that the number selects the line.
    Simulatore altro(OpzioniSimulatore{.seed = 2, .ports_file = strumento.ports_file()});
    const Corsa corsa = pty({"get_fw_version"}, "2\n");
    EXPECT_TRUE(contiene(corsa.uscita, "1 - " + strumento.port() + " Tessaril")) << corsa.uscita;
    EXPECT_TRUE(contiene(corsa.uscita, "2 - " + altro.port() + " Tessaril")) << corsa.uscita;
    EXPECT_TRUE(contiene(corsa.uscita, "Opening " + altro.port())) << corsa.uscita;
    EXPECT_EQ(corsa.codice, 0);
}

TEST_F(Vorne, NoInstrumentGivesAPromptWithNoPorts) {
    strumento.unplug();
    const Corsa corsa = pty({"get_program"});
    // The echoed answer follows the heading directly, which proves that no port line was printed
    // between them.
    EXPECT_TRUE(contiene(corsa.uscita, "Select device:\r\n1\r\nInvalid choice")) << corsa.uscita;
    EXPECT_EQ(corsa.codice, 3);
}

// ---- The verbs on the terminal

TEST_F(Vorne, TheProgramVerbsAgreeWithTheInstrument) {
    struct Caso {
        std::vector<std::string> argomenti;
        std::string detto;
        int codice;
        std::uint16_t programma_dopo;
    };
    // The order matters, as all rows act on one unit: the third reads back the 42 that the second
    // set. 499 is the highest program taken; 500 is refused and must leave 499 in place.
    const std::vector<Caso> casi = {
        {{"get_program"}, "Current program: 0\r\nDone.", 0, 0},
        {{"change_program", "42"}, "Done.", 0, 42},
        {{"get_program"}, "Current program: 42\r\nDone.", 0, 42},
        {{"change_program", "499"}, "Done.", 0, 499},
        {{"change_program", "500"}, "Error: program out of range", 1, 499},
        {{"get_fw_version"}, "FW version: 1.2.0\r\nDone.", 0, 499},
    };
    for (const Caso& caso : casi) {
        const Corsa corsa = pty(caso.argomenti);
        EXPECT_TRUE(contiene(corsa.uscita, caso.detto)) << caso.argomenti[0] << ": " << corsa.uscita;
        EXPECT_EQ(corsa.codice, caso.codice) << caso.argomenti[0];
        EXPECT_EQ(strumento.current_program(), caso.programma_dopo) << caso.argomenti[0];
    }
    EXPECT_EQ(strumento.firmware_version(), "1.2.0");
}

TEST_F(Vorne, DownloadWritesTheInstrumentsSetListFile) {
    auto liste = vf::file_nuovo();
    // Changes byte 48, so that the download is compared with content chosen by this test.
    liste[16 * 3] = 'A';
    vorne.set_setlists(liste);
    struct Caso {
        std::string copione;
        std::size_t lunghezza;
    };
    for (const Caso& caso :
         std::vector<Caso>{{"{}", 2000},
                           {R"({"*": {"download_bytes": 1999}})", 1999},
                           {R"({"download_all_setlists": {"download_bytes": 2048}})", 2048}}) {
        vorne.script(caso.copione);
        // The spaces check that the path arrives as one argument. Each case writes to the same
        // file, so the 1999 bytes after the first 2000 also show that the old content is dropped
        // and not just overwritten.
        const fs::path file = casa / "una cartella con spazi" / "scaricato.setlists";
        fs::create_directories(file.parent_path());
        const Corsa corsa = pty({"download_all_setlists", file.string()});
        EXPECT_TRUE(contiene(corsa.uscita, "Done.")) << corsa.uscita;
        const auto scritto = leggi(file);
        // Must stop the test on a mismatch, because the comparison below reads that many bytes
        // from `scritto`.
        ASSERT_EQ(scritto.size(), caso.lunghezza) << caso.copione;
        // For 1999 bytes the whole short file is compared; for 2048 only the first 2000 are, as
        // the 48 beyond them have no counterpart.
        const std::size_t comune = std::min(caso.lunghezza, liste.size());
        EXPECT_TRUE(std::equal(scritto.begin(), scritto.begin() + static_cast<std::ptrdiff_t>(comune),
                               liste.begin()));
    }
}

TEST_F(Vorne, UploadTakesOnlyAWholeSetListFile) {
    auto liste = vf::file_nuovo();
    vf::metti_voce(liste, 2, 5, 123);
    const fs::path buono = casa / "buono.setlists";
    pianta_file(buono, std::string(liste.begin(), liste.end()));
    const fs::path corto = casa / "corto.setlists";
    // One byte short of a whole file, 1999 instead of 2000.
    pianta_file(corto, std::string(liste.begin(), liste.end() - 1));
    const fs::path estraneo = casa / "estraneo.setlists";
    // The right length with the wrong content, so a check on size alone would let it through.
    pianta_file(estraneo, std::string(2000, 'x'));

    // The refused files come before the good one, because `uploaded()` can be expected empty only
    // until an upload succeeds.
    for (const fs::path& rifiutato : {corto, estraneo, casa / "assente"}) {
        const Corsa corsa = pty({"upload_all_setlists", rifiutato.string()});
        EXPECT_TRUE(contiene(corsa.uscita, "Error: bad Set List file")) << corsa.uscita;
        EXPECT_EQ(corsa.codice, 1);
        EXPECT_EQ(vorne.uploaded(), std::nullopt);
    }
    const Corsa corsa = pty({"upload_all_setlists", buono.string()});
    EXPECT_TRUE(contiene(corsa.uscita, "Done.")) << corsa.uscita;
    EXPECT_EQ(vorne.uploaded(), liste);
    EXPECT_EQ(vorne.setlists(), liste);
}

TEST_F(Vorne, APortHeldByAnotherProcessIsBusy) {
    const std::string porta = strumento.port();
    // flock locks belong to the open file, not to the process, so the tool's own opening of the
    // port conflicts with this one. Closing the descriptor releases the lock.
    const int fd = ::open(porta.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const Corsa occupata = pty({"change_program", "9"});
    EXPECT_TRUE(contiene(occupata.uscita, "Error: " + porta + " is busy")) << occupata.uscita;
    EXPECT_FALSE(contiene(occupata.uscita, "Opening")) << occupata.uscita;
    EXPECT_EQ(occupata.codice, 1);
    EXPECT_EQ(strumento.current_program(), 0);

    ::close(fd);
    // The same command now succeeds, so the lock alone was what stopped it before.
    const Corsa libera = pty({"change_program", "9"});
    EXPECT_TRUE(contiene(libera.uscita, "Done.")) << libera.uscita;
    EXPECT_EQ(strumento.current_program(), 9);
}

// ---- Update mode and the flash

TEST_F(Vorne, AFlashTakesAPortInUpdateModeAndBringsTheUnitBackWithNewFirmware) {
    const fs::path immagine = casa / "tessaril-1.2.1.bin";
    pianta_file(immagine, "an image");

    const Corsa normale = pty({"upgrade_fw", immagine.string()});
    EXPECT_TRUE(contiene(normale.uscita, "Error: the device is not in update mode")) << normale.uscita;
    // Each progress step ends in "%]", so its absence shows that no writing began.
    EXPECT_FALSE(contiene(normale.uscita, "%]")) << normale.uscita;
    EXPECT_EQ(normale.codice, 1);

    strumento.update_mode();
    // Read while the unit is in update mode, since the restart after the flash may give it another
    // port.
    const std::string bootloader = strumento.port();
    const Corsa corsa = pty({"upgrade_fw", immagine.string()});
    EXPECT_TRUE(contiene(corsa.uscita, "Tessaril Bootloader")) << corsa.uscita;
    EXPECT_TRUE(contiene(corsa.uscita, "Opening " + bootloader)) << corsa.uscita;
    // The leading "\r" shows that each step is redrawn over the one before it on the same line.
    for (const char* passo : {"[  0%]", "[ 25%]", "[ 50%]", "[ 75%]", "[100%]"})
        EXPECT_TRUE(contiene(corsa.uscita, std::string("\rWriting ") + passo)) << passo;
    EXPECT_TRUE(contiene(corsa.uscita, "Done.")) << corsa.uscita;
    EXPECT_EQ(corsa.codice, 0);
    // Back in normal mode; its terminal may well have the number the update-mode one had.
    aspetta_modo_normale();
    EXPECT_EQ(strumento.firmware_version(), "1.2.1");
    EXPECT_EQ(vorne.flashed(), leggi(immagine));
}

TEST_F(Vorne, AFlashCanLeaveTheUnitOffTheBusUntilTheTestBringsItBack) {
    const fs::path immagine = casa / "immagine.bin";
    pianta_file(immagine, "image");
    vorne.script(R"({"upgrade_fw": {"flash_unplugs": true, "next_fw_version": "2.0.0"}})");
    strumento.update_mode();
    const Corsa corsa = pty({"upgrade_fw", immagine.string()});
    EXPECT_TRUE(contiene(corsa.uscita, "Done.")) << corsa.uscita;
    // Unlike a plain restart, the unit does not return by itself: it stays away until the call to
    // normal_mode below.
    EXPECT_EQ(strumento.command("mode"), "unplugged");
    strumento.normal_mode();
    EXPECT_TRUE(contiene(pty({"get_fw_version"}).uscita, "FW version: 2.0.0"));
}

TEST_F(Vorne, AfterAFlashTheUnitRestartsOrAnotherComesBack) {
    const fs::path immagine = casa / "immagine.bin";
    pianta_file(immagine, "image");
    const std::string altra = "0123456789ABCDEF01234567";
    struct Caso {
        std::string copione;
        std::string serie;
        // How many restarts this case adds, not the total.
        int riavvii;
    };
    // The restart is counted by the simulator, so the test sees it however quickly the unit came back.
    // Unless a script says otherwise the unit restarts as a real one does: off the bus, then back.
    const std::vector<Caso> casi = {
        {"{}", strumento.serial(), 1},
        {R"({"upgrade_fw": {"absent_ms": 300}})", strumento.serial(), 1},
        {R"({"upgrade_fw": {"absent_ms": 300, "returns_as": ")" + altra + R"("}})", altra, 1},
        {R"({"upgrade_fw": {"absent_ms": 0}})", strumento.serial(), 0},
    };
    for (const Caso& caso : casi) {
        vorne.script(caso.copione);
        strumento.update_mode();
        // The counter runs on from case to case, so it is read before the flash and only the
        // difference is checked.
        const std::string riavvii = strumento.command("reboots");
        const Corsa corsa = pty({"upgrade_fw", immagine.string()});
        EXPECT_TRUE(contiene(corsa.uscita, "Done.")) << corsa.uscita;
        EXPECT_EQ(strumento.command("reboots"), std::to_string(std::stoi(riavvii) + caso.riavvii))
            << "off the bus while it restarts: " << caso.copione;
        // Without a restart there is nothing to wait for, so the unit must be in normal mode as
        // soon as the tool ends.
        if (caso.riavvii == 0) {
            EXPECT_EQ(strumento.command("mode"), "normal") << caso.copione;
        }
        aspetta_modo_normale();
        EXPECT_EQ(strumento.command("serial"), caso.serie) << caso.copione;
        EXPECT_TRUE(contiene(leggi_file(strumento.ports_file()), caso.serie));
        // Puts the first serial back, or the case after the one that returns as another unit would
        // start with the wrong one.
        strumento.command("serial " + strumento.serial());
    }
    // A serial is 24 hexadecimal digits.
    EXPECT_THROW(strumento.command("serial 12"), std::runtime_error);
}

TEST_F(Vorne, AFlashCanFailWhereItsProgressStops) {
    const fs::path immagine = casa / "immagine.bin";
    pianta_file(immagine, "image");
    vorne.script(
        R"({"upgrade_fw": {"percent_steps": [10, 37, 80], "stop_at_percent": 37, "exit_code": 5, "fail_at": "progress"}})");
    strumento.update_mode();
    const Corsa corsa = pty({"upgrade_fw", immagine.string()});
    // The steps are 10, 37 and 80 with the stop at 37, so the error must follow that step on a new
    // line and 80 must never appear.
    EXPECT_TRUE(contiene(corsa.uscita, "[ 37%]\r\nError: the operation failed")) << corsa.uscita;
    EXPECT_FALSE(contiene(corsa.uscita, "[ 80%]")) << corsa.uscita;
    EXPECT_EQ(corsa.codice, 5);
    EXPECT_EQ(strumento.command("mode"), "update");
}

TEST_F(Vorne, AFlashOfAMissingImageStopsBeforeTheMenu) {
    strumento.update_mode();
    const Corsa corsa = pty({"upgrade_fw", (casa / "assente.bin").string()});
    EXPECT_TRUE(contiene(corsa.uscita, "Error: cannot read")) << corsa.uscita;
    // The image is checked before any port is listed, so a wrong path never touches the
    // instrument, which stays in update mode.
    EXPECT_FALSE(contiene(corsa.uscita, "Select device:")) << corsa.uscita;
    EXPECT_EQ(corsa.codice, 1);
    EXPECT_EQ(strumento.command("mode"), "update");
}

TEST_F(Vorne, AnInstrumentThatCannotAnswerLeavesTheToolWaitingAfterOpening) {
    struct Caso {
        std::string nome;
        // Stored as a function because each state must be set just before its own case, not when
        // the table is built.
        std::function<void()> prepara;
    };
    const std::vector<Caso> casi = {
        {"update mode", [&] { strumento.update_mode(); }},
        {"firmware 1.1.4", [&] { strumento.set_firmware_version("1.1.4"); }},
        {"scripted old firmware", [&] { vorne.script(R"({"*": {"old_firmware": true}})"); }},
    };
    for (const Caso& caso : casi) {
        caso.prepara();
        for (const std::string verbo : {"get_program", "get_fw_version"}) {
            const Corsa corsa = pty({verbo});
            EXPECT_TRUE(contiene(corsa.uscita, "Opening")) << caso.nome << ": " << corsa.uscita;
            EXPECT_FALSE(contiene(corsa.uscita, "Done.")) << caso.nome << ": " << corsa.uscita;
            // "silent" is logged when the instrument gives no reply, as distinct from the points a
            // script names in `hang`. The runner kills the tool once it sees this entry.
            EXPECT_EQ(vorne.calls().back().hang, "silent") << caso.nome;
        }
        // All three states are undone whichever one the case used, so each case starts from a unit
        // that answers.
        strumento.normal_mode();
        strumento.set_firmware_version("1.2.0");
        vorne.script("{}");
    }
    // 1.1.5 is the oldest that answers.
    strumento.set_firmware_version("1.1.5");
    // Together with 1.1.4 in the table, this fixes both sides of the limit.
    EXPECT_TRUE(contiene(pty({"get_fw_version"}).uscita, "FW version: 1.1.5"));
}

// ---- Faults

TEST_F(Vorne, ScriptedFaultsShowWhereTheyStrike) {
    // `detti` must all appear in the output and `taciuti` must not, in no set order. A case that
    // waits has a value in `attende` and no `codice`, because the runner kills it.
    struct Caso {
        std::string copione;
        std::vector<std::string> argomenti;
        std::vector<std::string> detti;
        std::vector<std::string> taciuti;
        std::optional<std::string> attende;
        std::optional<int> codice;
    };
    const std::vector<Caso> casi = {
        {R"({"*": {"hang": "before_menu"}})", {"get_program"}, {}, {"Select device:"}, "before_menu", {}},
        {R"({"get_program": {"hang": "after_opening"}})",
         {"get_program"},
         {"Opening"},
         {"Current program"},
         "after_opening",
         {}},
        {R"({"*": {"hang": "after_done"}})", {"change_program", "3"}, {"Done."}, {}, "after_done", {}},
        {R"({"*": {"exit_code": 4, "fail_at": "before_menu"}})",
         {"get_program"},
         {"Error:"},
         {"Select device:"},
         {},
         4},
        {R"({"*": {"exit_code": 5}})",
         {"get_program"},
         {"Opening", "Error:"},
         {"Done.", "Current program"},
         {},
         5},
        {R"({"*": {"exit_code": 6, "fail_at": "after_done"}})",
         {"get_program"},
         {"Done.", "Error:"},
         {},
         {},
         6},
        {R"({"*": {"done_before_menu": true, "exit_code": 1, "fail_at": "before_menu"}})",
         {"get_program"},
         {"Done."},
         {"Select device:"},
         {},
         1},
        {R"({"*": {"banner": "VORNE 3.1 (c) Kelv", "invalid_utf8": true}})",
         {"get_program"},
         {"VORNE 3.1 (c) Kelv\xFF\xC3\r\nSelect device:", "Done."},
         {},
         {},
         0},
        {R"({"*": {"menu_colour": true, "menu_extra": ["2 - /dev/ttyS0 Bluetooth"]}})",
         {"get_program"},
         {"\x1b[1;32m1\x1b[0m - ", "2 - /dev/ttyS0 Bluetooth\r\n", "Done."},
         {},
         {},
         0},
        {R"({"*": {"split_menu_ms": 1}})", {"get_program"}, {"1 - ", "Done."}, {}, {}, 0},
        {R"({"*": {"busy": true}})", {"get_program"}, {"is busy"}, {"Opening"}, {}, 1},
        {R"({"*": {"percent_steps": [0, 10, 10, 55, 100], "stop_at_percent": 55}})",
         {"upgrade_fw", "IMG"},
         {"[ 10%]", "[ 55%]"},
         {"[100%]", "Done."},
         "progress",
         {}},
        {R"({"*": {"fail_after_100": 9}})",
         {"upgrade_fw", "IMG"},
         {"[100%]", "Error: verification failed"},
         {"Done."},
         {},
         9},
    };
    const fs::path immagine = casa / "immagine.bin";
    pianta_file(immagine, "image");
    for (const Caso& caso : casi) {
        vorne.script(caso.copione);
        // A copy, because the table is const and the flash cases need the path of an image in this
        // test's folder.
        auto argomenti = caso.argomenti;
        if (argomenti[0] == "upgrade_fw") {
            argomenti[1] = immagine.string();
            // A flash is refused in normal mode, before any of the faults under test could show.
            strumento.update_mode();
        }
        const Corsa corsa = pty(argomenti);
        for (const auto& detto : caso.detti)
            EXPECT_TRUE(contiene(corsa.uscita, detto))
                << caso.copione << " lacks " << detto << ": " << corsa.uscita;
        for (const auto& taciuto : caso.taciuti)
            EXPECT_FALSE(contiene(corsa.uscita, taciuto))
                << caso.copione << " has " << taciuto << ": " << corsa.uscita;
        EXPECT_EQ(vorne.calls().back().hang, caso.attende) << caso.copione;
        EXPECT_EQ(corsa.codice, caso.codice) << caso.copione;
        // The log must agree with the process: the same code for a run that ended, none for one
        // that was killed while waiting.
        EXPECT_EQ(vorne.calls().back().exit_code, caso.codice) << caso.copione;
        // A flash that did not finish leaves the unit in update mode, its version unchanged.
        EXPECT_EQ(strumento.firmware_version(), "1.2.0") << caso.copione;
        // Takes the unit out of the update mode that the flash cases leave it in.
        strumento.normal_mode();
    }
}

TEST_F(Vorne, AWaitingToolEndsWhenItsTerminalCloses) {
    for (const std::string punto : {"before_menu", "after_opening", "after_done"}) {
        vorne.script(R"({"*": {"hang": ")" + punto + R"("}})");
        const Corsa corsa = sul_terminale(vorne, {"get_program"}, casa.path(), "1\n", true);
        // The tool is not killed here: closing the master makes the kernel send SIGHUP to the
        // leader of the terminal's session, and that must be what ends it.
        EXPECT_EQ(corsa.segnale, SIGHUP) << punto;
        EXPECT_EQ(vorne.calls().back().hang, punto);
    }
}

TEST_F(Vorne, ABrokenScriptIsTheSimulationsFaultNotTheTools) {
    // A misspelt key, an unknown value and text that is not JSON.
    for (const std::string copione :
         {R"({"*": {"hnag": "before_menu"}})", R"({"*": {"hang": "later"}})", "[1"}) {
        vorne.script(copione);
        const CorsaSemplice corsa = con_tubi({"get_program"});
        // 70 is a code no other case here expects, so a mistake in a script cannot pass for an
        // error of the tool.
        EXPECT_EQ(corsa.codice, 70) << copione;
        EXPECT_TRUE(contiene(corsa.err, "script.json")) << corsa.err;
    }
}

TEST_F(Vorne, ArgumentsOutsideTheVerbsShapesAreUsageErrors) {
    // Never created: the shape of the arguments must be judged before the file is opened, so these
    // end in 2 and not in a file error.
    const fs::path file = casa / "liste.bin";
    // 0 and 10 lie just outside the list numbers 1 to 9.
    const std::vector<std::vector<std::string>> casi = {
        {},
        {"frobnicate"},
        {"get_program", "1"},
        {"change_program"},
        {"change_program", "sette"},
        {"describe_setlist", file.string(), "0"},
        {"describe_setlist", file.string(), "10"},
        {"rename_setlist", file.string(), "1"},
        // What a tool that takes options would read as one.
        {"rename_setlist", file.string(), "1", "-x"},
        {"rename_setlist", file.string(), "1", "--force"},
    };
    for (const auto& argomenti : casi) {
        const CorsaSemplice corsa = con_tubi(argomenti);
        EXPECT_EQ(corsa.codice, 2) << testing::PrintToString(argomenti);
        EXPECT_TRUE(contiene(corsa.err, "usage: tessaril")) << corsa.err;
        EXPECT_FALSE(contiene(corsa.out, "Select device:")) << corsa.out;
    }
}

// ---- The Set List file verbs, as a plain child

class ListeVorne : public Vorne {
  protected:
    // Can use `casa` here because the base class and its members are built first.
    fs::path file = casa / "lavoro.setlists";

    void SetUp() override {
        auto liste = vf::file_nuovo();
        // Entry 1 of list 4, counting entries from 0, so it is the second line under "Content:".
        vf::metti_voce(liste, 4, 1, 321);
        pianta_file(file, std::string(liste.begin(), liste.end()));
    }
    // Gives only the standard output; the exit code and the errors are dropped.
    std::string descrivi(const std::string& lista) {
        return con_tubi({"describe_setlist", file.string(), lista}).out;
    }
};

TEST_F(ListeVorne, DescribeListsTheNameAndTheHundredEntries) {
    // Entry 0 is 7, entry 1 is the 321 set in SetUp, and the loop adds 98 ones, which makes a
    // hundred entries.
    std::string atteso = "Setlist 4\nSetlist name: ''\nContent:\n7\n321\n";
    for (int n = 2; n < 100; ++n)
        atteso += "1\n";
    EXPECT_EQ(descrivi("4"), atteso);
}

TEST_F(ListeVorne, DescribeFaultsChangeItsShape) {
    struct Caso {
        std::string copione;
        std::function<void(const CorsaSemplice&)> controlla;
    };
    // A full description has 103 lines: three of heading and a hundred entries. Leaving out the
    // name or one entry gives 102, and one entry too many gives 104.
    const auto righe = [](const std::string& testo) { return std::count(testo.begin(), testo.end(), '\n'); };
    const std::vector<Caso> casi = {
        {R"({"*": {"describe_crlf": true}})",
         [](const CorsaSemplice& c) {
             EXPECT_TRUE(contiene(c.out, "Setlist name: ''\r\nContent:\r\n7\r\n"));
         }},
        {R"({"*": {"describe_on_stderr": true}})",
         [](const CorsaSemplice& c) {
             EXPECT_EQ(c.out, "");
             EXPECT_TRUE(contiene(c.err, "Content:\n7\n"));
         }},
        {R"({"*": {"describe_no_name": true}})",
         [&](const CorsaSemplice& c) {
             EXPECT_FALSE(contiene(c.out, "Setlist name:"));
             EXPECT_EQ(righe(c.out), 102);
         }},
        {R"({"*": {"describe_count": 99}})", [&](const CorsaSemplice& c) { EXPECT_EQ(righe(c.out), 102); }},
        {R"({"*": {"describe_count": 101}})", [&](const CorsaSemplice& c) { EXPECT_EQ(righe(c.out), 104); }},
        {R"({"*": {"exit_code": 3, "fail_at": "after_done"}})",
         [](const CorsaSemplice& c) {
             // The description is complete although the run fails, so the exit code alone tells of
             // the fault.
             EXPECT_TRUE(contiene(c.out, "Content:"));
             EXPECT_EQ(c.codice, 3);
         }},
    };
    for (const Caso& caso : casi) {
        vorne.script(caso.copione);
        SCOPED_TRACE(caso.copione);
        caso.controlla(con_tubi({"describe_setlist", file.string(), "4"}));
    }
}

TEST_F(ListeVorne, RenameWritesOnlyTheNamesBytesUnlessToldToClearTheSlot) {
    struct Caso {
        std::string copione;
        std::string nome;
        std::string descritto;
        std::optional<int> codice;
    };
    // Each row starts from the name the previous one left. "Rock" replaces the first four of
    // sixteen bytes and gives 'Rockeen chars ok'; the ignored "Blues" still exits with 0;
    // seventeen characters are one too many and leave 'Jazz' as it was.
    const std::vector<Caso> casi = {
        {"{}", "Sixteen chars ok", "'Sixteen chars ok'", 0},
        // The old tail stays: clearing it is the caller's work.
        {"{}", "Rock", "'Rockeen chars ok'", 0},
        {R"({"*": {"rename_zero_fill": true}})", "Jazz", "'Jazz'", 0},
        {R"({"*": {"rename_ignore": true}})", "Blues", "'Jazz'", 0},
        {"{}", "Seventeen chars!!", "'Jazz'", 1},
        {R"({"*": {"rename_zero_fill": true}})", "", "''", 0},
    };
    for (const Caso& caso : casi) {
        vorne.script(caso.copione);
        const CorsaSemplice corsa = con_tubi({"rename_setlist", file.string(), "4", caso.nome});
        EXPECT_EQ(corsa.codice, caso.codice) << caso.nome;
        EXPECT_TRUE(contiene(descrivi("4"), "Setlist name: " + caso.descritto + "\n")) << caso.nome;
    }
    // The other lists and the entries are untouched.
    const auto liste = leggi(file);
    // Lists 3 and 5 stand on either side of the renamed one, where a write at the wrong place
    // would show.
    EXPECT_EQ(vf::nome(liste, 3), "");
    EXPECT_EQ(vf::nome(liste, 5), "");
    EXPECT_EQ(vf::voce(liste, 4, 1), 321);
}

TEST_F(ListeVorne, ReplaceTakesExactlyAHundredProgramNumbers) {
    // Gives `quanti` lines: 0, 1, 2 and so on, with `ultimo` as the last. So numeri(100, 499) is 0
    // to 98 followed by 499.
    const auto numeri = [](std::size_t quanti, unsigned ultimo) {
        std::string testo;
        // Written as n + 1 < quanti because quanti - 1 would wrap round to a huge number if
        // `quanti` were 0.
        for (std::size_t n = 0; n + 1 < quanti; ++n)
            testo += std::to_string(n) + "\n";
        return testo + std::to_string(ultimo) + "\n";
    };
    struct Caso {
        std::string testo;
        std::optional<int> codice;
    };
    const fs::path elenco = casa / "lavoro.lista4.1.txt";
    // Each refused list has one fault: 99 lines, a last program of 500, 101 lines, or a hundred
    // lines of which one is no number. The good list comes last, so the file read below holds its
    // result.
    for (const Caso& caso : std::vector<Caso>{{numeri(99, 98), 1},
                                              {numeri(100, 500), 1},
                                              {numeri(101, 100), 1},
                                              {"x\n" + numeri(99, 98), 1},
                                              {numeri(100, 499), 0}}) {
        pianta_file(elenco, caso.testo);
        const CorsaSemplice corsa = con_tubi({"replace_setlist", file.string(), "4", elenco.string()});
        EXPECT_EQ(corsa.codice, caso.codice) << caso.testo;
    }
    const auto liste = leggi(file);
    // Each of the first 99 entries equals its own position, so a shifted or reordered write would
    // be seen.
    for (std::size_t n = 0; n < 99; ++n)
        EXPECT_EQ(vf::voce(liste, 4, n), n);
    EXPECT_EQ(vf::voce(liste, 4, 99), 499);
    // An entry of the list before it must keep its value of 1.
    EXPECT_EQ(vf::voce(liste, 3, 1), 1);
}

// ---- The fixture's installed copies

TEST_F(Vorne, InstalledCopiesRunWithTheSameStateFolder) {
    const fs::path sviluppo = vorne.install_development(casa.path());
    EXPECT_EQ(sviluppo, casa / "docs" / "tessaril vorne" / "tessaril_9.9" / "tessaril");
    const fs::path pacchetto = vorne.install_bundle(casa / "risorse");
    EXPECT_EQ(pacchetto, casa / "risorse" / "vorne" / "tessaril");
    for (const fs::path& copia : {sviluppo, pacchetto}) {
        ASSERT_EQ(::access(copia.c_str(), X_OK), 0) << copia;
        // Counted before the run: a copy that used another state folder would leave this log
        // unchanged.
        const auto prima = vorne.calls().size();
        // An unknown verb ends at once without an instrument or a terminal, yet is still logged,
        // so it is enough to prove that the copy runs.
        EXPECT_EQ(con_tubi({"frobnicate"}, copia).codice, 2);
        ASSERT_EQ(vorne.calls().size(), prima + 1);
        EXPECT_EQ(vorne.calls().back().argv, std::vector<std::string>{"frobnicate"});
    }
}

} // namespace
} // namespace tessaril::test
