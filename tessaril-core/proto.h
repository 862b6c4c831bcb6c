#pragma once
// The messages of the serial protocol. The first payload byte is a request's opcode or a reply's id;
// multi-byte fields are little-endian. Nothing ties a reply to its request but its kind and its
// arriving next. Both directions are here: the program encodes requests and decodes replies, the
// simulated instrument does the opposite.

#include "tessaril-core/cobs.h"
#include "tessaril-core/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tessaril::proto {

using Bytes = cobs::Bytes;

// The firmware flash window that FlashWrite may address.
inline constexpr std::uint32_t FLASH_FIRST = 0x08020000;
inline constexpr std::uint32_t FLASH_LAST = 0x0807FFFF;
// The most edit-buffer bytes one ReadBuffer, WriteBuffer or ProgramData carries.
inline constexpr std::size_t BUFFER_BLOCK = 16;
// The most data bytes one FlashWrite carries.
inline constexpr std::size_t FLASH_BLOCK = 32;

namespace request {

// Opcodes the codec knows that carry no fields; the program never sends them.
enum class Bare : std::uint8_t {
    Op01 = 0x01,
    Op02 = 0x02,
    Op0E = 0x0E,
    Op0F = 0x0F,
    Op12 = 0x12,
    Op13 = 0x13,
    Op14 = 0x14,
};

struct ReadCalibration {
    std::uint8_t voice;
    std::uint8_t part;
    std::uint8_t index;
    bool operator==(const ReadCalibration&) const = default;
};
// Reads `length` bytes of the edit buffer from `offset`.
struct ReadBuffer {
    std::uint32_t offset;
    std::uint32_t length;
    bool operator==(const ReadBuffer&) const = default;
};
// Overwrites the edit buffer at `offset` with `data`.
struct WriteBuffer {
    std::uint32_t offset;
    Bytes data;
    bool operator==(const WriteBuffer&) const = default;
};
// Copies a slot into the edit buffer.
struct LoadProgram {
    std::uint16_t slot;
    bool operator==(const LoadProgram&) const = default;
};
// Stores the edit buffer into a slot; the instrument increases its save counter.
struct SaveProgram {
    std::uint16_t slot;
    bool operator==(const SaveProgram&) const = default;
};
// Writes firmware flash; the maker's tool installs firmware, so the program never sends this.
struct FlashWrite {
    std::uint32_t address;
    Bytes data;
    bool operator==(const FlashWrite&) const = default;
};

} // namespace request

using Request =
    std::variant<request::Bare, request::ReadCalibration, request::ReadBuffer, request::WriteBuffer,
                 request::LoadProgram, request::SaveProgram, request::FlashWrite>;

namespace reply {

struct ReadCalibration {
    std::uint8_t voice;
    std::uint8_t part;
    std::uint8_t index;
    std::array<float, 6> coeff;
    bool operator==(const ReadCalibration&) const = default;
};
struct ReadZero {
    std::uint8_t voice;
    std::uint8_t part;
    float zero;
    bool operator==(const ReadZero&) const = default;
};
// Edit-buffer bytes; it does not say from which offset.
struct ProgramData {
    Bytes bytes;
    bool operator==(const ProgramData&) const = default;
};
struct CoreTemperature {
    float value;
    bool operator==(const CoreTemperature&) const = default;
};
struct BoardTemperature {
    float value;
    bool operator==(const BoardTemperature&) const = default;
};
struct Ack {
    bool operator==(const Ack&) const = default;
};
// Unsolicited front-panel event.
struct PanelButtonDown {
    std::uint32_t value;
    bool operator==(const PanelButtonDown&) const = default;
};
// Unsolicited front-panel event.
struct PanelAnalogChange {
    std::uint32_t index;
    std::uint32_t value;
    bool operator==(const PanelAnalogChange&) const = default;
};
struct HwVersion {
    std::uint32_t value;
    bool operator==(const HwVersion&) const = default;
};

} // namespace reply

using Reply = std::variant<reply::ReadCalibration, reply::ReadZero, reply::ProgramData,
                           reply::CoreTemperature, reply::BoardTemperature, reply::Ack,
                           reply::PanelButtonDown, reply::PanelAnalogChange, reply::HwVersion>;

struct OutOfWindow {
    std::size_t length;
    std::uint32_t address;
    bool operator==(const OutOfWindow&) const = default;
};
struct TooLong {
    std::size_t length;
    std::size_t max;
    bool operator==(const TooLong&) const = default;
};
struct Empty {
    bool operator==(const Empty&) const = default;
};
// `needed` and `arrived` count the bytes after the id.
struct Short {
    std::uint8_t id;
    std::size_t needed;
    std::size_t arrived;
    bool operator==(const Short&) const = default;
};
struct UnknownReply {
    std::uint8_t id;
    bool operator==(const UnknownReply&) const = default;
};
struct Cobs {
    cobs::CobsError error;
    bool operator==(const Cobs&) const = default;
};
using ProtoError = std::variant<OutOfWindow, TooLong, Empty, Short, UnknownReply, Cobs>;

std::string to_string(const ProtoError& e);

// The request's payload, or TooLong / OutOfWindow when its fields do not fit.
Result<Bytes, ProtoError> payload(const Request& r);
// The payload, framed for the wire.
Result<Bytes, ProtoError> frame(const Request& r);
// The same frame held in place: the device link sends one per exchange without allocating.
Result<cobs::Frame, ProtoError> frame_in_place(const Request& r);

// One received payload as a reply. Bytes beyond a reply's fields are ignored.
Result<Reply, ProtoError> decode(std::span<const std::uint8_t> payload);

// The reply's debug text, as shown when the instrument answers something unexpected, e.g.
// "ProgramData([170, 187])" or "ReadZero { voice: 0, part: 1, zero: 0.25 }".
std::string debug_text(const Reply& r);

// For the simulated instrument: the reply's payload (TooLong for ProgramData over 16 bytes) and frame.
Result<Bytes, ProtoError> payload(const Reply& r);
Result<Bytes, ProtoError> frame(const Reply& r);

// For the simulated instrument: a payload as a request, or nothing when it is not exactly one that
// `payload` could have produced (unknown opcode, wrong length, fields out of range).
std::optional<Request> decode_request(std::span<const std::uint8_t> payload);

} // namespace tessaril::proto
