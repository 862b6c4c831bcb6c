/*
 * Exercises the serial port wrapper on a pseudo-terminal, with PtyFinto holding the other end. A
 * test opens the port by the terminal's path, then sends, reads or hangs up from the master side
 * and checks what the port reports. Running out of time on a read is a success with zero bytes,
 * whereas a hang-up or a closed port is an error. Other tests cover exclusive opening, which lasts
 * until the port is closed, and the health check, which must leave waiting bytes in place.
 */
#include "tessaril-device/porta.h"

#include "tessaril-device/tests/pty_finto.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <numeric>
#include <thread>

namespace tessaril::porta {
namespace {

using namespace std::chrono_literals;

using Pty = test::PtyFinto;

Porta apri(const std::string& percorso) {
    auto p = Porta::apri(percorso);
    if (!p) throw std::runtime_error("open failed: " + p.error().messaggio);
    return std::move(*p);
}

// All 256 values include those a terminal in its default mode would act on or translate, such as
// 0x03, 0x0D and 0x11, so a port not set to raw mode would fail the comparison.
std::vector<std::uint8_t> tutti_i_byte() {
    std::vector<std::uint8_t> byte(256);
    std::iota(byte.begin(), byte.end(), 0);
    return byte;
}

// Reads until n bytes have come or nothing more comes within a generous guard.
std::vector<std::uint8_t> raccogli(Porta& porta, std::size_t n) {
    std::vector<std::uint8_t> byte;
    std::uint8_t b[512];
    while (byte.size() < n) {
        // One read may deliver just part of the data, hence the loop. The 60 seconds apply to each
        // read and are a guard: an error or a silent wait ends the loop, and the caller's
        // comparison then fails on the shorter result.
        auto k = porta.leggi(b, 60s);
        if (!k || *k == 0) break;
        byte.insert(byte.end(), b, b + *k);
    }
    return byte;
}

TEST(Porta, EveryByteValuePassesUnchangedBothWays) {
    Pty pty;
    Porta porta = apri(pty.percorso());
    const auto byte = tutti_i_byte();

    pty.scrivi(byte);
    EXPECT_EQ(raccogli(porta, byte.size()), byte);

    ASSERT_TRUE(porta.scrivi(byte, std::chrono::steady_clock::now() + 5s));
    EXPECT_EQ(pty.leggi(byte.size()), byte);
    EXPECT_TRUE(porta.partiti());
}

TEST(Porta, AReadWithNothingToReadReturnsNoBytes) {
    Pty pty;
    Porta porta = apri(pty.percorso());
    std::uint8_t b[512];
    auto n = porta.leggi(b, 20ms);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
}

TEST(Porta, ALongWaitOutlastsTheLineTimerUntilBytesComeTheEndHangsUpOrTimeRunsOut) {
    struct Caso {
        const char* nome;
        // What the other end does a little after the wait has begun: nothing, send, hang up.
        std::function<void(Pty&)> poi;
        // For the silent case this is the wait that must run out in full. The 60 seconds of the
        // others are a limit that should not be reached, since the event comes after about 250 ms.
        std::chrono::milliseconds attesa;
        // The bytes read, or the error when the text is not empty.
        std::size_t byte;
        std::string errore;
    };
    const std::vector<Caso> casi = {
        {"nothing comes", [](Pty&) {}, 350ms, 0, ""},
        {"bytes come",
         [](Pty& pty) {
             pty.scrivi({0x02, 0x08, 0x01, 0x00});
         },
         60s, 4, ""},
        {"the other end hangs up", [](Pty& pty) { pty.chiudi_master(); }, 60s, 0,
         "the device was disconnected"},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.nome);
        Pty pty;
        Porta porta = apri(pty.percorso());
        // The start comes before the other end's thread exists: its wait cannot have begun earlier, so
        // whatever it does comes at least that long after the start, however the threads are scheduled.
        const auto inizio = std::chrono::steady_clock::now();
        std::thread altro_capo([&] {
            std::this_thread::sleep_for(250ms);
            caso.poi(pty);
        });
        std::uint8_t b[512];
        auto n = porta.leggi(b, caso.attesa);
        // Taken before the join, so that the time the other thread still needs is not counted as
        // part of the read.
        const auto durata = std::chrono::steady_clock::now() - inizio;
        // The join comes before the assertions because a failing ASSERT returns from the test, and
        // destroying a thread that is still joinable terminates the program.
        altro_capo.join();
        if (caso.errore.empty()) {
            ASSERT_TRUE(n) << n.error();
            EXPECT_EQ(*n, caso.byte);
        } else {
            ASSERT_FALSE(n);
            EXPECT_EQ(n.error(), caso.errore);
        }
        // The line's timer ran out at least twice before anything happened.
        EXPECT_GE(durata, 250ms);
        // No error and no bytes means the wait ran out, so it must have lasted the full 350 ms and
        // not just the 250 ms before the other end acts.
        if (caso.errore.empty() && caso.byte == 0) {
            EXPECT_GE(durata, caso.attesa);
        }
    }
}

TEST(Porta, ASecondOpenIsRefusedAsBusyUntilTheFirstCloses) {
    Pty pty;
    {
        Porta prima = apri(pty.percorso());
        auto seconda = Porta::apri(pty.percorso());
        ASSERT_FALSE(seconda);
        // `occupata` lets a caller tell a port held by someone else from one that cannot be opened
        // for another reason.
        EXPECT_TRUE(seconda.error().occupata);
    }
    // Closing cleared the exclusive flag and released the lock.
    EXPECT_TRUE(Porta::apri(pty.percorso()));
}

TEST(Porta, AMovedPortKeepsTheLockAndTheMovedFromOneHoldsNothing) {
    Pty pty;
    Porta prima = apri(pty.percorso());
    Porta spostata = std::move(prima);
    // Reading `prima` after the move is deliberate: it must report itself closed, so that its
    // destructor does not release what `spostata` now holds.
    EXPECT_FALSE(prima.aperta());
    EXPECT_FALSE(Porta::apri(pty.percorso()));
    spostata.chiudi();
    EXPECT_TRUE(Porta::apri(pty.percorso()));
}

TEST(Porta, OpenFailuresThatAreNotBusy) {
    test::TempDir dir;
    std::ofstream(dir / "file") << "not a terminal";
    // One path does not exist and the other is a regular file. Both must fail with a message, but
    // without the busy flag, which would wrongly suggest closing another program.
    for (const auto& percorso : {(dir / "missing").string(), (dir / "file").string()}) {
        auto p = Porta::apri(percorso);
        ASSERT_FALSE(p) << percorso;
        EXPECT_FALSE(p.error().occupata) << percorso;
        EXPECT_FALSE(p.error().messaggio.empty());
    }
}

TEST(Porta, AHangUpIsAnErrorForReadsAndWrites) {
    Pty pty;
    Porta porta = apri(pty.percorso());
    pty.chiudi_master();
    std::uint8_t b[512];
    // The hang-up must be reported as an error and not as zero bytes, which would look like an
    // ordinary wait without data.
    auto n = porta.leggi(b, 5000ms);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "the device was disconnected");
    std::vector<std::uint8_t> uno{1};
    EXPECT_FALSE(porta.scrivi(uno, std::chrono::steady_clock::now() + 5s));
}

