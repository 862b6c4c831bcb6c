// Discovery and the device link against the simulated instrument on a pseudo-terminal.

#include "tessaril-device/device.h"

#include "tessaril-core/le.h"
#include "tests/support/simulatore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace tessaril::device {
namespace {

using test::Simulatore;

// The parameter has no name because the lookup goes through find_all(); it is there so that a
// caller must already have a simulator running. Failures are thrown, not asserted, because a
// function that returns a value cannot use the ASSERT macros, and GoogleTest reports an escaping
// exception as a failure of the test.
Found trova(Simulatore&) {
    auto trovati = find_all();
    if (!trovati) throw std::runtime_error(to_string(trovati.error()));
    // Anything but exactly one listed instrument stops the test here, so front() below cannot pick
    // the wrong unit or read an empty list.
    if (trovati->size() != 1) throw std::runtime_error("expected one instrument");
    return trovati->front();
}

// The open link is moved out of the local result and belongs to the caller: the port stays held
// for as long as the returned Device lives, which the tests on exclusive opening rely on.
Device apri(Simulatore& sim) {
    auto device = Device::open(trova(sim));
    if (!device) throw std::runtime_error(to_string(device.error()));
    return std::move(*device);
}

// Turns raw slot bytes into a Program so that a test can compare or edit it. Bytes that do not
// parse throw, which ends the calling test with the parser's own text.
program::Program programma_da(std::vector<std::uint8_t> byte) {
    auto p = program::parse(byte);
    if (!p) throw std::runtime_error(program::to_string(p.error()));
    return std::move(*p);
}

// The slot's program as the simulator holds it, with another name.
program::Program rinominato(Simulatore& sim, slot::Slot slot, const std::string& nome) {
    // Starting from the slot's own bytes keeps everything but the name equal to what is stored, so
    // a later mismatch can be put down to the name alone.
    auto p = programma_da(sim.slot_bytes(slot));
    EXPECT_TRUE(p.set_name(nome));
    return p;
}

// Builds the calibration reply the simulator would send for one record: four leading bytes, the
// last three being the voice, part and index, then the 24 bytes of the record copied from the
// table. The indices must stay within 8 voices, 6 parts and 40 entries, because the copy does no
// range check.
std::vector<std::uint8_t> record_calibrazione(Simulatore& sim, std::uint8_t voice, std::uint8_t part,
                                              std::uint8_t index) {
    auto tabella = sim.calibration();
    // Records lie voice by voice, then part by part, then by index, 24 bytes each. For voice 2,
    // part 3, index 4 that is ((2 * 6 + 3) * 40 + 4) * 24 = 604 * 24 = 14496.
    std::size_t inizio = ((voice * 6u + part) * 40u + index) * 24u;
    std::vector<std::uint8_t> payload{0x01, voice, part, index};
    payload.insert(payload.end(), tabella.begin() + inizio, tabella.begin() + inizio + 24);
    return payload;
}

// ---- Discovery

TEST(DiscoveryConSimulatore, FindsTheInstrumentInEachModeAndTellsItIsTheSameUnit) {
    Simulatore sim;
    auto trovati = find_all();
    ASSERT_TRUE(trovati);
    // Comparing the whole list checks the port, the serial and that there is no second entry, all
    // at once.
    EXPECT_EQ(*trovati, (std::vector<Found>{{sim.port(), sim.serial()}}));
    EXPECT_TRUE(find_bootloader()->empty());

    // Switching modes moves the unit from one listing to the other: the normal search must lose it
    // at the same time as the bootloader search gains it.
    sim.update_mode();
    EXPECT_TRUE(find_all()->empty());
    auto boot = find_bootloader();
    ASSERT_TRUE(boot);
    ASSERT_EQ(boot->size(), 1u);
    // The bootloader entry carries the serial in the form serie_corta() gives, so the two modes
    // are matched through stessa_macchina() and not by comparing the serials directly.
    EXPECT_EQ(boot->front().serie, serie_corta(sim.serial()));
    EXPECT_TRUE(stessa_macchina(sim.serial(), boot->front()));

    sim.normal_mode();
    EXPECT_EQ(find_all()->size(), 1u);
}

// ---- Reading

TEST(DeviceConSimulatore, ReadsEverySlotByteExact) {
    Simulatore sim;
    Device device = apri(sim);
    ASSERT_TRUE(device.drain());
    for (slot::Slot s = 0; s <= slot::LAST; ++s) {
        auto letto = device.read_program(s, program::FORMAT_SIZE);
        ASSERT_TRUE(letto) << "slot " << s << ": " << to_string(letto.error());
        auto atteso = sim.slot_bytes(s);
        // Compares the raw bytes and not parsed programs, so a field that the parser would ignore
        // or normalise still has to arrive intact.
        ASSERT_TRUE(std::equal(letto->bytes().begin(), letto->bytes().end(), atteso.begin(), atteso.end()))
            << "slot " << s;
    }
    auto conti = sim.counts();
    // One load per slot, then 80 reads to fetch it. The total of 500 * 81 = 40500 leaves no room
    // for repeated requests, nor for a counted exchange from drain().
    EXPECT_EQ(conti.load, 500u);
    EXPECT_EQ(conti.read, 500u * 80u);
    EXPECT_EQ(conti.total, 500u * 81u);
}

TEST(DeviceConSimulatore, AnUnknownFormatWordIsTheProgramErrorText) {
    Simulatore sim;
    auto byte = sim.slot_bytes(3);
    // The altered word goes into the simulator's slot before the link is opened, so the transfer
    // itself succeeds and it is the parsing of the received bytes that fails.
    le::write<std::uint32_t>(byte, program::FORMAT_WORD_AT, 0x12345678);
    sim.set_slot(3, byte);
    Device device = apri(sim);
    auto letto = device.read_program(3, program::FORMAT_SIZE);
    ASSERT_FALSE(letto);
    EXPECT_EQ(letto.error(), DeviceError{BadProgram{program::UnknownVersion{0x12345678}}});
    // The device error wraps the program error and adds no words of its own: both texts must be
    // identical.
    EXPECT_EQ(to_string(letto.error()), program::to_string(program::UnknownVersion{0x12345678}));
}

// ---- Writing

TEST(DeviceConSimulatore, WritesVerifiesAndLeavesAnEqualSlotAlone) {
    Simulatore sim;
    Device device = apri(sim);
    const auto vecchio = sim.save_counter(7);
    // The contents come from slot 42 and go to slot 7 under a new name, so the slot cannot already
    // hold an equal program and the write has to happen.
    auto nuovo = programma_da(sim.slot_bytes(42));
    ASSERT_TRUE(nuovo.set_name("Written"));
    // An arbitrary counter in the program handed over shows that it does not end up in the slot:
    // the instrument counts its own saves, so the slot goes from vecchio to vecchio + 1.
    nuovo.set_save_counter(0xDEAD);

    auto scritto = device.write_and_verify(7, nuovo);
    ASSERT_TRUE(scritto) << to_string(scritto.error());
    EXPECT_EQ(scritto->value_or(0), vecchio + 1) << "the save counter read back";
    auto atteso = nuovo;
    atteso.set_save_counter(vecchio + 1);
    EXPECT_EQ(programma_da(sim.slot_bytes(7)), atteso);
    auto conti = sim.counts();
    // Two full reads, one to compare before writing and one to verify after it, make 2 loads and 2
    // * 80 = 160 reads. With 80 writes and 1 save the total is 2 + 160 + 80 + 1 = 243.
    EXPECT_EQ(conti.load, 2u);
    EXPECT_EQ(conti.read, 160u);
    EXPECT_EQ(conti.write, 80u);
    EXPECT_EQ(conti.save, 1u);
    EXPECT_EQ(conti.total, 243u);

    // The same program under any save counter is already there: one read and nothing written.
    sim.reset_counts();
    nuovo.set_save_counter(1);
    auto di_nuovo = device.write_and_verify(7, nuovo);
    ASSERT_TRUE(di_nuovo) << to_string(di_nuovo.error());
    // Success with an empty optional means that the slot already held the program; a filled one
    // carries the counter read back after a save.
    EXPECT_FALSE(di_nuovo->has_value());
    conti = sim.counts();
    // 81 is the single comparison read, 1 load plus 80 reads. The slot's counter below is
    // unchanged because no save was sent.
    EXPECT_EQ(conti.total, 81u);
    EXPECT_EQ(conti.write + conti.save, 0u);
    EXPECT_EQ(sim.save_counter(7), vecchio + 1);
}

// What the caller last read there, save counter included, must still be in the slot: otherwise the slot is
// only read, and nothing is sent to it.
TEST(DeviceConSimulatore, ASlotSavedSinceTheCallerReadItIsNotWrittenOver) {
    Simulatore sim;
    Device device = apri(sim);
    const auto letto = programma_da(sim.slot_bytes(7));
    // A save from the panel after the caller's read makes `letto` out of date. The counts are
    // reset afterwards so that the total below covers the write attempt alone.
    sim.panel_save(7);
    const auto dal_pannello = sim.slot_bytes(7);
    sim.reset_counts();

    auto r = device.write_and_verify(7, rinominato(sim, 7, "Mine"), &letto);

    ASSERT_FALSE(r);
    // The error carries the program found in the slot, so a caller can show it or take it as the
    // new basis for another attempt, as the second half of this test does.
    EXPECT_EQ(r.error(), (DeviceError{Changed{7, programma_da(dal_pannello)}}));
    EXPECT_EQ(to_string(r.error()),
              "slot 007 was saved on the instrument since it was last read, so nothing was written to it");
    EXPECT_EQ(sim.counts().total, 81u);
    EXPECT_EQ(sim.slot_bytes(7), dal_pannello);

    // What it holds now is written over.
    const auto ora = programma_da(dal_pannello);
    auto scritto = device.write_and_verify(7, rinominato(sim, 7, "Mine"), &ora);
    ASSERT_TRUE(scritto) << to_string(scritto.error());
    EXPECT_EQ(programma_da(sim.slot_bytes(7)).name(), "Mine");
}

TEST(DeviceConSimulatore, ASlotPastTheWorkingRangeIsRefusedBeforeAnyExchange) {
    Simulatore sim;
    Device device = apri(sim);
    // 500 is one past the last working slot. The program comes from slot 1 because the simulator
    // has to supply valid bytes for it; the refusal concerns the destination alone.
    auto r = device.write_and_verify(500, rinominato(sim, 1, "X"));
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), "slot 500 is outside the working range (000-499)");
    EXPECT_EQ(sim.counts().total, 0u);
}

