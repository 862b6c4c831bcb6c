/*
 * Pins the byte layout of the instrument protocol from both ends. Two tables pair typed requests
 * and replies with their payload bytes, and the same rows drive the encoder and the decoder, so
 * the two directions cannot drift apart unnoticed. Further tables list inputs that each direction
 * must refuse, in most cases with the exact error value and its text. The last tests pass whole
 * frames through the COBS reader and check the wording of framing errors. The tests share no
 * mutable state, so they can run in any order.
 */
#include "tessaril-core/proto.h"

#include "tests/support/hex.h"

#include <gtest/gtest.h>

namespace tessaril::proto {
namespace {

using test::hex;
using test::hex_run;

// Fills the block with 1, 2, ... n, so a byte that is dropped, repeated or moved shows up in the
// comparison. The value would wrap to 0 at n = 256; the blocks built here have at most 33 bytes.
Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i + 1);
    return b;
}

// One row ties a typed request to its bare payload and, where pinned, to the complete frame as it
// goes over the wire.
struct RequestVector {
    const char* what;
    Request request;
    Bytes payload;
    Bytes frame; // empty: not pinned
};

std::vector<RequestVector> request_vectors() {
    // Multi-byte fields travel low byte first: program 300 is 0x012C and becomes 2C 01. A frame
    // has a 00 at both ends, and each COBS code byte inside gives the distance to the next zero of
    // the payload. So 0D 07 00 becomes 03 0D 07 (two bytes, then a zero) and 01 (nothing more).
    // ReadBuffer sends its length in four bytes, while WriteBuffer and FlashWrite send their count
    // in one.
    return {
        {"load program 300", request::LoadProgram{300}, hex("0C 2C 01"), hex("00 04 0C 2C 01 00")},
        {"save program 7", request::SaveProgram{7}, hex("0D 07 00"), hex("00 03 0D 07 01 00")},
        {"read buffer 0, 16", request::ReadBuffer{0, 16}, hex("0A 00 00 00 00 10 00 00 00"),
         hex("00 02 0A 01 01 01 02 10 01 01 01 00")},
        {"read buffer 1264, 12", request::ReadBuffer{1264, 12}, hex("0A F0 04 00 00 0C 00 00 00"),
         hex("00 04 0A F0 04 01 02 0C 01 01 01 00")},
        {"write buffer 1264, 12 zeros", request::WriteBuffer{1264, Bytes(12, 0)},
         hex("0B F0 04 00 00 0C" + hex_run("00", 12)),
         hex("00 04 0B F0 04 01 02 0C" + hex_run("01", 12) + "00")},
        {"write buffer 16 bytes",
         request::WriteBuffer{0x01020304, counting(16)},
         hex("0B 04 03 02 01 10 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"),
         {}},
        {"write buffer no bytes", request::WriteBuffer{5, {}}, hex("0B 05 00 00 00 00"), {}},
        {"read calibration 1, 2, 3", request::ReadCalibration{1, 2, 3}, hex("05 01 02 03"),
         hex("00 05 05 01 02 03 00")},
        {"flash write at the window's end",
         request::FlashWrite{0x0807FFE0, counting(32)},
         hex("15 E0 FF 07 08 20 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 "
             "1A "
             "1B 1C 1D 1E 1F 20"),
         {}},
        {"flash write at the window's start",
         request::FlashWrite{0x08020000, hex("AA")},
         hex("15 00 00 02 08 01 AA"),
         {}},
        {"bare 01", request::Bare::Op01, hex("01"), hex("00 02 01 00")},
        {"bare 02", request::Bare::Op02, hex("02"), {}},
        {"bare 0E", request::Bare::Op0E, hex("0E"), {}},
        {"bare 0F", request::Bare::Op0F, hex("0F"), {}},
        {"bare 12", request::Bare::Op12, hex("12"), {}},
        {"bare 13", request::Bare::Op13, hex("13"), {}},
        {"bare 14", request::Bare::Op14, hex("14"), {}},
    };
}

TEST(Request, EncodesGoldenVectors) {
    for (const auto& c : request_vectors()) {
        SCOPED_TRACE(c.what);
        auto p = payload(c.request);
        // The text after << is evaluated only when the assertion fails, so error() is not called
        // on a good result. The other assertions that print an error or a decoded reply rely on
        // the same rule.
        ASSERT_TRUE(p) << to_string(p.error());
        EXPECT_EQ(*p, c.payload);
        auto f = frame(c.request);
        ASSERT_TRUE(f);
        if (!c.frame.empty()) {
            EXPECT_EQ(*f, c.frame);
        }
        // Framing adds three bytes: the 00 at each end and one COBS code byte. This holds because
        // the payloads are short; COBS needs a second extra byte only for runs of 254 or more
        // bytes without a zero. Rows with no pinned frame still get this check.
        EXPECT_EQ(f->size(), c.payload.size() + 3);
    }
}

