// The device link against an instrument the test scripts request by request, for what the simulated
// instrument cannot stage exactly: which exchange goes unanswered, and a reply that arrives between two
// exchanges.

#include "tessaril-device/device.h"

#include "tessaril-device/tests/pty_finto.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tessaril::device {
namespace {

namespace rq = proto::request;
namespace rp = proto::reply;

// An instrument holding one program in every slot; it leaves unanswered the requests `tace` picks.
class Copione {
  public:
    explicit Copione(program::Program programma) : programma_(std::move(programma)) {}

    // Called by operator() with the mutex held, so it must not call ricevute(), which locks the
    // same mutex. The lock does not cover assigning it, so the tests set it before handing the
    // script to gioca.
    std::function<bool(const proto::Request&)> tace = [](const proto::Request&) { return false; };

    // Logs the request before asking tace, so an unanswered request is in the log too. Writes and
    // saves are acknowledged but change nothing: a later read still returns the original program.
    std::vector<proto::Reply> operator()(const proto::Request& request) {
        std::lock_guard lock(mutex_);
        ricevute_.push_back(request);
        if (tace(request)) return {};
        if (const auto* r = std::get_if<rq::ReadBuffer>(&request)) {
            // The range asked for must lie inside the program; subspan does not check it.
            auto byte = programma_.bytes().subspan(r->offset, r->length);
            return {rp::ProgramData{{byte.begin(), byte.end()}}};
        }
        return {rp::Ack{}};
    }

    std::vector<proto::Request> ricevute() {
        std::lock_guard lock(mutex_);
        return ricevute_;
    }

