/*
 * Turns payloads into COBS frames and a received byte stream back into payloads. The two helpers
 * that write into a caller's buffer do the coding; the public functions size that buffer, trim the
 * result and add the delimiters. On the receiving side the reader gathers bytes until a zero
 * arrives, then decodes what it holds.
 */
#include "tessaril-core/cobs.h"

#include <type_traits>

namespace tessaril::cobs {

namespace {

// A block holds at most 254 data bytes; its code byte is then 255 and no zero follows it.
constexpr std::uint8_t FULL_BLOCK = 255;

// Encodes into `out`, which must hold at least bytes.size() + bytes.size() / 254 + 1 bytes; returns the
// encoded length.
std::size_t encode_into(std::span<const std::uint8_t> bytes, std::uint8_t* out) {
    // code_at is the place kept for the current block's code byte, filled in only when the block
    // ends; code is one more than the data bytes in it. For 11 00 22 the output is 02 11 02 22.
    std::size_t code_at = 0;
    std::size_t size = 1;
    std::uint8_t code = 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == 0) {
            out[code_at] = code;
            code_at = size++;
            code = 1;
            continue;
        }
        out[size++] = bytes[i];
        ++code;
        // A full block opens another only if input remains. Exactly 254 non-zero bytes thus give
        // 255 encoded bytes, without a trailing empty block.
        if (code == FULL_BLOCK && i + 1 < bytes.size()) {
            out[code_at] = code;
            code_at = size++;
            code = 1;
        }
    }
    out[code_at] = code;
    return size;
}

std::size_t encoded_size_at_most(std::size_t n) {
    return n + n / 254 + 1;
}

// Decodes into `out`, which must hold at least encoded.size() bytes (decoding never grows the data);
// returns the decoded length.
Result<std::size_t, CobsError> decode_into(std::span<const std::uint8_t> encoded, std::uint8_t* out) {
    std::size_t written = 0;
    std::size_t at = 0;
    while (at < encoded.size()) {
        const std::uint8_t code = encoded[at];
        if (code == 0) return fail(ZeroByte{});
        // The code counts itself, so a block ends at at + code. For 03 11 that is 3, past the 2
        // bytes there, and the check stops the loop below from reading beyond the input.
        if (at + code > encoded.size()) return fail(Truncated{});
        for (std::size_t i = at + 1; i < at + code; ++i) {
            if (encoded[i] == 0) return fail(ZeroByte{});
            out[written++] = encoded[i];
        }
        at += code;
        // A block's end stands for a zero, except after the last block and after a full one, which
        // was cut for length alone.
        if (at < encoded.size() && code != FULL_BLOCK) out[written++] = 0;
    }
    return written;
}

} // namespace

std::string to_string(const CobsError& e) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            // Chosen at compile time, because only the last alternative has a length member.
            if constexpr (std::is_same_v<V, ZeroByte>) {
                return "a zero byte inside a COBS frame";
            } else if constexpr (std::is_same_v<V, Truncated>) {
                return "truncated COBS frame";
            } else {
                return "a " + std::to_string(v.length) + " byte payload, the maximum is " +
                       std::to_string(MAX_PAYLOAD);
            }
        },
        e);
}

Bytes encode(std::span<const std::uint8_t> bytes) {
    Bytes out(encoded_size_at_most(bytes.size()));
    out.resize(encode_into(bytes, out.data()));
    return out;
}

Result<Bytes, CobsError> decode(std::span<const std::uint8_t> encoded) {
    Bytes out(encoded.size());
    auto n = decode_into(encoded, out.data());
    if (!n) return fail(n.error());
    out.resize(*n);
    return out;
}

Result<Frame, CobsError> frame_in_place(std::span<const std::uint8_t> payload) {
    // Must come before encoding, which does not check the space in bytes_. The largest payload
    // just fits: 64 bytes encode to 65, and the two delimiters make 67, which is MAX_FRAME.
    if (payload.size() > MAX_PAYLOAD) return fail(PayloadTooLong{payload.size()});
    Frame f;
    f.bytes_[0] = 0;
    f.size_ = 1 + encode_into(payload, f.bytes_.data() + 1);
    f.bytes_[f.size_++] = 0;
    return f;
}

Result<Bytes, CobsError> frame(std::span<const std::uint8_t> payload) {
    auto f = frame_in_place(payload);
    if (!f) return fail(f.error());
    const auto bytes = f->bytes();
    return Bytes(bytes.begin(), bytes.end());
}

std::vector<Bytes> FrameReader::push(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> payloads;
    push(bytes, [&](std::span<const std::uint8_t> payload) {
        // Copied because the span points into the reader, which reuses that memory for the next
        // payload.
        payloads.emplace_back(payload.begin(), payload.end());
    });
    return payloads;
}

std::span<const std::uint8_t> FrameReader::close_frame() {
    std::size_t n = 0;
    if (collecting_ && size_ > 0) {
        // A frame that does not decode is dropped.
        if (auto decoded = decode_into(std::span(buffer_.data(), size_), decoded_.data())) n = *decoded;
    }
    // Reset whether or not the frame decoded, and collecting resumes even after an oversized one.
    // The zero that opens a frame right after another closes finds size_ at 0 and yields an empty
    // span, which push skips.
    size_ = 0;
    collecting_ = true;
    return std::span(decoded_).first(n);
}

} // namespace tessaril::cobs
