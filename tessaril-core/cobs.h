#pragma once
// Byte framing of the serial link: every message is one payload of at most 64 bytes, COBS-encoded so
// it holds no zero byte, and sent between two zero bytes. There is no checksum and no length field:
// the zero bytes are the only delimiters.

#include "tessaril-core/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tessaril::cobs {

using Bytes = std::vector<std::uint8_t>;

// The longest payload a frame may carry.
inline constexpr std::size_t MAX_PAYLOAD = 64;
// The most encoded bytes a receiver collects for one frame; anything longer is dropped.
inline constexpr std::size_t MAX_ENCODED = 128;
// The longest frame: a MAX_PAYLOAD payload takes one code byte, and two zero bytes go around it.
inline constexpr std::size_t MAX_FRAME = MAX_PAYLOAD + 3;

struct ZeroByte {
    bool operator==(const ZeroByte&) const = default;
};
struct Truncated {
    bool operator==(const Truncated&) const = default;
};
struct PayloadTooLong {
    std::size_t length;
    bool operator==(const PayloadTooLong&) const = default;
};
using CobsError = std::variant<ZeroByte, Truncated, PayloadTooLong>;

std::string to_string(const CobsError& e);

// Standard COBS; never fails.
Bytes encode(std::span<const std::uint8_t> bytes);

// Decodes bytes taken from between two delimiters (the delimiters not included).
Result<Bytes, CobsError> decode(std::span<const std::uint8_t> encoded);

// The zero byte, the encoded payload and the zero byte; payloads over MAX_PAYLOAD are refused.
Result<Bytes, CobsError> frame(std::span<const std::uint8_t> payload);

// A frame held in place, for a sender that frames one message per exchange and wants no allocation.
class Frame {
  public:
    std::span<const std::uint8_t> bytes() const { return std::span(bytes_).first(size_); }

  private:
    friend Result<Frame, CobsError> frame_in_place(std::span<const std::uint8_t> payload);
    std::array<std::uint8_t, MAX_FRAME> bytes_{};
    std::size_t size_ = 0;
};

// The same frame as `frame`, held in place.
Result<Frame, CobsError> frame_in_place(std::span<const std::uint8_t> payload);

// Splits the received byte stream of one connection into payloads. A fresh reader ignores everything
// up to the first zero byte; malformed, empty and oversized frames are dropped without a word and the
// stream resynchronises on the next zero byte. Replace the reader with a new one to start over.
class FrameReader {
  public:
    // Takes bytes as they arrive, cut anywhere; returns the payloads they complete, in order, and
    // keeps a partial frame for the next call.
    std::vector<Bytes> push(std::span<const std::uint8_t> bytes);

    // The same, without allocating: `each` is called with every payload completed, in order. The
    // payload it sees lives in the reader and is overwritten by the next one.
    template <class Each> void push(std::span<const std::uint8_t> bytes, Each&& each) {
        for (const std::uint8_t b : bytes) {
            if (b != 0) {
                collect(b);
            } else if (const auto payload = close_frame(); !payload.empty()) {
                each(payload);
            }
        }
    }

  private:
    void collect(std::uint8_t b) {
        if (!collecting_) return;
        if (size_ < MAX_ENCODED) {
            buffer_[size_++] = b;
        } else {
            // Too long to be a frame: skip everything up to the next delimiter.
            size_ = 0;
            collecting_ = false;
        }
    }
    // At a zero byte: ends the frame being collected and starts the next. Answers its payload, or
    // nothing when no frame was being collected or it does not decode to one byte or more.
    std::span<const std::uint8_t> close_frame();

    std::array<std::uint8_t, MAX_ENCODED> buffer_{};
    std::array<std::uint8_t, MAX_ENCODED> decoded_{};
    std::size_t size_ = 0;
    bool collecting_ = false;
};

} // namespace tessaril::cobs