TEST(DeviceConSimulatore, AProtectedInstrumentFailsTheReadBackOnceNamingWhatDiffers) {
    Simulatore sim;
    sim.protect(true);
    Device device = apri(sim);
    // With protection on, the write and the save go through without an error, and it is the
    // read-back that reveals the old contents. Since the name is the one thing changed, the text
    // lists just that field.
    auto r = device.write_and_verify(12, rinominato(sim, 12, "Renamed"));
    ASSERT_FALSE(r);
    EXPECT_EQ(
        to_string(r.error()),
        "slot 012 was written and read back: the instrument still holds something else (nome). There is "
        "a memory protection switch on the back: set it to the left from the player's perspective");
    // One save shows that a failed verification is reported at once and the write is not repeated.
    EXPECT_EQ(sim.counts().save, 1u);
}

TEST(DeviceConSimulatore, ACounterThatDoesNotGoUpByOneIsANoteOnly) {
    Simulatore sim;
    // Makes the instrument's counter advance by 2 for a save, so the verification finds vecchio +
    // 2 where vecchio + 1 was expected while the rest of the program matches.
    sim.counter_step(2);
    const auto vecchio = sim.save_counter(13);
    Device device = apri(sim);
    testing::internal::CaptureStderr();
    auto r = device.write_and_verify(13, rinominato(sim, 13, "Stepped"));
    // The capture is ended before the first ASSERT: an early return would otherwise leave stderr
    // captured, and GoogleTest allows one such capture at a time.
    std::string nota = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(r->value_or(0), vecchio + 2) << "the counter actually read back, not the one expected";
    // If the counter was 0x10, the note reads "atteso 0x00000011, trovato 0x00000012". Comparing
    // the whole captured text also proves that nothing else was printed during the write.
    char attesa[128];
    std::snprintf(attesa, sizeof attesa, "nota: slot 013, contatore atteso 0x%08X, trovato 0x%08X\n",
                  vecchio + 1, vecchio + 2);
    EXPECT_EQ(nota, attesa);
}