TEST(Request, RefusesFieldsThatDoNotFit) {
    struct Case {
        const char* what;
        Request request;
        ProtoError error;
        const char* text;
    };
    // The block length is tested before the address: 33 bytes at address 0 break both rules and
    // must give TooLong. At the upper edge, 0x0807FFE1 + 32 ends at 0x08080001, one byte too far.
    // 0xFFFFFFF0 + 32 wraps to 0x10 in 32 bits, so a check that added in 32 bits and compared only
    // that end with the limit would let it through. An empty block outside the window is refused
    // too.
    const std::vector<Case> cases = {
        {"read buffer of 17", request::ReadBuffer{0, 17}, TooLong{17, 16},
         "a 17 byte block, the maximum is 16"},
        {"read buffer of 4 billion", request::ReadBuffer{0, 0xFFFFFFFF}, TooLong{0xFFFFFFFF, 16},
         "a 4294967295 byte block, the maximum is 16"},
        {"write buffer of 17", request::WriteBuffer{0, counting(17)}, TooLong{17, 16},
         "a 17 byte block, the maximum is 16"},
        {"flash write of 33", request::FlashWrite{0x08020000, counting(33)}, TooLong{33, 32},
         "a 33 byte block, the maximum is 32"},
        {"flash write past the window", request::FlashWrite{0x0807FFE1, counting(32)},
         OutOfWindow{32, 0x0807FFE1},
         "record di 32 byte a 0x0807FFE1: fuori dalla finestra consentita 0x08020000-0x0807FFFF"},
        {"flash write below the window", request::FlashWrite{0x0801FFFF, {}}, OutOfWindow{0, 0x0801FFFF},
         "record di 0 byte a 0x0801FFFF: fuori dalla finestra consentita 0x08020000-0x0807FFFF"},
        {"flash write wrapping 32 bits", request::FlashWrite{0xFFFFFFF0, counting(32)},
         OutOfWindow{32, 0xFFFFFFF0},
         "record di 32 byte a 0xFFFFFFF0: fuori dalla finestra consentita 0x08020000-0x0807FFFF"},
        {"flash write of 33 outside the window", request::FlashWrite{0, counting(33)}, TooLong{33, 32},
         "a 33 byte block, the maximum is 32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = payload(c.request);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), c.error);
        EXPECT_EQ(to_string(p.error()), c.text);
        // frame must hand on the very error payload gave, so a request that cannot be encoded
        // never reaches the framing step.
        auto f = frame(c.request);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error(), c.error);
    }
}

// Closes the circle for requests: the bytes produced from a row must decode to an equal request,
// with no field lost or swapped on the way.
TEST(Request, TheSimulatorDecodesWhatTheProgramEncodes) {
    for (const auto& c : request_vectors()) {
        SCOPED_TRACE(c.what);
        const Bytes p = *payload(c.request);
        auto decoded = decode_request(p);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, c.request);
    }
}

TEST(Request, TheSimulatorRefusesWhatNoValidRequestLooksLike) {
    // A request must have exactly the length its opcode and count call for, so one byte too few
    // and one too many are both refused. The size limits hold on this side as well: a count of
    // 0x11 is 17, one above the block maximum, even when all 17 bytes are there. In the flash row,
    // FF FF 01 08 is 0x0801FFFF, one byte below the window.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"unknown opcode", hex("03")},
        {"reply id as opcode", hex("07")},
        {"bare with a field", hex("01 00")},
        {"load program short", hex("0C 2C")},
        {"save program long", hex("0D 07 00 00")},
        {"read calibration short", hex("05 01 02")},
        {"read buffer short", hex("0A 00 00 00 00 10 00 00")},
        {"read buffer of 17", hex("0A 00 00 00 00 11 00 00 00")},
        {"write buffer without its count", hex("0B 00 00 00 00")},
        {"write buffer with a byte missing", hex("0B 00 00 00 00 02 AA")},
        {"write buffer with a byte too many", hex("0B 00 00 00 00 01 AA BB")},
        {"write buffer of 17", hex("0B 00 00 00 00 11" + hex_run("55", 17))},
        {"flash write below the window", hex("15 FF FF 01 08 01 AA")},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(decode_request(bytes));
    }
}

