#include "tessaril-core/cobs.h"

#include <type_traits>

namespace tessaril::cobs {

namespace {

// A block holds at most 254 data bytes; its code byte is then 255 and no zero follows it.
constexpr std::uint8_t FULL_BLOCK = 255;

void append_encoded(std::span<const std::uint8_t> bytes, Bytes& out) {
    std::size_t code_at = out.size();
    out.push_back(0);
    std::uint8_t code = 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == 0) {
            out[code_at] = code;
            code_at = out.size();
            out.push_back(0);
            code = 1;
            continue;
        }
        out.push_back(bytes[i]);
        ++code;
        if (code == FULL_BLOCK && i + 1 < bytes.size()) {
            out[code_at] = code;
            code_at = out.size();
            out.push_back(0);
            code = 1;
        }
    }
    out[code_at] = code;
}

// Decodes into `out`, which must hold at least encoded.size() bytes (decoding never grows the data);
// returns the decoded length.
Result<std::size_t, CobsError> decode_into(std::span<const std::uint8_t> encoded, std::uint8_t* out) {
    std::size_t written = 0;
    std::size_t at = 0;
    while (at < encoded.size()) {
        const std::uint8_t code = encoded[at];
        if (code == 0) return fail(ZeroByte{});
        if (at + code > encoded.size()) return fail(Truncated{});
        for (std::size_t i = at + 1; i < at + code; ++i) {
            if (encoded[i] == 0) return fail(ZeroByte{});
            out[written++] = encoded[i];
        }
        at += code;
        if (at < encoded.size() && code != FULL_BLOCK) out[written++] = 0;
    }
    return written;
}

} // namespace

std::string to_string(const CobsError& e) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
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
    Bytes out;
    out.reserve(bytes.size() + bytes.size() / 254 + 1);
    append_encoded(bytes, out);
    return out;
}

Result<Bytes, CobsError> decode(std::span<const std::uint8_t> encoded) {
    Bytes out(encoded.size());
    auto n = decode_into(encoded, out.data());
    if (!n) return fail(n.error());
    out.resize(*n);
    return out;
}

Result<Bytes, CobsError> frame(std::span<const std::uint8_t> payload) {
    if (payload.size() > MAX_PAYLOAD) return fail(PayloadTooLong{payload.size()});
    Bytes out;
    out.reserve(payload.size() + 3);
    out.push_back(0);
    append_encoded(payload, out);
    out.push_back(0);
    return out;
}

std::vector<Bytes> FrameReader::push(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> payloads;
    for (const std::uint8_t b : bytes) {
        if (b == 0) {
            if (collecting_ && size_ > 0) {
                std::array<std::uint8_t, MAX_ENCODED> decoded;
                auto n = decode_into(std::span(buffer_.data(), size_), decoded.data());
                if (n && *n > 0) payloads.emplace_back(decoded.begin(), decoded.begin() + *n);
            }
            size_ = 0;
            collecting_ = true;
        } else if (collecting_) {
            if (size_ < MAX_ENCODED) {
                buffer_[size_++] = b;
            } else {
                // Too long to be a frame: skip everything up to the next delimiter.
                size_ = 0;
                collecting_ = false;
            }
        }
    }
    return payloads;
}

} // namespace tessaril::cobs
