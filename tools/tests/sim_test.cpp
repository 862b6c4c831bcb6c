// The simulated instrument, spoken to as the program would: raw frames on its pseudo-terminal.

#include "tessaril-core/cobs.h"
#include "tessaril-core/le.h"
#include "tessaril-core/program.h"
#include "tessaril-core/proto.h"
#include "tests/support/simulatore.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; posix_spawn needs it to hand the environment on.
extern char** environ;

namespace tessaril {
namespace {

using namespace std::chrono_literals;
using proto::Reply;
using Bytes = std::vector<std::uint8_t>;
using test::Simulatore;

// The program's end of the cable, with nothing of the device link: frames out, replies in.
class Cavo {
  public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, where a
    // hang-up would also send a signal.
    explicit Cavo(const std::string& porta) : fd_(::open(porta.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error(porta + ": " + std::strerror(errno));
        // Raw mode, because a terminal would otherwise echo bytes, wait for line ends and
        // translate some values, all of which would spoil binary frames.
        termios modo{};
        ::tcgetattr(fd_, &modo);
        ::cfmakeraw(&modo);
        ::tcsetattr(fd_, TCSANOW, &modo);
    }
    ~Cavo() { ::close(fd_); }
    Cavo(const Cavo&) = delete;
    Cavo& operator=(const Cavo&) = delete;

    void invia(const proto::Request& request) {
        // A failed ASSERT leaves only this helper: the test is marked as failed but goes on to its
        // next line.
        auto frame = proto::frame(request);
        ASSERT_TRUE(frame.ok());
        ASSERT_EQ(::write(fd_, frame->data(), frame->size()), static_cast<ssize_t>(frame->size()));
    }

    // The next reply; nothing when the line hangs up or the time runs out (a failure guard).
    std::optional<Reply> risposta(std::chrono::milliseconds limite = 60s) {
        // The deadline is set once, so a trickle of bytes that never makes a reply cannot extend
        // the wait.
        const auto fine = std::chrono::steady_clock::now() + limite;
        while (coda_.empty() && !riagganciato_) {
            // Rounded up: with 0.4 ms left poll waits 1 ms, where rounding down would give 0 and
            // end the wait early.
            const auto resta =
                std::chrono::ceil<std::chrono::milliseconds>(fine - std::chrono::steady_clock::now());
            if (resta.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an interruption goes back to the top, where the deadline decides
            // whether to stop.
            if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) continue;
            std::uint8_t buffer[512];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                // End of file, or an error other than EAGAIN and EINTR, means that the other end
                // is gone. The loop then stops at once instead of using up the time limit.
                riagganciato_ = !(n < 0 && (errno == EAGAIN || errno == EINTR));
                continue;
            }
            // One read may bring part of a frame or several frames. The reader is a member, so it
            // lives on between calls, and extra replies wait in coda_. Payloads that do not decode
            // are skipped.
            for (const auto& payload : lettore_.push(std::span(buffer, static_cast<std::size_t>(n))))
                if (auto reply = proto::decode(payload)) coda_.push_back(std::move(*reply));
        }
        // Replies queued before a hang-up are still handed out; only then does the caller get
        // nothing.
        if (coda_.empty()) return std::nullopt;
        Reply r = std::move(coda_.front());
        coda_.pop_front();
        return r;
    }

    // Changes only inside risposta(), so a test has to wait for a reply before asking.
    bool riagganciato() const { return riagganciato_; }