// One row serves three checks: decoding the payload, encoding the reply back to the same bytes,
// and the debug text.
struct ReplyVector {
    const char* what;
    Bytes payload;
    Reply reply;
    const char* debug;
};

std::vector<ReplyVector> reply_vectors() {
    // Floats are four bytes, low byte first: 00 00 80 3F is 0x3F800000, which is 1.0. The debug
    // text keeps ".0" on whole floats and prints -1.1f as -1.1, not as the longer decimal value
    // the float really holds. HwVersion takes the full unsigned 32-bit range, so FF FF FF FF must
    // not come out as -1.
    return {
        {"ack", hex("07"), reply::Ack{}, "Ack"},
        {"program data", hex("04 03 AA BB CC"), reply::ProgramData{hex("AA BB CC")},
         "ProgramData([170, 187, 204])"},
        {"program data empty", hex("04 00"), reply::ProgramData{}, "ProgramData([])"},
        {"read calibration", hex("01 01 02 03 00 00 80 3F 00 00 00 3F 00 00 00 C0" + hex_run("00", 12)),
         reply::ReadCalibration{1, 2, 3, {1.0f, 0.5f, -2.0f, 0.0f, 0.0f, 0.0f}},
         "ReadCalibration { voice: 1, part: 2, index: 3, coeff: [1.0, 0.5, -2.0, 0.0, 0.0, 0.0] }"},
        {"read zero", hex("02 00 01 00 00 80 3E"), reply::ReadZero{0, 1, 0.25f},
         "ReadZero { voice: 0, part: 1, zero: 0.25 }"},
        {"core temperature", hex("05 00 00 12 42"), reply::CoreTemperature{36.5f}, "CoreTemperature(36.5)"},
        {"board temperature", hex("06 00 00 80 3F"), reply::BoardTemperature{1.0f}, "BoardTemperature(1.0)"},
        {"panel button", hex("08 03 00 00 00"), reply::PanelButtonDown{3}, "PanelButtonDown(3)"},
        {"panel analog", hex("09 02 00 00 00 00 02 00 00"), reply::PanelAnalogChange{2, 512},
         "PanelAnalogChange { index: 2, value: 512 }"},
        {"hardware version", hex("0A 02 01 00 00"), reply::HwVersion{258}, "HwVersion(258)"},
        {"negative temperature", hex("05 CD CC 8C BF"), reply::CoreTemperature{-1.1f},
         "CoreTemperature(-1.1)"},
        {"large version", hex("0A FF FF FF FF"), reply::HwVersion{4294967295u}, "HwVersion(4294967295)"},
    };
}

TEST(Reply, DecodesGoldenVectors) {
    for (const auto& c : reply_vectors()) {
        SCOPED_TRACE(c.what);
        auto r = decode(c.payload);
        ASSERT_TRUE(r) << to_string(r.error());
        EXPECT_EQ(*r, c.reply);
        EXPECT_EQ(debug_text(*r), c.debug);
    }
}

TEST(Reply, TheSimulatorEncodesWhatTheProgramDecodes) {
    for (const auto& c : reply_vectors()) {
        SCOPED_TRACE(c.what);
        auto p = payload(c.reply);
        ASSERT_TRUE(p);
        EXPECT_EQ(*p, c.payload);
    }
    // The encoder keeps the same 16-byte limit as the decoder, so the simulator cannot produce a
    // reply that the program would refuse.
    auto too_long = payload(reply::ProgramData{counting(17)});
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), ProtoError(TooLong{17, 16}));
}

// Replies are read more loosely than requests: once the fields are complete, the rest is dropped.
// In 04 02 AA BB CC DD the count 2 takes AA BB, and CC DD are ignored without an error.
TEST(Reply, BytesBeyondTheFieldsAreIgnored) {
    EXPECT_EQ(*decode(hex("07 01 02 03")), Reply{reply::Ack{}});
    EXPECT_EQ(*decode(hex("04 02 AA BB CC DD")), Reply{reply::ProgramData{hex("AA BB")}});
    EXPECT_EQ(*decode(hex("0A 02 01 00 00 FF")), Reply{reply::HwVersion{258}});
}