// ---- Replies out of place

TEST(DeviceConSimulatore, APanelEventDuringAWaitIsPassedOver) {
    Simulatore sim;
    Device device = apri(sim);
    // One event is placed directly ahead of the awaited reply and another is sent before the read
    // starts. Neither may be taken for the answer or end the wait, and the program must still
    // arrive whole.
    sim.insert_before_next_reply({0x08, 1, 0, 0, 0});
    sim.panel_event({0x09, 2, 0, 0, 0, 200, 0, 0, 0});
    auto letto = device.read_program(5, program::FORMAT_SIZE);
    ASSERT_TRUE(letto) << to_string(letto.error());
    EXPECT_EQ(*letto, programma_da(sim.slot_bytes(5)));
}

TEST(DeviceConSimulatore, AnotherReplyInPlaceOfTheAckIsUnexpected) {
    Simulatore sim;
    Device device = apri(sim);
    // Unlike a panel event, a well-formed reply of the wrong kind ends the exchange with an error.
    // The bytes after the first hold 7 in little-endian order, hence HwVersion(7) in the text.
    sim.replace_next_reply({0x0A, 7, 0, 0, 0});
    auto letto = device.read_program(5, program::FORMAT_SIZE);
    ASSERT_FALSE(letto);
    EXPECT_EQ(to_string(letto.error()), "to load_program the instrument answered HwVersion(7)");
}

