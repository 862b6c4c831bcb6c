/*
 * Checks the COBS encoder and decoder, the framing that puts a zero byte at each end, and the
 * reader that cuts a byte stream back into payloads. Encoded data holds no zero byte, which is
 * what lets a zero mark a frame boundary. Tables of literal byte strings fix the exact results,
 * and random payloads then check that decoding undoes encoding. Helpers build the long inputs and
 * feed a new reader in pieces of a chosen size.
 */
#include "tessaril-core/cobs.h"

#include "tests/support/hex.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace tessaril::cobs {
namespace {

using test::hex;
using test::hex_run;

// Builds n bytes that count up from first and repeat after 255 values. With the default start of 1
// they run 1 to 255 and then begin again at 1, so no zero appears and block lengths depend on n
// alone. A start of 2 would wrap to zero at index 254.
Bytes run(std::size_t n, std::uint8_t first = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(first + i % 255);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Pair {
    const char* what;
    Bytes plain;
    Bytes encoded;
};

TEST(Cobs, EncodesAndDecodesGoldenVectors) {
    // A code byte is one more than the number of data bytes after it, so 253 bytes get FE and 254
    // get FF. A block with code FF implies no zero after it: 254 non-zero bytes need no closing
    // 01, the 255th byte opens a block of its own as 02 FF, and a real zero after a full block
    // must be spelled out as 01 01.
    const std::vector<Pair> cases = {
        {"empty", {}, hex("01")},
        {"one zero", hex("00"), hex("01 01")},
        {"two zeros", hex("00 00"), hex("01 01 01")},
        {"one byte", hex("07"), hex("02 07")},
        {"ends in zero", hex("11 00"), hex("02 11 01")},
        {"zero in the middle", hex("11 22 00 33"), hex("03 11 22 02 33")},
        {"load program 300", hex("0C 2C 01"), hex("04 0C 2C 01")},
        {"253 non-zero", run(253), concat({hex("FE"), run(253)})},
        {"254 non-zero: one full block, no extra", run(254), concat({hex("FF"), run(254)})},
        {"255 non-zero", run(255), concat({hex("FF"), run(254), hex("02"), Bytes{run(255).back()}})},
        {"254 non-zero then zero", concat({run(254), hex("00")}),
         concat({hex("FF"), run(254), hex("01 01")})},
        {"zero then 254 non-zero", concat({hex("00"), run(254)}), concat({hex("01 FF"), run(254)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encode(c.plain), c.encoded);
        auto decoded = decode(c.encoded);
        // The error text is built only when the assertion fails, so error() is not called on a
        // successful result.
        ASSERT_TRUE(decoded) << to_string(decoded.error());
        EXPECT_EQ(*decoded, c.plain);
    }
}

TEST(Cobs, DecodeRefusesMalformedInput) {
    struct Case {
        const char* what;
        Bytes encoded;
        Result<Bytes, CobsError> expected;
    };
    // Truncated means a code promises more bytes than remain: in 02 41 03 42 the second code wants
    // two bytes and finds one. A zero is refused both as a code and as data. Empty input is not an
    // error and decodes to an empty payload, and 01 01 is two empty blocks with one zero between
    // them.
    const std::vector<Case> cases = {
        {"empty input", {}, Bytes{}},
        {"two data bytes", hex("03 41 42"), hex("41 42")},
        {"one code byte short", hex("03 41"), fail(Truncated{})},
        {"lone code past the end", hex("05"), fail(Truncated{})},
        {"full block cut short", concat({hex("FF"), run(253)}), fail(Truncated{})},
        {"truncated second block", hex("02 41 03 42"), fail(Truncated{})},
        {"zero among the data", hex("02 00"), fail(ZeroByte{})},
        {"zero code", hex("00"), fail(ZeroByte{})},
        {"zero code after a block", hex("02 41 00"), fail(ZeroByte{})},
        {"empty blocks", hex("01 01"), hex("00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = decode(c.encoded);
        // Both sides must agree on success first, because the branches below read either the value
        // or the error of both results.
        ASSERT_EQ(got.ok(), c.expected.ok());
        if (got)
            EXPECT_EQ(*got, *c.expected);
        else
            EXPECT_EQ(got.error(), c.expected.error());
    }
}

TEST(Cobs, ErrorTexts) {
    EXPECT_EQ(to_string(ZeroByte{}), "a zero byte inside a COBS frame");
    EXPECT_EQ(to_string(Truncated{}), "truncated COBS frame");
    EXPECT_EQ(to_string(PayloadTooLong{65}), "a 65 byte payload, the maximum is 64");
}

TEST(Cobs, FrameWrapsBetweenZeroBytesAndRefusesLongPayloads) {
    EXPECT_EQ(*frame(hex("07")), hex("00 02 07 00"));
    EXPECT_EQ(*frame({}), hex("00 01 00"));

    // The limit applies to the payload, not the frame: 64 bytes plus one code byte and two
    // delimiters make 67, and 65 bytes are refused.
    auto longest = frame(run(64));
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->size(), 67u);

    auto too_long = frame(run(65));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), CobsError{PayloadTooLong{65}});
    EXPECT_EQ(to_string(too_long.error()), "a 65 byte payload, the maximum is 64");
}

TEST(Cobs, FrameInPlaceHoldsTheSameBytes) {
    // The payloads cover the empty one, one with many zeros and the longest allowed, so both
    // framing functions must agree at each end of the range.
    for (const Bytes& payload : {Bytes{}, hex("07"), hex("0A F0 04 00 00 0C 00 00 00"), run(64)}) {
        SCOPED_TRACE(payload.size());
        auto in_place = frame_in_place(payload);
        ASSERT_TRUE(in_place);
        const auto bytes = in_place->bytes();
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), *frame(payload));
    }
    EXPECT_EQ(frame_in_place(run(64))->bytes().size(), MAX_FRAME);
    auto too_long = frame_in_place(run(65));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), CobsError{PayloadTooLong{65}});
}