TEST(Porta, TheLookAtItsHealthNeverWaitsAndTakesOnlyAHangUpOrAClosedPortForDead) {
    struct Caso {
        const char* nome;
        std::function<void(Pty&, Porta&)> prima;
        bool viva;
    };
    const std::vector<Caso> casi = {
        {"idle", [](Pty&, Porta&) {}, true},
        {"bytes sent unasked are waiting",
         [](Pty& pty, Porta&) {
             pty.scrivi({0x02, 0x08, 0x01, 0x00});
             // Waits until the bytes can be read on the port's side; otherwise the check could run
             // before they arrive and merely repeat the idle case.
             pty.attendi_consegna();
         },
         true},
        {"the other end hung up", [](Pty& pty, Porta&) { pty.chiudi_master(); }, false},
        {"released", [](Pty&, Porta& porta) { porta.chiudi(); }, false},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.nome);
        Pty pty;
        Porta porta = apri(pty.percorso());
        caso.prima(pty, porta);
        // Asked twice because a check that consumed bytes or changed the port's state could give a
        // different answer the second time.
        EXPECT_EQ(porta.viva(), caso.viva);
        EXPECT_EQ(porta.viva(), caso.viva) << "looking changes nothing";
    }
}

TEST(Porta, BytesWaitingWhenItsHealthIsCheckedAreStillThereToRead) {
    Pty pty;
    Porta porta = apri(pty.percorso());
    const std::vector<std::uint8_t> evento{0x02, 0x08, 0x01, 0x00};
    pty.scrivi(evento);
    pty.attendi_consegna();
    ASSERT_TRUE(porta.viva());
    // The four bytes must come back complete and in order, so viva() may look at the line but not
    // read from it.
    EXPECT_EQ(raccogli(porta, evento.size()), evento);
}

TEST(Porta, AWriteToADeviceThatStopsReadingGivesUpAtItsDeadline) {
    Pty pty;
    Porta porta = apri(pty.percorso());
    // Far more than the pseudo-terminal buffers, and nobody reads the other end.
    std::vector<std::uint8_t> molti(4 << 20, 0x55);
    auto r = porta.scrivi(molti, std::chrono::steady_clock::now() + 100ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the instrument stopped taking data");
}

TEST(Porta, AClosedPortRefusesReadsAndWrites) {
    Pty pty;
    Porta porta = apri(pty.percorso());
    // After an explicit close the object remains usable: each call is refused with an error or
    // false, and partiti() does not report success for a port that is gone.
    porta.chiudi();
    EXPECT_FALSE(porta.aperta());
    std::uint8_t b[1];
    EXPECT_FALSE(porta.leggi(b, 20ms));
    EXPECT_FALSE(porta.scrivi(std::span<const std::uint8_t>(b, 1), std::chrono::steady_clock::now() + 1s));
    EXPECT_FALSE(porta.partiti());
}

} // namespace
} // namespace tessaril::porta