TEST(DeviceConSimulatore, ProgramDataShortOfWhatWasAskedIsALengthError) {
    Simulatore sim;
    Device device = apri(sim);
    // The load is acknowledged normally; the first data reply then loses one byte, 16 - 1 = 15,
    // and the read stops there instead of going on with a gap.
    sim.trim_next_data(1);
    auto letto = device.read_program(5, program::FORMAT_SIZE);
    ASSERT_FALSE(letto);
    EXPECT_EQ(to_string(letto.error()), "at offset 0 16 bytes were asked for and 15 arrived");
}

struct CasoGuasto {
    std::string nome;
    // Run on the simulator once the link is open, just before the read that has to fail.
    std::function<void(Simulatore&)> guasto;
};
// GoogleTest finds this overload through the type's namespace and prints the case by name;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const CasoGuasto& c, std::ostream* os) {
    *os << c.nome;
}

class Risposta : public testing::TestWithParam<CasoGuasto> {};

// Each fault spoils a single reply, so the first read times out on its load without a second
// attempt. The next read on the same Device must succeed, which shows that leftovers of the
// damaged frame do not corrupt the frames after it.
TEST_P(Risposta, ALostOrGarbledReplyTimesOutAndTheLinkGoesOn) {
    Simulatore sim;
    Device device = apri(sim);
    GetParam().guasto(sim);
    auto letto = device.read_program(5, program::FORMAT_SIZE);
    ASSERT_FALSE(letto);
    EXPECT_EQ(to_string(letto.error()), "the instrument did not answer load_program within 1.5s");
    auto di_nuovo = device.read_program(5, program::FORMAT_SIZE);
    ASSERT_TRUE(di_nuovo) << to_string(di_nuovo.error());
    EXPECT_EQ(*di_nuovo, programma_da(sim.slot_bytes(5)));
}