// Payloads with runs of zeros and lengths around the block boundaries come back unchanged.
TEST(Cobs, RoundTripsRandomPayloads) {
    // The fixed seed makes each run use the same payloads, so a failure can be repeated.
    std::mt19937 rng(12345);
    // Full blocks hold 254 data bytes, so the longer lengths sit on and beside 254, 508 and 762.
    std::vector<std::size_t> lengths = {0, 1, 2, 253, 254, 255, 256, 508, 509, 510, 762, 763};
    for (std::size_t n = 0; n < 300; ++n)
        lengths.push_back(n);
    for (const std::size_t n : lengths) {
        // Percentage of zero bytes: at 0 the comparison below never holds and no zero is made, at
        // 100 it always holds and the payload is all zeros.
        for (const int zero_share : {0, 5, 50, 100}) {
            Bytes payload(n);
            for (auto& b : payload)
                b = static_cast<int>(rng() % 100) < zero_share ? 0
                                                               : static_cast<std::uint8_t>(1 + rng() % 255);
            const Bytes encoded = encode(payload);
            SCOPED_TRACE("length " + std::to_string(n) + ", zeros " + std::to_string(zero_share) + "%");
            EXPECT_EQ(std::count(encoded.begin(), encoded.end(), 0), 0);
            // Upper bound on growth, one code byte per full block and one more. For n = 254 it
            // allows 256, though a payload without zeros takes 255.
            EXPECT_LE(encoded.size(), n + n / 254 + 1);
            auto decoded = decode(encoded);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(*decoded, payload);
        }
    }
}

// Feeds `stream` to a fresh reader in pieces of `piece` bytes (0: all at once).
std::vector<Bytes> receive(const Bytes& stream, std::size_t piece) {
    FrameReader reader;
    std::vector<Bytes> got;
    const std::size_t step = piece == 0 ? std::max<std::size_t>(stream.size(), 1) : piece;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        // Clips the last piece so that subspan stays within the stream: five bytes in pieces of
        // two go in as 2, 2 and 1.
        const auto n = std::min(step, stream.size() - at);
        for (auto& p : reader.push(std::span(stream).subspan(at, n)))
            got.push_back(std::move(p));
    }
    return got;
}