  private:
    int fd_;
    cobs::FrameReader lettore_;
    std::deque<Reply> coda_;
    bool riagganciato_ = false;
};

Reply dati(Bytes b) {
    return proto::reply::ProgramData{std::move(b)};
}
const Reply ACK = proto::reply::Ack{};

Bytes leggi_programma(Cavo& cavo, std::uint16_t slot) {
    cavo.invia(proto::request::LoadProgram{slot});
    EXPECT_EQ(cavo.risposta(), ACK);
    Bytes bytes;
    // 1276 bytes in steps of 16 make 80 reads: 79 full ones and a last one of 12 bytes, which is
    // where the 80 in the expected counts comes from.
    for (std::uint32_t da = 0; da < program::FORMAT_SIZE; da += 16) {
        const auto quanti =
            std::min<std::uint32_t>(16, static_cast<std::uint32_t>(program::FORMAT_SIZE) - da);
        cavo.invia(proto::request::ReadBuffer{da, quanti});
        auto r = cavo.risposta();
        auto* d = r ? std::get_if<proto::reply::ProgramData>(&*r) : nullptr;
        // The function returns a value, so ASSERT cannot be used here; it records the failure and
        // returns the bytes read so far.
        if (!d) {
            ADD_FAILURE() << "no ProgramData at offset " << da;
            return bytes;
        }
        bytes.insert(bytes.end(), d->bytes.begin(), d->bytes.end());
    }
    return bytes;
}

void scrivi_programma(Cavo& cavo, std::uint16_t slot, const Bytes& bytes) {
    // Overwrites the edit buffer from the start without loading the slot first, so a full-length
    // record leaves nothing of the previous program. A missing Ack returns before the save is
    // sent.
    for (std::uint32_t da = 0; da < bytes.size(); da += 16) {
        const auto fine = std::min<std::size_t>(da + 16, bytes.size());
        cavo.invia(proto::request::WriteBuffer{da, Bytes(bytes.begin() + da, bytes.begin() + fine)});
        ASSERT_EQ(cavo.risposta(), ACK);
    }
    cavo.invia(proto::request::SaveProgram{slot});
    ASSERT_EQ(cavo.risposta(), ACK);
}

nlohmann::json porte(const std::filesystem::path& file) {
    std::ifstream in(file);
    return nlohmann::json::parse(in);
}

TEST(Simulatore, ReadsEverySlotAsAValidProgramWithNamedAndUnnamedOnes) {
    Simulatore sim;
    Cavo cavo(sim.port());
    int senza_nome = 0;
    // The first twenty slots make it very likely that a blank one is met, since about one in ten
    // is; 499 is the last slot.
    for (std::uint16_t slot :
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 250, 499}) {
        const Bytes letto = leggi_programma(cavo, slot);
        EXPECT_EQ(letto, sim.slot_bytes(slot)) << slot;
        auto p = program::parse(letto);
        ASSERT_TRUE(p.ok()) << slot;
        senza_nome += p->name().empty();
        // The parsed counter is compared with the second copy, read straight from the bytes, to
        // show that the two agree.
        EXPECT_EQ(le::read<std::uint32_t>(letto, program::SAVE_COUNTER_AGAIN_AT), p->save_counter());
    }
    EXPECT_GT(senza_nome, 0);
    EXPECT_EQ(program::parse(sim.slot_bytes(0))->name(), "Default State");
    // Each of the 22 slots costs one load and 80 reads, 81 requests in all. The fields are total,
    // load, read, write, save, calibration and other.
    EXPECT_EQ(sim.counts(), (sim::Conteggio{22 * 81, 22, 22 * 80, 0, 0, 0, 0}));
}

TEST(Simulatore, SameSeedSameMemoryOtherSeedOtherMemory) {
    // Two separate simulators with default options, and a third that differs only in its seed.
    Simulatore a, b, c({.seed = 2});
    EXPECT_EQ(a.slot_bytes(42), b.slot_bytes(42));
    EXPECT_EQ(a.serial(), b.serial());
    EXPECT_NE(a.slot_bytes(42), c.slot_bytes(42));
    EXPECT_NE(a.calibration(), c.calibration());
}

TEST(Simulatore, AWriteStoresTheBufferWithTheCounterUpByOneAndSurvivesARestart) {
    Simulatore sim;
    const Bytes prima = sim.slot_bytes(7);
    Bytes nuovo = sim.slot_bytes(8);
    // A save raises the counter found in the written buffer, not the one stored in the slot. Slot
    // 7's counter is therefore put at both ends of slot 8's record, so that the result should be
    // slot 7's old value plus one.
    program::Bytes contatore(prima.begin(), prima.begin() + 4);
    std::copy(contatore.begin(), contatore.end(), nuovo.begin());
    std::copy(contatore.begin(), contatore.end(), nuovo.end() - 4);
    {
        // The inner block closes the cable before the simulator restarts.
        Cavo cavo(sim.port());
        scrivi_programma(cavo, 7, nuovo);
        Bytes atteso = nuovo;
        const std::uint32_t dopo = le::read<std::uint32_t>(prima, 0) + 1;
        le::write<std::uint32_t>(atteso, program::SAVE_COUNTER_AT, dopo);
        le::write<std::uint32_t>(atteso, program::SAVE_COUNTER_AGAIN_AT, dopo);
        // The same record is checked in the state folder, over the wire and through the counter
        // query, so a save that reached only one of them would show.
        EXPECT_EQ(sim.slot_bytes(7), atteso);
        EXPECT_EQ(leggi_programma(cavo, 7), atteso);
        EXPECT_EQ(sim.save_counter(7), dopo);
    }
    const Bytes salvato = sim.slot_bytes(7);
    sim.restart();
    EXPECT_EQ(sim.slot_bytes(7), salvato);
    Cavo cavo(sim.port());
    EXPECT_EQ(leggi_programma(cavo, 7), salvato);
}

TEST(Simulatore, ProtectionAndCounterStepChangeWhatASaveDoes) {
    Simulatore sim;
    Cavo cavo(sim.port());
    const Bytes prima = sim.slot_bytes(3);
    sim.protect(true);
    // The writes and the save must still be acknowledged, because the helper asserts each Ack;
    // only the stored slot stays as it was.
    scrivi_programma(cavo, 3, sim.slot_bytes(4));
    EXPECT_EQ(sim.slot_bytes(3), prima);

    sim.protect(false);
    sim.counter_step(2);
    // The edit buffer still holds slot 4's record from the protected save. Loading slot 3 again
    // makes its own counter the one that goes up by 2.
    cavo.invia(proto::request::LoadProgram{3});
    ASSERT_EQ(cavo.risposta(), ACK);
    cavo.invia(proto::request::SaveProgram{3});
    ASSERT_EQ(cavo.risposta(), ACK);
    EXPECT_EQ(sim.save_counter(3), le::read<std::uint32_t>(prima, 0) + 2);
}

TEST(Simulatore, AnswersCalibrationRecordsFromItsTable) {
    Simulatore sim;
    Cavo cavo(sim.port());
    const Bytes tabella = sim.calibration();
    // 8 * 6 * 40 records of 6 floats of 4 bytes each.
    ASSERT_EQ(tabella.size(), 46080u);
    // The first record, one with three different coordinates to catch swapped ones, and the last.
    for (auto [v, p, i] : {std::array<std::uint8_t, 3>{0, 0, 0}, {1, 2, 3}, {7, 5, 39}}) {
        cavo.invia(proto::request::ReadCalibration{v, p, i});
        auto r = cavo.risposta();
        auto* c = r ? std::get_if<proto::reply::ReadCalibration>(&*r) : nullptr;
        ASSERT_NE(c, nullptr);
        EXPECT_EQ((std::array{c->voice, c->part, c->index}), (std::array{v, p, i}));
        // A record takes 24 bytes. 1, 2, 3 starts at ((1 * 6 + 2) * 40 + 3) * 24 = 7752, and 7, 5,
        // 39 at 46056, exactly one record before the end.
        const std::size_t record = ((v * 6u + p) * 40u + i) * 24u;
        for (std::size_t k = 0; k < 6; ++k) {
            const std::uint32_t bits = le::read<std::uint32_t>(tabella, record + 4 * k);
            float f;
            std::memcpy(&f, &bits, 4);
            // Exact equality is right here: both values come from the same stored bits, with no
            // arithmetic on the way.
            EXPECT_EQ(c->coeff[k], f);
        }
    }
}

TEST(Simulatore, OutOfRangeRequestsGetNoReply) {
    Simulatore sim;
    Cavo cavo(sim.port());
    const Bytes slot0 = sim.slot_bytes(0);
    cavo.invia(proto::request::LoadProgram{0});
    ASSERT_EQ(cavo.risposta(), ACK);
    // 500 is the first slot that does not exist, and 8 the first voice.
    cavo.invia(proto::request::LoadProgram{500});
    cavo.invia(proto::request::SaveProgram{500});
    cavo.invia(proto::request::ReadCalibration{8, 0, 0});
    cavo.invia(proto::request::Bare::Op01);
    // Only 6 bytes remain from offset 1270, and a reply of that length cannot be mistaken for an
    // answer to one of the earlier requests.
    cavo.invia(proto::request::ReadBuffer{1270, 16});
    // Output keeps its order, so the first reply seen belongs to the last request.
    EXPECT_EQ(cavo.risposta(), dati(Bytes(slot0.end() - 6, slot0.end())));
    // Requests without a reply are counted under their own kind: the load of slot 500 makes the
    // second load, and Op01 goes under other.
    EXPECT_EQ(sim.counts(), (sim::Conteggio{6, 2, 1, 0, 1, 1, 1}));
}

// Each fault is armed, then two reads of different lengths are sent: what comes back, in order, shows
// what happened to the first reply.
struct CasoGuasto {
    // Becomes part of the test's name, where Google Test accepts only letters, digits and
    // underscores.
    const char* nome;
    std::function<void(Simulatore&)> arma;
    // A function rather than a list, because the expected bytes come from slot 0 of a simulator
    // that is not running yet when the cases are declared.
    std::function<std::vector<Reply>(const Bytes& slot0)> attese;
};

class Guasti : public testing::TestWithParam<CasoGuasto> {};

TEST_P(Guasti, ShapeTheNextReply) {
    Simulatore sim;
    Cavo cavo(sim.port());
    // The load is finished before the fault is armed; otherwise its Ack would be the next reply
    // and use the fault up.
    cavo.invia(proto::request::LoadProgram{0});
    ASSERT_EQ(cavo.risposta(), ACK);
    GetParam().arma(sim);
    // Lengths 3 and 5 tell the two replies apart: if the first is lost, the first one to arrive
    // has 5 bytes.
    cavo.invia(proto::request::ReadBuffer{0, 3});
    cavo.invia(proto::request::ReadBuffer{0, 5});
    const Bytes slot0 = sim.slot_bytes(0);
    // Only the listed replies are read. Each list ends with the 5-byte one, so an extra reply
    // ahead of it would take its place and fail the comparison.
    for (const Reply& attesa : GetParam().attese(slot0))
        EXPECT_EQ(cavo.risposta(), attesa);
}

Reply primi(const Bytes& b, std::size_t n) {
    return dati(Bytes(b.begin(), b.begin() + static_cast<long>(n)));
}

INSTANTIATE_TEST_SUITE_P(
    Simulatore, Guasti,
    testing::Values(
        CasoGuasto{"none", [](Simulatore&) {},
                   [](const Bytes& s) {
                       return std::vector{primi(s, 3), primi(s, 5)};
                   }},
        CasoGuasto{"lost", [](Simulatore& s) { s.lose_replies(); },
                   [](const Bytes& s) { return std::vector{primi(s, 5)}; }},
        CasoGuasto{"garbled", [](Simulatore& s) { s.garble_next_reply(); },
                   [](const Bytes& s) { return std::vector{primi(s, 5)}; }},
        CasoGuasto{"overflowing", [](Simulatore& s) { s.garble_next_reply(test::Storpiatura::Overflow); },
                   [](const Bytes& s) { return std::vector{primi(s, 5)}; }},
        CasoGuasto{"trimmed", [](Simulatore& s) { s.trim_next_data(1); },
                   [](const Bytes& s) {
                       // One byte off the first reply, 3 - 1 = 2; the second is whole because the
                       // trim is used up.
                       return std::vector{primi(s, 2), primi(s, 5)};
                   }},
        CasoGuasto{"panel_event_first",
                   [](Simulatore& s) {
                       // The four bytes after 0x08 are 3 in little-endian order, the button number
                       // expected below. Nothing is lost: both reads are still answered after the
                       // event.
                       s.insert_before_next_reply({0x08, 3, 0, 0, 0});
                   },
                   [](const Bytes& s) {
                       return std::vector<Reply>{proto::reply::PanelButtonDown{3}, primi(s, 3), primi(s, 5)};
                   }},
        CasoGuasto{"replaced",
                   [](Simulatore& s) {
                       // 02 01 00 00 in little-endian order is 0x0102 = 258. This frame takes the
                       // place of the 3-byte reply, which never arrives.
                       s.replace_next_reply({0x0A, 0x02, 0x01, 0, 0});
                   },
                   [](const Bytes& s) {
                       return std::vector<Reply>{proto::reply::HwVersion{258}, primi(s, 5)};
                   }}),
    [](const testing::TestParamInfo<CasoGuasto>& info) { return std::string(info.param.nome); });

TEST(Simulatore, SilenceDropsRequestsUntilItSpeaksAgain) {
    Simulatore sim;
    Cavo cavo(sim.port());
    sim.silence();
    cavo.invia(proto::request::LoadProgram{0});
    cavo.invia(proto::request::ReadBuffer{0, 3});
    // The terminal may still hold them when a control line arrives: wait until both were taken.
    const auto limite = std::chrono::steady_clock::now() + 60s;
    // Silent requests are still counted, so the total shows when both have been taken in. The time
    // limit keeps a simulator that never gets there from hanging the test.
    while (sim.counts().total < 2 && std::chrono::steady_clock::now() < limite) {
    }
    ASSERT_EQ(sim.counts().total, 2u);
    sim.speak();
    // The silenced load did nothing, but the edit buffer starts out as slot 0, so these are still
    // that slot's first bytes.
    cavo.invia(proto::request::ReadBuffer{0, 5});
    EXPECT_EQ(cavo.risposta(), primi(sim.slot_bytes(0), 5));
}

TEST(Simulatore, ALateReplyHoldsBackTheOnesAfterIt) {
    Simulatore sim;
    Cavo cavo(sim.port());
    sim.delay_next_reply(300ms);
    // The clock starts before the request goes out, so the measured time cannot come out shorter
    // than the delay itself.
    const auto inizio = std::chrono::steady_clock::now();
    cavo.invia(proto::request::LoadProgram{0});
    cavo.invia(proto::request::ReadBuffer{0, 5});
    EXPECT_EQ(cavo.risposta(), ACK);
    EXPECT_GE(std::chrono::steady_clock::now() - inizio, 300ms);
    EXPECT_EQ(cavo.risposta(), primi(sim.slot_bytes(0), 5));
}

TEST(Simulatore, PanelEventsAndPanelSaves) {
    Simulatore sim;
    Cavo cavo(sim.port());
    // The first four bytes after 0x09 give control 2 and the next four, 00 02 00 00, give 512.
    sim.panel_event({0x09, 2, 0, 0, 0, 0, 2, 0, 0});
    EXPECT_EQ(cavo.risposta(), (Reply{proto::reply::PanelAnalogChange{2, 512}}));
    // Code 04 announces three more bytes but a zero comes after two, so that piece is dropped. 02
    // 07 then decodes to the single byte 07, the Ack.
    sim.send_raw({0x00, 0x04, 0x08, 0x05, 0x00, 0x02, 0x07, 0x00}); // half a frame, then an Ack
    EXPECT_EQ(cavo.risposta(), ACK);

    const std::uint32_t prima = sim.save_counter(12);
    sim.panel_save(12);
    EXPECT_EQ(sim.save_counter(12), prima + 1);
    // The second save raises the counter again, hence prima + 2 below, and this time also changes
    // the name.
    sim.panel_save(12, "Panel Edit");
    const Bytes letto = leggi_programma(cavo, 12);
    EXPECT_EQ(program::parse(letto)->name(), "Panel Edit");
    EXPECT_EQ(program::parse(letto)->save_counter(), prima + 2);
}

TEST(Simulatore, ALostReplyAtAnExchangeLetsItsRequestTakeEffect) {
    Simulatore sim;
    Cavo cavo(sim.port());
    const std::uint32_t prima = sim.save_counter(5);
    // Exchanges are counted from here on: the load is the first and the save the second.
    sim.lose_reply_at_exchange(2);
    cavo.invia(proto::request::LoadProgram{5});
    EXPECT_EQ(cavo.risposta(), ACK);
    cavo.invia(proto::request::SaveProgram{5});
    // After the save the edit buffer and slot 5 hold the same bytes, raised counter included, so
    // this read can be compared with the stored slot.
    cavo.invia(proto::request::ReadBuffer{0, 3});
    // The save's Ack never comes: the next reply is the read's.
    EXPECT_EQ(cavo.risposta(), primi(sim.slot_bytes(5), 3));
    // Shows that the save was carried out although its Ack was lost.
    EXPECT_EQ(sim.save_counter(5), prima + 1);
}

TEST(Simulatore, UnplugAtAnExchangeHangsUpAndReplugComesBack) {
    Simulatore sim;
    auto listata = porte(sim.ports_file());
    ASSERT_EQ(listata.size(), 1u);
    EXPECT_EQ(listata[0]["porta"], sim.port());
    EXPECT_EQ(listata[0]["vid"], 0xCAFE);
    EXPECT_EQ(listata[0]["pid"], 0x4009);
    EXPECT_EQ(listata[0]["serie"], sim.serial());
    EXPECT_NE(listata[0]["prodotto"].get<std::string>().find("Tessaril"), std::string::npos);
    {
        Cavo cavo(sim.port());
        // The load is the first exchange and is answered; the read is the second and finds the
        // line gone.
        sim.unplug_at_exchange(2);
        cavo.invia(proto::request::LoadProgram{1});
        EXPECT_EQ(cavo.risposta(), ACK);
        cavo.invia(proto::request::ReadBuffer{0, 16});
        // No reply could also mean that the time ran out; the check after it shows that the line
        // really hung up.
        EXPECT_EQ(cavo.risposta(), std::nullopt);
        EXPECT_TRUE(cavo.riagganciato());
    }
    EXPECT_EQ(sim.port(), "");
    EXPECT_EQ(porte(sim.ports_file()), nlohmann::json::array());

    sim.replug();
    ASSERT_NE(sim.port(), "");
    EXPECT_EQ(porte(sim.ports_file())[0]["porta"], sim.port());
    // An unplug still to come is void once the instrument has been taken off the bus by hand.
    sim.unplug_at_exchange(1);
    // If the armed unplug survived this, the load in leggi_programma would be the first exchange
    // and would take the instrument away again.
    sim.unplug();
    sim.replug();
    Cavo cavo(sim.port());
    EXPECT_EQ(leggi_programma(cavo, 1), sim.slot_bytes(1));
}

TEST(Simulatore, AStablePortKeepsItsPathAcrossAReplugWhileTheOldLineHangsUp) {
    Simulatore sim({.stable_port = true});
    const std::string stabile = (sim.state_dir() / "tty").string();
    ASSERT_EQ(sim.port(), stabile);
    EXPECT_EQ(porte(sim.ports_file())[0]["porta"], stabile);
    const auto pty = std::filesystem::read_symlink(stabile);
    // rfind with position 0 tests for a prefix: it gives 0 only when the text starts with
    // "/dev/pts/".
    EXPECT_EQ(pty.string().rfind("/dev/pts/", 0), 0u) << pty;

    // Opening follows the link once, so this descriptor stays tied to the first pseudo-terminal
    // wherever the link points later.
    Cavo vecchio(stabile);
    EXPECT_EQ(leggi_programma(vecchio, 3), sim.slot_bytes(3));
    sim.unplug();
    // symlink_status looks at the link itself. Following it would report a dangling link as absent
    // as well, and a link left behind would go unnoticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(stabile)))
        << "no port while unplugged";
    EXPECT_EQ(porte(sim.ports_file()), nlohmann::json::array());

    sim.replug();
    EXPECT_EQ(sim.port(), stabile);
    EXPECT_EQ(porte(sim.ports_file())[0]["porta"], stabile);
    EXPECT_NE(std::filesystem::read_symlink(stabile), pty) << "a new pseudo-terminal behind the same path";
    // The path works again by now, yet the old descriptor must still see its own line hang up.
    EXPECT_EQ(vecchio.risposta(), std::nullopt);
    EXPECT_TRUE(vecchio.riagganciato());
    Cavo nuovo(stabile);
    EXPECT_EQ(leggi_programma(nuovo, 3), sim.slot_bytes(3));
}

TEST(Simulatore, UpdateModeShowsTheBootloaderIdsAndShortSerialAndAnswersNothing) {
    // Chosen so that the sum wraps: 1 + 0xFFFFFFFF gives 00000000, and the bytes 34 12 give 1234,
    // together the short serial expected below.
    Simulatore sim({.serial = "0100000000003412FFFFFFFF"});
    Cavo normale(sim.port());
    sim.update_mode();
    EXPECT_EQ(normale.risposta(), std::nullopt);
    EXPECT_TRUE(normale.riagganciato());

    const auto listata = porte(sim.ports_file());
    ASSERT_EQ(listata.size(), 1u);
    EXPECT_EQ(listata[0]["porta"], sim.port());
    EXPECT_EQ(listata[0]["vid"], 0x0483);
    EXPECT_EQ(listata[0]["pid"], 0x5740);
    EXPECT_EQ(listata[0]["serie"], "000000001234");
    EXPECT_NE(listata[0]["prodotto"].get<std::string>().find("Tessaril"), std::string::npos);
    Cavo boot(sim.port());
    boot.invia(proto::request::LoadProgram{0});
    // Silence is the expected result here, so the wait is cut to 200 ms instead of the 60 s guard.
    EXPECT_EQ(boot.risposta(200ms), std::nullopt);

    sim.normal_mode();
    EXPECT_EQ(porte(sim.ports_file())[0]["vid"], 0xCAFE);
    Cavo di_nuovo(sim.port());
    EXPECT_EQ(leggi_programma(di_nuovo, 0), sim.slot_bytes(0));
}

TEST(Simulatore, TwoInstrumentsShareOnePortsFile) {
    Simulatore primo({.serial = "0123456789ABCDEF01234567"});
    Simulatore secondo({.serial = "FEDCBA9876543210FEDCBA98", .ports_file = primo.ports_file()});
    // Reads the file again at each call, so every check sees its current content.
    auto serie = [&] {
        std::set<std::string> s;
        for (const auto& voce : porte(primo.ports_file()))
            s.insert(voce["serie"].get<std::string>());
        return s;
    };
    EXPECT_EQ(serie(), (std::set<std::string>{primo.serial(), secondo.serial()}));
    // Only the entry of primo may go; the other simulator's has to survive the rewrite.
    primo.unplug();
    EXPECT_EQ(serie(), std::set<std::string>{secondo.serial()});
    // Update mode puts primo back on the list even from unplugged. It is then listed under its
    // short serial, so the entries are counted rather than compared with serial().
    primo.update_mode();
    EXPECT_EQ(serie().size(), 2u);
}

TEST(Simulatore, PacedAtWireSpeedARequestAndItsReplyTakeTheirBytesTime) {
    Simulatore sim({.wire_speed = true});
    Cavo cavo(sim.port());
    const auto inizio = std::chrono::steady_clock::now();
    // 81 requests and their replies come to 10 + 79 * 33 + 29 = 2646 bytes, which at 86,806 ns
    // each take about 229.7 ms. Only the lower bound is checked, since a busy machine may take
    // longer.
    const Bytes letto = leggi_programma(cavo, 9);
    // 6 + 4 bytes for the load, 12 + 21 for each of 79 reads and 12 + 17 for the last one.
    EXPECT_GE(std::chrono::steady_clock::now() - inizio,
              (10 + 79 * 33 + 29) * std::chrono::nanoseconds(86'806));
    EXPECT_EQ(letto, sim.slot_bytes(9));
}

// The demo way: standalone, driven through the control socket in its state folder, stopped by a signal.
TEST(Simulatore, StandaloneRunsUntilSignalledAndTakesItsPortBack) {
    const char* build = std::getenv("TESSARIL_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "TESSARIL_BUILD_DIR names the build folder";
    test::TempDir dir;
    const std::string programma = (std::filesystem::path(build) / "tools" / "tessaril-sim").string();
    const std::string stato = (dir / "stato").string();
    const std::string file = (dir / "porte.json").string();
    int uscita[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that adddup2 makes on standard
    // output is the one that stays open there.
    ASSERT_EQ(::pipe2(uscita, O_CLOEXEC), 0);
    posix_spawn_file_actions_t azioni;
    posix_spawn_file_actions_init(&azioni);
    posix_spawn_file_actions_adddup2(&azioni, uscita[1], STDOUT_FILENO);
    std::vector<std::string> argomenti{programma, "--state", stato, "--ports", file};
    // These pointers lead into the strings of argomenti, which must stay alive and unchanged until
    // the spawn. The list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> argv;
    for (auto& a : argomenti)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(::posix_spawn(&pid, programma.c_str(), &azioni, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&azioni);
    ::close(uscita[1]);

    // The parent has closed its own write end, so if the child exits without printing its line the
    // loop meets end of file instead of waiting forever.
    std::string pronto;
    char c;
    while (::read(uscita[0], &c, 1) == 1 && c != '\n')
        pronto += c;
    ::close(uscita[0]);
    ASSERT_EQ(pronto.rfind("pronto /dev/pts/", 0), 0u) << pronto;
    // "pronto " is 7 characters long; the rest of the line is the port's path.
    EXPECT_EQ(porte(file)[0]["porta"], pronto.substr(7));

    const int presa = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un indirizzo{};
    indirizzo.sun_family = AF_UNIX;
    std::strcpy(indirizzo.sun_path, (dir / "stato" / "controllo.sock").c_str());
    ASSERT_EQ(::connect(presa, reinterpret_cast<sockaddr*>(&indirizzo), sizeof indirizzo), 0);
    const std::string domanda = "port\n";
    ASSERT_EQ(::write(presa, domanda.data(), domanda.size()), static_cast<ssize_t>(domanda.size()));
    std::string risposta;
    // Reads up to the line end, not to end of file, so it does not depend on the simulator closing
    // the connection.
    while (::read(presa, &c, 1) == 1 && c != '\n')
        risposta += c;
    ::close(presa);
    EXPECT_EQ(risposta, "ok " + pronto.substr(7));

    ::kill(pid, SIGTERM);
    int stato_uscita = 0;
    ASSERT_EQ(::waitpid(pid, &stato_uscita, 0), pid);
    // A normal exit with status 0 shows that the simulator handled SIGTERM rather than being
    // killed by it; the empty ports file then shows that it took its entry out on the way.
    EXPECT_TRUE(WIFEXITED(stato_uscita) && WEXITSTATUS(stato_uscita) == 0);
    EXPECT_EQ(porte(file), nlohmann::json::array());
}

// The counts line is written by the simulator and read by the fixture through one pair of functions.
TEST(SimConteggio, TheCountsLineReadsBackAndAMalformedOneIsRefused) {
    // Every field has a different value, so two fields swapped in writing or reading would show.
    const sim::Conteggio c{7, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(sim::in_testo(c), "total=7 load=1 read=2 write=3 save=4 calibration=5 other=6");
    EXPECT_EQ(sim::da_testo(sim::in_testo(c)), c);
    // An empty line, one that lacks its last field, and one whose total is not a number.
    for (const char* rotta : {"", "total=1 load=1 read=1 write=1 save=1 calibration=1",
                              "total=x load=1 read=1 write=1 save=1 calibration=1 other=1"})
        EXPECT_EQ(sim::da_testo(rotta), std::nullopt) << rotta;
}

} // namespace
} // namespace tessaril