// The last argument names each case after its `nome`, which therefore has to be unique in the
// suite and made of letters and digits, as GoogleTest requires of test names.
INSTANTIATE_TEST_SUITE_P(
    Guasti, Risposta,
    testing::Values(CasoGuasto{"Lost", [](Simulatore& sim) { sim.lose_replies(); }},
                    CasoGuasto{"Truncated",
                               [](Simulatore& sim) { sim.garble_next_reply(test::Storpiatura::Truncated); }},
                    CasoGuasto{"Overflowing",
                               [](Simulatore& sim) { sim.garble_next_reply(test::Storpiatura::Overflow); }}),
    [](const auto& info) { return info.param.nome; });

// ---- The port

TEST(DeviceConSimulatore, ASecondOpenIsBusyUntilTheFirstLinkIsDropped) {
    Simulatore sim;
    auto found = trova(sim);
    {
        // The inner block sets the lifetime of the first link: leaving it destroys `prima` and
        // frees the port, so the same Found can be opened again below.
        Device prima = apri(sim);
        auto seconda = Device::open(found);
        ASSERT_FALSE(seconda);
        EXPECT_EQ(
            to_string(seconda.error()),
            "the Tessaril on " + found.porta +
                " is already open in another window. One program at a time on the cable: close the other "
                "one and try again");
    }
    EXPECT_TRUE(Device::open(found));
}

TEST(DeviceConSimulatore, UnplugMidExchangeDropsTheLinkAndTheReplugIsFoundAgain) {
    Simulatore sim;
    Device device = apri(sim);
    // A whole read takes 81 exchanges, so the tenth falls in the middle of the transfer, after
    // some data has already arrived.
    sim.unplug_at_exchange(10);
    auto letto = device.read_program(5, program::FORMAT_SIZE);
    ASSERT_FALSE(letto);
    ASSERT_TRUE(std::holds_alternative<Io>(letto.error())) << to_string(letto.error());
    EXPECT_EQ(to_string(letto.error()), "serial port: the device was disconnected");
    EXPECT_FALSE(device.vivo());
    // A dead link keeps answering with an Io error; it does not reconnect by itself. After the
    // replug a new Device has to be opened.
    EXPECT_TRUE(std::holds_alternative<Io>(device.read_program(5, program::FORMAT_SIZE).error()));
    EXPECT_TRUE(find_all()->empty());

    sim.replug();
    Device di_nuovo = apri(sim);
    auto riletto = di_nuovo.read_program(5, program::FORMAT_SIZE);
    ASSERT_TRUE(riletto) << to_string(riletto.error());
    EXPECT_EQ(*riletto, programma_da(sim.slot_bytes(5)));
}

TEST(DeviceConSimulatore, AReplugUnderTheSamePathLeavesTheOldLinkDeadAndANewOneReads) {
    // With a stable port the replugged unit returns under the same path, so the Found values are
    // equal and cannot reveal that the old link is gone; vivo() has to.
    Simulatore sim({.stable_port = true});
    const Found found = trova(sim);
    Device device = apri(sim);
    ASSERT_TRUE(device.read_program(5, program::FORMAT_SIZE));
    sim.panel_event({0x08, 1, 0, 0, 0});
    EXPECT_TRUE(device.vivo()) << "an event sent unasked is no hang-up";

    sim.unplug();
    sim.replug();
    EXPECT_EQ(trova(sim), found) << "the same port, the same instrument";
    EXPECT_FALSE(device.vivo());
    // The old Device still exists at this point, and it must not stand in the way of the new link
    // to the same path.
    Device di_nuovo = apri(sim);
    EXPECT_TRUE(di_nuovo.vivo());
    auto seconda = Device::open(found);
    ASSERT_FALSE(seconda) << "the port opened through the link is held as exclusively as any other";
    EXPECT_TRUE(std::holds_alternative<Busy>(seconda.error())) << to_string(seconda.error());
    auto riletto = di_nuovo.read_program(5, program::FORMAT_SIZE);
    ASSERT_TRUE(riletto) << to_string(riletto.error());
    EXPECT_EQ(*riletto, programma_da(sim.slot_bytes(5)));
}