TEST(FrameReader, SplitsTheStreamWhereverItIsCut) {
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<Bytes> payloads;
    };
    const Bytes full_frame = *frame(run(64));
    // Bytes before the first zero are ignored, and one zero may both end a frame and start the
    // next. Empty or undecodable frames vanish without stopping the frames after them. The reader
    // takes up to 128 encoded bytes, so code 80 with 127 data bytes passes while FF with 128 is
    // dropped. After an overflow everything up to the next zero is lost, which is why 02 07 right
    // behind the 200 bytes gives no payload but 02 08 does.
    const std::vector<Case> cases = {
        {"one frame", hex("00 02 07 00"), {hex("07")}},
        {"back to back", hex("00 02 07 00 00 03 0D 07 01 00"), {hex("07"), hex("0D 07 00")}},
        {"shared delimiter", hex("00 02 07 00 03 0D 07 01 00"), {hex("07"), hex("0D 07 00")}},
        {"junk before the first zero", hex("02 07 41 00 02 08 00"), {hex("08")}},
        {"lone zero", hex("00"), {}},
        {"two zeros", hex("00 00"), {}},
        {"empty payload dropped", hex("00 01 00 02 07 00"), {hex("07")}},
        {"truncated frame dropped", hex("00 03 41 00 02 07 00"), {hex("07")}},
        {"bad code dropped", hex("00 02 41 05 00 02 07 00"), {hex("07")}},
        {"unfinished frame kept back", hex("00 02 07 00 03 41"), {hex("07")}},
        {"largest payload", concat({full_frame, hex("00 02 07 00")}), {run(64), hex("07")}},
        {"127-byte payload fills the buffer", concat({hex("00 80"), run(127), hex("00")}), {run(127)}},
        {"128 encoded bytes plus one overflow",
         concat({hex("00 FF"), run(128), hex("00 02 07 00")}),
         {hex("07")}},
        {"129 bytes then a frame", concat({hex("00"), run(129), hex("00 02 07 00")}), {hex("07")}},
        {"overflow skips to the next zero",
         concat({hex("00"), run(200), hex("02 07 00 02 08 00")}),
         {hex("08")}},
    };
    for (const auto& c : cases) {
        // Cutting the same stream at different places must not change the result. A size of 1
        // splits between every pair of bytes, and 0 passes the stream whole.
        for (const std::size_t piece : {0, 1, 2, 3, 5, 7, 13, 64}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(receive(c.stream, piece), c.payloads);
        }
    }
}

TEST(FrameReader, KeepsAPartialFrameAcrossCalls) {
    FrameReader reader;
    EXPECT_TRUE(reader.push(hex("00 04 0C")).empty());
    EXPECT_TRUE(reader.push(hex("2C")).empty());
    EXPECT_TRUE(reader.push({}).empty());
    // The zero completes 04 0C 2C 01 and also opens the next frame, whose first byte 02 has to
    // wait for the following call.
    EXPECT_EQ(reader.push(hex("01 00 02")), std::vector<Bytes>{hex("0C 2C 01")});
    EXPECT_EQ(reader.push(hex("07 00")), std::vector<Bytes>{hex("07")});
}

TEST(FrameReader, AFreshReaderForgetsThePartialFrame) {
    FrameReader reader;
    EXPECT_TRUE(reader.push(hex("00 04 0C 2C")).empty());
    // Had the old state survived, the 01 00 below would complete 04 0C 2C 01 and return a payload.
    reader = FrameReader{};
    // Without a zero byte first, the rest of the old frame and the next frame's start are ignored.
    EXPECT_TRUE(reader.push(hex("01 00")).empty());
    EXPECT_EQ(reader.push(hex("02 07 00")), std::vector<Bytes>{hex("07")});
}

} // namespace
} // namespace tessaril::cobs
