/*
 * Turns the variants of the serial protocol into payload bytes and back. An outgoing request
 * passes the limit checks first, then a fixed-size writer lays out its opcode and fields, and the
 * COBS layer frames the result. An incoming payload takes the opposite path: its first byte
 * selects the expected length, and fields are read only once that length is confirmed. Decoded
 * requests go through the same limit checks as encoded ones, so both directions accept the same
 * set. Nothing is kept between calls.
 */
#include "tessaril-core/proto.h"
#include "tessaril-core/overloaded.h"

#include "tessaril-core/le.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <type_traits>

namespace tessaril::proto {

namespace {

namespace op {
// Opcodes of the requests that carry fields; the ones without fields are the values of
// request::Bare. Encoder and decoder both use these constants, so the two directions change
// together.
constexpr std::uint8_t READ_CALIBRATION = 0x05;
constexpr std::uint8_t READ_BUFFER = 0x0A;
constexpr std::uint8_t WRITE_BUFFER = 0x0B;
constexpr std::uint8_t LOAD_PROGRAM = 0x0C;
constexpr std::uint8_t SAVE_PROGRAM = 0x0D;
constexpr std::uint8_t FLASH_WRITE = 0x15;
} // namespace op

namespace id {
// Reply ids are numbered separately from opcodes: 5 is a calibration request in one direction and
// a core temperature in the other.
constexpr std::uint8_t READ_CALIBRATION = 1;
constexpr std::uint8_t READ_ZERO = 2;
constexpr std::uint8_t PROGRAM_DATA = 4;
constexpr std::uint8_t CORE_TEMPERATURE = 5;
constexpr std::uint8_t BOARD_TEMPERATURE = 6;
constexpr std::uint8_t ACK = 7;
constexpr std::uint8_t PANEL_BUTTON_DOWN = 8;
constexpr std::uint8_t PANEL_ANALOG_CHANGE = 9;
constexpr std::uint8_t HW_VERSION = 10;
} // namespace id

// Opcode plus address/offset (4) and count (1) of WriteBuffer and FlashWrite.
constexpr std::size_t DATA_HEADER = 6;

// Builds a payload in place. Every payload the codec builds has been checked to fit a frame.
class Writer {
  public:
    // The opcode or id is written on construction, so a payload is never empty and its fields
    // start at index 1.
    explicit Writer(std::uint8_t first) { u8(first); }
    Writer& u8(std::uint8_t v) { return put(v); }
    Writer& u16(std::uint16_t v) { return put(v); }
    Writer& u32(std::uint32_t v) { return put(v); }
    // Goes out as the raw bit pattern, so Reader::f32 gets back exactly the same value.
    Writer& f32(float v) { return put(std::bit_cast<std::uint32_t>(v)); }
    // Does not check the room left, so callers must limit the data first. The largest payload is a
    // FlashWrite with 6 header bytes and 32 data bytes, 38 in all.
    Writer& bytes(std::span<const std::uint8_t> v) {
        std::copy(v.begin(), v.end(), out_.begin() + static_cast<std::ptrdiff_t>(size_));
        size_ += v.size();
        return *this;
    }
    // Points into this Writer's own array, so it is valid only while the Writer lives. Use done()
    // for bytes that must outlast it.
    std::span<const std::uint8_t> view() const { return std::span(out_).first(size_); }
    Bytes done() const { return Bytes(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(size_)); }

  private:
    // The argument's type decides how many bytes are written and how far the position moves. The
    // fixed-width public methods keep a caller's integer type from changing the layout by
    // accident.
    template <class T> Writer& put(T v) {
        le::write<T>(out_, size_, v);
        size_ += sizeof(T);
        return *this;
    }
    // A fixed array rather than a vector, which lets frame_in_place build a request's payload
    // without allocating for it.
    std::array<std::uint8_t, cobs::MAX_PAYLOAD> out_{};
    std::size_t size_ = 0;
};

// Reads fields at fixed places; the caller has checked the length.
class Reader {
  public:
    // Keeps a view, not a copy: the payload must outlive the Reader. Positions count from the
    // start of the payload, so index 0 is the opcode or id.
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    std::uint8_t u8(std::size_t at) const { return in_[at]; }
    std::uint16_t u16(std::size_t at) const { return le::read<std::uint16_t>(in_, at); }
    std::uint32_t u32(std::size_t at) const { return le::read<std::uint32_t>(in_, at); }
    float f32(std::size_t at) const { return std::bit_cast<float>(u32(at)); }
    Bytes bytes(std::size_t at, std::size_t n) const {
        const auto part = in_.subspan(at, n);
        return Bytes(part.begin(), part.end());
    }