  private:
    program::Program programma_;
    std::mutex mutex_;
    std::vector<proto::Request> ricevute_;
};

// Throws because a helper that returns a value cannot use the ASSERT macros; the exception fails
// the calling test.
Device apri(const test::PtyFinto& pty) {
    auto device = Device::open({pty.percorso(), std::nullopt});
    if (!device) throw std::runtime_error(to_string(device.error()));
    return std::move(*device);
}

template <class T> bool di_tipo(const proto::Request& r) {
    return std::holds_alternative<T>(r);
}

// The label serves twice, as the exchange name expected in the Timeout and as the test's name
// suffix, so it must be unique and hold only letters, digits and underscores. With scrive the case
// runs write_and_verify, otherwise read_program.
struct CasoSilenzio {
    std::string label;
    bool (*tace)(const proto::Request&);
    bool scrive;
};

// GoogleTest finds this by argument lookup and prints the label in place of the raw bytes of the
// struct.
void PrintTo(const CasoSilenzio& c, std::ostream* os) {
    *os << c.label;
}

class Silenzio : public testing::TestWithParam<CasoSilenzio> {};

TEST_P(Silenzio, AnUnansweredRequestTimesOutNamingItsExchange) {
    auto nel_modulo = test::programma("In the slot", 1);
    // Must differ from the program in the slot: an equal one would not be written, and the write
    // and save cases would never reach the request they silence.
    auto da_scrivere = test::programma("New", 2);
    // Shared, because the lambda given to the pty and the test both use it: the test reads the log
    // at the end.
    auto copione = std::make_shared<Copione>(nel_modulo);
    copione->tace = GetParam().tace;
    test::PtyFinto pty;
    pty.gioca([copione](const proto::Request& r) { return (*copione)(r); });
    Device device = apri(pty);

    DeviceError errore;
    if (GetParam().scrive) {
        auto r = device.write_and_verify(7, da_scrivere);
        ASSERT_FALSE(r);
        errore = r.error();
    } else {
        auto r = device.read_program(7, program::FORMAT_SIZE);
        ASSERT_FALSE(r);
        errore = r.error();
    }
    EXPECT_EQ(errore, DeviceError{Timeout{GetParam().label}});
    EXPECT_EQ(to_string(errore), "the instrument did not answer " + GetParam().label + " within 1.5s");
    // Nothing is retried: the unanswered request was the last one sent.
    EXPECT_TRUE(GetParam().tace(copione->ricevute().back()));
}

// The first two cases stop a read at its load and at its buffer read; the last two let the earlier
// requests of a write through and stop it at the buffer write and at the save.
INSTANTIATE_TEST_SUITE_P(Scambi, Silenzio,
                         testing::Values(CasoSilenzio{"load_program", di_tipo<rq::LoadProgram>, false},
                                         CasoSilenzio{"read_program", di_tipo<rq::ReadBuffer>, false},
                                         CasoSilenzio{"write_program", di_tipo<rq::WriteBuffer>, true},
                                         CasoSilenzio{"save_program", di_tipo<rq::SaveProgram>, true}),
                         [](const auto& info) { return info.param.label; });

TEST(Collegamento, AReplyArrivingAfterItsExchangeFailedIsNotTakenByTheNextOne) {
    auto programma = test::programma("Late", 3);
    auto copione = std::make_shared<Copione>(programma);
    std::atomic<int> caricamenti = 0;
    // The type check comes first, so the counter counts loads alone: the first load sees 0 and
    // stays unanswered, the second sees 1 and is acknowledged.
    copione->tace = [&caricamenti](const proto::Request& r) {
        return di_tipo<rq::LoadProgram>(r) && caricamenti++ == 0;
    };
    test::PtyFinto pty;
    pty.gioca([copione](const proto::Request& r) { return (*copione)(r); });
    Device device = apri(pty);

    auto prima = device.read_program(4, program::FORMAT_SIZE);
    ASSERT_FALSE(prima);
    EXPECT_EQ(prima.error(), DeviceError{Timeout{"load_program"}});

    // The acknowledgement of the first load shows up late, before the next exchange starts.
    pty.scrivi(*proto::frame(rp::Ack{}));
    // The late Ack must be waiting before the next read begins; if it landed after that read's
    // drain, the result would depend on timing.
    pty.attendi_consegna();

    // If the stale Ack were taken for the second load's answer, that load's own Ack would then
    // arrive where program data is expected, and the read would fail.
    auto dopo = device.read_program(4, program::FORMAT_SIZE);
    ASSERT_TRUE(dopo) << to_string(dopo.error());
    EXPECT_EQ(*dopo, programma);
}

TEST(Collegamento, ADrainDropsStaleFramesAndAHalfFrame) {
    auto programma = test::programma("Stale", 4);
    auto copione = std::make_shared<Copione>(programma);
    test::PtyFinto pty;
    Device device = apri(pty);

    auto stantio = *proto::frame(rp::Ack{});
    auto mezzo = *proto::frame(rp::ProgramData{{1, 2, 3}});
    // Without its last byte the frame stays unfinished, so a reader that kept it would join the
    // next reply's bytes to it and spoil that reply.
    mezzo.pop_back();
    stantio.insert(stantio.end(), mezzo.begin(), mezzo.end());
    pty.scrivi(stantio);
    pty.attendi_consegna();
    ASSERT_TRUE(device.drain());

    // The script starts only after the drain, so the stale bytes were all the drain had to deal
    // with.
    pty.gioca([copione](const proto::Request& r) { return (*copione)(r); });
    auto letto = device.read_program(0, program::FORMAT_SIZE);
    ASSERT_TRUE(letto) << to_string(letto.error());
    EXPECT_EQ(*letto, programma);
}

// With size 0 the slot is still loaded, but no ReadBuffer follows; the empty result is then
// refused as a program of the wrong size, 0. The log proves it by holding a single LoadProgram.
TEST(Collegamento, ReadingZeroBytesExchangesNothing) {
    auto copione = std::make_shared<Copione>(test::programma("", 5));
    test::PtyFinto pty;
    pty.gioca([copione](const proto::Request& r) { return (*copione)(r); });
    Device device = apri(pty);
    auto r = device.read_program(3, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DeviceError{BadProgram{program::WrongSize{0}}});
    auto ricevute = copione->ricevute();
    ASSERT_EQ(ricevute.size(), 1u);
    EXPECT_EQ(ricevute[0], proto::Request{rq::LoadProgram{3}});
}

} // namespace
} // namespace tessaril::device