// ---- Calibration

TEST(DeviceConSimulatore, ReadsTheWholeCalibrationTableAsTheInstrumentHoldsIt) {
    Simulatore sim;
    Device device = apri(sim);
    std::vector<std::uint8_t> letta;
    // The loops run in the order of the table, voice outermost and index innermost, so the records
    // appended to `letta` line up with the simulator's bytes.
    for (std::uint8_t voice = 0; voice < 8; ++voice)
        for (std::uint8_t part = 0; part < 6; ++part)
            for (std::uint8_t index = 0; index < 40; ++index) {
                auto c = device.read_calibration(voice, part, index);
                ASSERT_TRUE(c) << to_string(c.error());
                for (float f : *c) {
                    std::uint8_t b[4];
                    // The floats are compared through their bytes: a NaN would not equal itself as
                    // a number, and 0.0 would equal -0.0.
                    std::memcpy(b, &f, 4);
                    letta.insert(letta.end(), b, b + 4);
                }
            }
    EXPECT_EQ(letta, sim.calibration());
    // 8 * 6 * 40 = 1920 records with one request each, so no record needed a retry.
    EXPECT_EQ(sim.counts().calibration, 1920u);
}

struct CasoCalibrazione {
    std::string nome;
    std::function<void(Simulatore&)> guasto;
    // Counts the requests that reach the simulator, the failed ones included.
    unsigned tentativi;
    bool riesce;
};

void PrintTo(const CasoCalibrazione& c, std::ostream* os) {
    *os << c.nome;
}

class Calibrazione : public testing::TestWithParam<CasoCalibrazione> {};

// A calibration read, unlike a program read, is repeated when no fitting answer comes. The request
// count separates success at the first attempt from success after retries.
TEST_P(Calibrazione, RetriesUpToFourTimes) {
    Simulatore sim;
    Device device = apri(sim);
    GetParam().guasto(sim);
    auto c = device.read_calibration(2, 3, 4);
    if (GetParam().riesce) {
        ASSERT_TRUE(c) << to_string(c.error());
        auto atteso = record_calibrazione(sim, 2, 3, 4);
        // Skips the four leading bytes of the expected payload and compares the 24 bytes of the
        // record, which are six floats.
        EXPECT_EQ(std::memcmp(c->data(), atteso.data() + 4, 24), 0);
    } else {
        ASSERT_FALSE(c);
        EXPECT_EQ(to_string(c.error()), "the instrument did not answer read_calibration within 1.5s");
    }
    EXPECT_EQ(sim.counts().calibration, GetParam().tentativi);
}

// A record for index 5 does not answer a request for index 4: it is ignored, the first attempt
// runs out and the second succeeds, hence 2. Three lost replies use up three attempts and leave
// the fourth to succeed; with total silence the fourth is also the last.
INSTANTIATE_TEST_SUITE_P(
    Casi, Calibrazione,
    testing::Values(
        CasoCalibrazione{"AnotherRecordIsPassedOver",
                         [](Simulatore& sim) { sim.replace_next_reply(record_calibrazione(sim, 2, 3, 5)); },
                         2, true},
        CasoCalibrazione{"ThreeLostRepliesThenTheFourthAttempt", [](Simulatore& sim) { sim.lose_replies(3); },
                         4, true},
        CasoCalibrazione{"SilenceFailsAfterFourAttempts", [](Simulatore& sim) { sim.silence(); }, 4, false}),
    [](const auto& info) { return info.param.nome; });

} // namespace
} // namespace tessaril::device