  private:
    std::span<const std::uint8_t> in_;
};

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Shortest text that reads back as the same float, always with a decimal point.
std::string show_float(float v) {
    // Room for any float in fixed notation: the largest has 39 digits before the point, and the
    // smallest need several dozen after it.
    char buf[128];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s = ec == std::errc{} ? std::string(buf, end) : std::string("?");
    // A whole number comes out without a point, so 1 becomes "1.0", while 0.25 stays as it is.
    // Text with letters, such as "inf" or "nan", is left alone too.
    if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
    return s;
}

template <class T, class Show> std::string show_list(const T& values, Show show) {
    std::string s = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) s += ", ";
        s += show(values[i]);
    }
    return s + "]";
}

// A plain function with one signature, so it can be passed by name to show_list; the overloaded
// std::to_string could not be deduced there.
std::string show_int(std::uint64_t v) {
    return std::to_string(v);
}

// The fields of a request that the encoder refuses.
Result<void, ProtoError> check(const Request& r) {
    // Runs before encoding and again after decoding a request. The generic last case accepts
    // whatever has no case of its own, so a new request type with limits needs one added here.
    return std::visit(Overloaded{
                          [](const request::ReadBuffer& q) -> Result<void, ProtoError> {
                              if (q.length > BUFFER_BLOCK) return fail(TooLong{q.length, BUFFER_BLOCK});
                              return {};
                          },
                          [](const request::WriteBuffer& q) -> Result<void, ProtoError> {
                              // This limit also keeps the size within the single count byte that
                              // encode_checked writes.
                              if (q.data.size() > BUFFER_BLOCK)
                                  return fail(TooLong{q.data.size(), BUFFER_BLOCK});
                              return {};
                          },
                          [](const request::FlashWrite& q) -> Result<void, ProtoError> {
                              const std::size_t n = q.data.size();
                              if (n > FLASH_BLOCK) return fail(TooLong{n, FLASH_BLOCK});
                              // Summed in 64 bits so that a high address cannot wrap: in 32 bits,
                              // 0xFFFFFFF0 plus 32 would give 0x10 and pass the upper bound.
                              const std::uint64_t end = std::uint64_t{q.address} + n;
                              // The end is exclusive, hence the + 1. A 32-byte block at 0x0807FFE0
                              // ends at 0x08080000 and is accepted; one byte higher it is refused.
                              if (q.address < FLASH_FIRST || end > std::uint64_t{FLASH_LAST} + 1)
                                  return fail(OutOfWindow{n, q.address});
                              return {};
                          },
                          [](const auto&) -> Result<void, ProtoError> { return {}; },
                      },
                      r);
}

// Requires a request that passed check: the narrowing of sizes to one byte and the copy into the
// Writer both rely on its limits.
Writer encode_checked(const Request& r) {
    return std::visit(
        Overloaded{
            [](request::Bare q) { return Writer(static_cast<std::uint8_t>(q)); },
            [](const request::ReadCalibration& q) {
                // The chain ends in a reference to a temporary, but the lambda's deduced return
                // type is a plain Writer, so a copy is returned. Declaring a reference return type
                // here would leave it dangling.
                return Writer(op::READ_CALIBRATION).u8(q.voice).u8(q.part).u8(q.index);
            },
            [](const request::ReadBuffer& q) { return Writer(op::READ_BUFFER).u32(q.offset).u32(q.length); },
            [](const request::WriteBuffer& q) {
                // The data lands at index 6, after opcode, offset and count, which is where
                // read_request looks for it through DATA_HEADER.
                return Writer(op::WRITE_BUFFER)
                    .u32(q.offset)
                    .u8(static_cast<std::uint8_t>(q.data.size()))
                    .bytes(q.data);
            },
            [](const request::LoadProgram& q) { return Writer(op::LOAD_PROGRAM).u16(q.slot); },
            [](const request::SaveProgram& q) { return Writer(op::SAVE_PROGRAM).u16(q.slot); },
            [](const request::FlashWrite& q) {
                return Writer(op::FLASH_WRITE)
                    .u32(q.address)
                    .u8(static_cast<std::uint8_t>(q.data.size()))
                    .bytes(q.data);
            },
        },
        r);
}

