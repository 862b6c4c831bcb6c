#pragma once
// One instrument program exactly as the Tessaril stores it in a slot: 1276 raw bytes. Only a handful of
// fields are interpreted; everything else is sound, kept and compared as it is.

#include "tessaril-core/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessaril::program {

inline constexpr std::size_t FORMAT_SIZE = 1276;
using Bytes = std::vector<std::uint8_t>;

// The one format word we know, and the same bytes in the other order: a withdrawn version 0.
inline constexpr std::uint32_t FORMAT_WORD = 0xE77ECA55;
inline constexpr std::uint32_t VERSION_ZERO_WORD = 0xCA55E77E;

// Field offsets. Name, tags and the trailing counter are placed from the end of the record.
inline constexpr std::size_t SAVE_COUNTER_AT = 0;
inline constexpr std::size_t FORMAT_WORD_AT = 4;
inline constexpr std::size_t VOICING_AT = 152;
inline constexpr std::size_t ARP1_AT = 474;
inline constexpr std::size_t ARP2_AT = 962;
inline constexpr std::size_t UNCOUNTED_AT = 1230; // an instrument field no comparison counts
inline constexpr std::size_t UNCOUNTED_SIZE = 8;
inline constexpr std::size_t NAME_AT = FORMAT_SIZE - 30;
inline constexpr std::size_t NAME_SIZE = 16;
inline constexpr std::size_t TAGS_AT = FORMAT_SIZE - 14;
inline constexpr std::size_t TAGS_SIZE = 8;
inline constexpr std::size_t SAVE_COUNTER_AGAIN_AT = FORMAT_SIZE - 4;

struct WrongSize {
    std::size_t length;
    bool operator==(const WrongSize&) const = default;
};
struct UnknownVersion {
    std::uint32_t word;
    bool operator==(const UnknownVersion&) const = default;
};
struct VersionZero {
    bool operator==(const VersionZero&) const = default;
};
struct InvalidName {
    std::string reason; // the refusal text of set_name
    bool operator==(const InvalidName&) const = default;
};
using ProgramError = std::variant<WrongSize, UnknownVersion, VersionZero, InvalidName>;

std::string to_string(const ProgramError& error);

// Which parts of two programs differ.
struct Diff {
    bool name = false;
    bool tags = false;
    bool sound = false;

    bool any() const { return name || tags || sound; }
    bool operator==(const Diff&) const = default;
};

std::string to_string(const Diff& diff);

class Program;
Result<Program, ProgramError> parse(std::span<const std::uint8_t> bytes);

class Program {
  public:
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    std::uint32_t save_counter() const;
    void set_save_counter(std::uint32_t counter);

    // The name up to its first NUL, decoded lossily; empty for a program without a name.
    std::string name() const;
    // Refuses texts over 16 bytes or with characters outside U+0020-U+007F, leaving the name as it was.
    // Callers trim first.
    Result<void, std::string> set_name(std::string_view text);

    std::uint64_t tags() const;
    void set_tags(std::uint64_t tags);

    // (arpeggiator 1 on, arpeggiator 2 on); none when either byte is neither 0 nor 1.
    std::optional<std::pair<bool, bool>> arpeggiatori() const;

    // The content identity: save counters and the uncounted field zeroed.
    Bytes content_bytes() const;
    // The sound identity: the content identity with the name and tags zeroed too.
    Bytes sound_bytes() const;

    Diff diff(const Program& other) const;
    // The same save of the same contents: the save counters and the content identities are equal.
    bool same_save(const Program& other) const;

    bool operator==(const Program&) const = default;

  private:
    Program() = default;
    friend Result<Program, ProgramError> parse(std::span<const std::uint8_t> bytes);

    std::array<std::uint8_t, FORMAT_SIZE> bytes_{};
};

} // namespace tessaril::program