TEST(Reply, RefusesPayloadsThatAreNotReplies) {
    struct Case {
        const char* what;
        Bytes payload;
        ProtoError error;
        const char* text;
    };
    // Short holds the reply id, the bytes needed and the bytes that arrived, both counted after
    // the id byte. For 04 03 AA BB that is 4 needed (the count plus three data bytes) and 3
    // arrived. A calibration needs 3 + 6 * 4 = 27. The block limit is tested before the length, so
    // 04 11 gives TooLong for 17 although no data follows.
    const std::vector<Case> cases = {
        {"empty", {}, Empty{}, "empty message"},
        {"id 0", hex("00"), UnknownReply{0}, "unknown reply: id 0"},
        {"id 3", hex("03 01 02"), UnknownReply{3}, "unknown reply: id 3"},
        {"id 11", hex("0B"), UnknownReply{11}, "unknown reply: id 11"},
        {"id 255", hex("FF"), UnknownReply{255}, "unknown reply: id 255"},
        {"program data cut short", hex("04 03 AA BB"), Short{4, 4, 3},
         "reply 4: 4 bytes are needed, 3 arrived"},
        {"program data without a count", hex("04"), Short{4, 1, 0}, "reply 4: 1 bytes are needed, 0 arrived"},
        {"program data of 17", hex("04 11"), TooLong{17, 16}, "a 17 byte block, the maximum is 16"},
        {"program data of 255", hex("04 FF" + hex_run("AA", 255)), TooLong{255, 16},
         "a 255 byte block, the maximum is 16"},
        {"calibration one short", hex("01" + hex_run("00", 26)), Short{1, 27, 26},
         "reply 1: 27 bytes are needed, 26 arrived"},
        {"read zero short", hex("02 00 01 00 00 80"), Short{2, 6, 5},
         "reply 2: 6 bytes are needed, 5 arrived"},
        {"temperature short", hex("05 00 00"), Short{5, 4, 2}, "reply 5: 4 bytes are needed, 2 arrived"},
        {"board temperature short", hex("06"), Short{6, 4, 0}, "reply 6: 4 bytes are needed, 0 arrived"},
        {"button short", hex("08 01 00 00"), Short{8, 4, 3}, "reply 8: 4 bytes are needed, 3 arrived"},
        {"analog short", hex("09 02 00 00 00 00 02 00"), Short{9, 8, 7},
         "reply 9: 8 bytes are needed, 7 arrived"},
        {"version short", hex("0A 02"), Short{10, 4, 1}, "reply 10: 4 bytes are needed, 1 arrived"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = decode(c.payload);
        ASSERT_FALSE(r) << debug_text(*r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(to_string(r.error()), c.text);
    }
}

TEST(Reply, GoldenFramesComeThroughTheFrameReader) {
    struct Case {
        const char* what;
        Bytes frame;
        Reply reply;
    };
    // In the second row, 05 55 CA 7E E7 carries four bytes and the zero after them; the first
    // seven of the eight 01 codes add one zero each, and the last one only closes the frame. That
    // gives the eight zeros at the end of the payload.
    const std::vector<Case> cases = {
        {"ack", hex("00 02 07 00"), reply::Ack{}},
        {"first 16 bytes of a program with counter 5",
         hex("00 04 04 10 05 01 01 05 55 CA 7E E7" + hex_run("01", 8) + "00"),
         reply::ProgramData{hex("05 00 00 00 55 CA 7E E7" + hex_run("00", 8))}},
        {"calibration 1, 2, 3",
         hex("00 05 01 01 02 03 01 03 80 3F 01 01 02 3F 01 01 02 C0" + hex_run("01", 12) + "00"),
         reply::ReadCalibration{1, 2, 3, {1.0f, 0.5f, -2.0f, 0.0f, 0.0f, 0.0f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(*frame(c.reply), c.frame);
        // Each case gets its own reader, so bytes left from one frame cannot leak into the next
        // case.
        cobs::FrameReader reader;
        auto payloads = reader.push(c.frame);
        // The leading 00 must not count as an empty message of its own: one frame gives exactly
        // one payload.
        ASSERT_EQ(payloads.size(), 1u);
        EXPECT_EQ(*decode(payloads[0]), c.reply);
    }
}

// A framing error wrapped in Cobs must read exactly like the COBS error itself, with no prefix
// added.
TEST(ProtoError, FramingFailureShowsTheCobsText) {
    EXPECT_EQ(to_string(Cobs{cobs::PayloadTooLong{65}}), "a 65 byte payload, the maximum is 64");
    EXPECT_EQ(to_string(Cobs{cobs::ZeroByte{}}), "a zero byte inside a COBS frame");
}

} // namespace
} // namespace tessaril::proto