// Hands an earlier payload error on unchanged and wraps a framing error in Cobs, so callers see
// one error type.
Result<Bytes, ProtoError> frame_payload(Result<Bytes, ProtoError> p) {
    if (!p) return fail(std::move(p).error());
    auto f = cobs::frame(*p);
    if (!f) return fail(Cobs{f.error()});
    return std::move(*f);
}

// The payload length a reply needs, id included; ProgramData's depends on its count.
std::optional<std::size_t> minimum_length(std::uint8_t reply_id) {
    // decode reads fields without further checks on the strength of these numbers, so they must
    // cover the last byte it reads.
    switch (reply_id) {
    case id::READ_CALIBRATION:
        // One id byte, three index bytes and six 4-byte floats: 1 + 3 + 24.
        return 28;
    case id::READ_ZERO:
        return 7;
    case id::PROGRAM_DATA:
        // Just the id and the count byte; decode checks the data itself once it knows the count.
        return 2;
    case id::CORE_TEMPERATURE:
    case id::BOARD_TEMPERATURE:
    case id::PANEL_BUTTON_DOWN:
    case id::HW_VERSION:
        return 5;
    case id::ACK:
        return 1;
    case id::PANEL_ANALOG_CHANGE:
        return 9;
    default:
        // Marks the id as unknown. An id added to this switch needs its own case in decode as
        // well, or it would be decoded as HwVersion.
        return std::nullopt;
    }
}

// A request's fields, read from a payload that holds exactly them; the length is checked here.
std::optional<Request> read_request(std::span<const std::uint8_t> p) {
    const Reader in(p);
    const auto data_request = [&]() -> std::optional<std::size_t> {
        // The first test must come before the count at index 5 is read. The total must then match
        // exactly: a count of 2 needs 8 bytes, and both 7 and 9 are refused.
        if (p.size() < DATA_HEADER || p.size() != DATA_HEADER + in.u8(5)) return std::nullopt;
        return in.u8(5);
    };
    // Needs at least one byte; decode_request turns empty payloads away beforehand.
    switch (p[0]) {
    case static_cast<std::uint8_t>(request::Bare::Op01):
    case static_cast<std::uint8_t>(request::Bare::Op02):
    case static_cast<std::uint8_t>(request::Bare::Op0E):
    case static_cast<std::uint8_t>(request::Bare::Op0F):
    case static_cast<std::uint8_t>(request::Bare::Op12):
    case static_cast<std::uint8_t>(request::Bare::Op13):
    case static_cast<std::uint8_t>(request::Bare::Op14):
        if (p.size() != 1) return std::nullopt;
        return request::Bare{p[0]};
    case op::READ_CALIBRATION:
        if (p.size() != 4) return std::nullopt;
        return request::ReadCalibration{in.u8(1), in.u8(2), in.u8(3)};
    case op::READ_BUFFER:
        // The opcode and two 4-byte fields.
        if (p.size() != 9) return std::nullopt;
        return request::ReadBuffer{in.u32(1), in.u32(5)};
    case op::WRITE_BUFFER: {
        auto n = data_request();
        if (!n) return std::nullopt;
        // The count may still exceed the block limit here; decode_request applies that limit
        // afterwards through check.
        return request::WriteBuffer{in.u32(1), in.bytes(DATA_HEADER, *n)};
    }
    case op::LOAD_PROGRAM:
        if (p.size() != 3) return std::nullopt;
        return request::LoadProgram{in.u16(1)};
    case op::SAVE_PROGRAM:
        if (p.size() != 3) return std::nullopt;
        return request::SaveProgram{in.u16(1)};
    case op::FLASH_WRITE: {
        auto n = data_request();
        if (!n) return std::nullopt;
        return request::FlashWrite{in.u32(1), in.bytes(DATA_HEADER, *n)};
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::string to_string(const ProtoError& e) {
    // There is no generic case, so adding an error type stops compilation until it gets a text.
    return std::visit(Overloaded{
                          [](const OutOfWindow& v) {
                              return "record di " + std::to_string(v.length) + " byte a " + hex32(v.address) +
                                     ": fuori dalla finestra consentita " + hex32(FLASH_FIRST) + "-" +
                                     hex32(FLASH_LAST);
                          },
                          [](const TooLong& v) {
                              return "a " + std::to_string(v.length) + " byte block, the maximum is " +
                                     std::to_string(v.max);
                          },
                          [](const Empty&) { return std::string("empty message"); },
                          [](const Short& v) {
                              return "reply " + std::to_string(v.id) + ": " + std::to_string(v.needed) +
                                     " bytes are needed, " + std::to_string(v.arrived) + " arrived";
                          },
                          [](const UnknownReply& v) { return "unknown reply: id " + std::to_string(v.id); },
                          [](const Cobs& v) { return cobs::to_string(v.error); },
                      },
                      e);
}

Result<Bytes, ProtoError> payload(const Request& r) {
    if (auto ok = check(r); !ok) return fail(ok.error());
    return encode_checked(r).done();
}

// Goes through frame_in_place so that both forms give the same bytes, then copies them into a
// vector the caller owns.
Result<Bytes, ProtoError> frame(const Request& r) {
    auto f = frame_in_place(r);
    if (!f) return fail(f.error());
    const auto bytes = f->bytes();
    return Bytes(bytes.begin(), bytes.end());
}

Result<cobs::Frame, ProtoError> frame_in_place(const Request& r) {
    if (auto ok = check(r); !ok) return fail(ok.error());
    // The temporary Writer behind the view lives until the end of this statement, long enough for
    // the framing to read it.
    auto f = cobs::frame_in_place(encode_checked(r).view());
    if (!f) return fail(Cobs{f.error()});
    return *f;
}

Result<Reply, ProtoError> decode(std::span<const std::uint8_t> p) {
    if (p.empty()) return fail(Empty{});
    const std::uint8_t reply_id = p[0];
    const auto minimum = minimum_length(reply_id);
    if (!minimum) return fail(UnknownReply{reply_id});
    // Both numbers leave out the id, as Short defines them. A ReadZero payload of 4 bytes gives
    // needed 6 and arrived 3.
    if (p.size() < *minimum) return fail(Short{reply_id, *minimum - 1, p.size() - 1});
    const Reader in(p);
    switch (reply_id) {
    case id::READ_CALIBRATION: {
        reply::ReadCalibration r{in.u8(1), in.u8(2), in.u8(3), {}};
        // The floats start at 4, 8 and so on up to 24, so the last one ends at byte 28, the
        // minimum already checked.
        for (std::size_t i = 0; i < r.coeff.size(); ++i)
            r.coeff[i] = in.f32(4 + 4 * i);
        return r;
    }
    case id::READ_ZERO:
        return reply::ReadZero{in.u8(1), in.u8(2), in.f32(3)};
    case id::PROGRAM_DATA: {
        const std::size_t count = in.u8(1);
        // Tested before the length, so an oversized count is reported as TooLong even if the data
        // is also incomplete.
        if (count > BUFFER_BLOCK) return fail(TooLong{count, BUFFER_BLOCK});
        // The payload holds id, count and data. With a count of 3 and only 4 bytes in all, needed
        // is 4 and arrived is 3.
        if (p.size() < count + 2) return fail(Short{reply_id, count + 1, p.size() - 1});
        return reply::ProgramData{in.bytes(2, count)};
    }
    case id::CORE_TEMPERATURE:
        return reply::CoreTemperature{in.f32(1)};
    case id::BOARD_TEMPERATURE:
        return reply::BoardTemperature{in.f32(1)};
    case id::ACK:
        return reply::Ack{};
    case id::PANEL_BUTTON_DOWN:
        return reply::PanelButtonDown{in.u32(1)};
    case id::PANEL_ANALOG_CHANGE:
        return reply::PanelAnalogChange{in.u32(1), in.u32(5)};
    default:
        return reply::HwVersion{in.u32(1)}; // the only id left
    }
}

std::string debug_text(const Reply& r) {
    // std::visit needs one return type from all cases, which is why the Ack case builds a
    // std::string explicitly.
    return std::visit(
        Overloaded{
            [](const reply::ReadCalibration& v) {
                return "ReadCalibration { voice: " + show_int(v.voice) + ", part: " + show_int(v.part) +
                       ", index: " + show_int(v.index) + ", coeff: " + show_list(v.coeff, show_float) + " }";
            },
            [](const reply::ReadZero& v) {
                return "ReadZero { voice: " + show_int(v.voice) + ", part: " + show_int(v.part) +
                       ", zero: " + show_float(v.zero) + " }";
            },
            [](const reply::ProgramData& v) { return "ProgramData(" + show_list(v.bytes, show_int) + ")"; },
            [](const reply::CoreTemperature& v) { return "CoreTemperature(" + show_float(v.value) + ")"; },
            [](const reply::BoardTemperature& v) { return "BoardTemperature(" + show_float(v.value) + ")"; },
            [](const reply::Ack&) { return std::string("Ack"); },
            [](const reply::PanelButtonDown& v) { return "PanelButtonDown(" + show_int(v.value) + ")"; },
            [](const reply::PanelAnalogChange& v) {
                return "PanelAnalogChange { index: " + show_int(v.index) + ", value: " + show_int(v.value) +
                       " }";
            },
            [](const reply::HwVersion& v) { return "HwVersion(" + show_int(v.value) + ")"; },
        },
        r);
}

// Only ProgramData can fail, yet each case spells out the Result type because std::visit needs
// them to agree. Field order and widths must match the positions decode reads.
Result<Bytes, ProtoError> payload(const Reply& r) {
    return std::visit(
        Overloaded{
            [](const reply::ReadCalibration& v) -> Result<Bytes, ProtoError> {
                Writer w(id::READ_CALIBRATION);
                w.u8(v.voice).u8(v.part).u8(v.index);
                for (const float c : v.coeff)
                    w.f32(c);
                return w.done();
            },
            [](const reply::ReadZero& v) -> Result<Bytes, ProtoError> {
                return Writer(id::READ_ZERO).u8(v.voice).u8(v.part).f32(v.zero).done();
            },
            [](const reply::ProgramData& v) -> Result<Bytes, ProtoError> {
                // Must come before the write: it keeps the count within one byte and the data
                // within the Writer's array.
                if (v.bytes.size() > BUFFER_BLOCK) return fail(TooLong{v.bytes.size(), BUFFER_BLOCK});
                return Writer(id::PROGRAM_DATA)
                    .u8(static_cast<std::uint8_t>(v.bytes.size()))
                    .bytes(v.bytes)
                    .done();
            },
            [](const reply::CoreTemperature& v) -> Result<Bytes, ProtoError> {
                return Writer(id::CORE_TEMPERATURE).f32(v.value).done();
            },
            [](const reply::BoardTemperature& v) -> Result<Bytes, ProtoError> {
                return Writer(id::BOARD_TEMPERATURE).f32(v.value).done();
            },
            [](const reply::Ack&) -> Result<Bytes, ProtoError> { return Writer(id::ACK).done(); },
            [](const reply::PanelButtonDown& v) -> Result<Bytes, ProtoError> {
                return Writer(id::PANEL_BUTTON_DOWN).u32(v.value).done();
            },
            [](const reply::PanelAnalogChange& v) -> Result<Bytes, ProtoError> {
                return Writer(id::PANEL_ANALOG_CHANGE).u32(v.index).u32(v.value).done();
            },
            [](const reply::HwVersion& v) -> Result<Bytes, ProtoError> {
                return Writer(id::HW_VERSION).u32(v.value).done();
            },
        },
        r);
}

Result<Bytes, ProtoError> frame(const Reply& r) {
    return frame_payload(payload(r));
}

std::optional<Request> decode_request(std::span<const std::uint8_t> p) {
    if (p.empty()) return std::nullopt;
    auto r = read_request(p);
    // read_request settles the opcode and length, check the field limits. A WriteBuffer with 17
    // data bytes and a matching count is read without trouble and refused only here.
    if (!r || !check(*r)) return std::nullopt;
    return r;
}

} // namespace tessaril::proto
