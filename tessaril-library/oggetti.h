#pragma once
// The unit's object store: every distinct program content is one file named by the SHA-256 fingerprint
// of that content, written once and checked on every read.

#include "tessaril-core/program.h"
#include "tessaril-core/result.h"
#include "tessaril-library/atomic.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tessaril::oggetti {

// A SHA-256 digest.
class ObjectId {
  public:
    static constexpr std::size_t SIZE = 32;

    ObjectId() = default;
    explicit ObjectId(const std::array<std::uint8_t, SIZE>& bytes) : bytes_(bytes) {}

    // Exactly 64 hexadecimal digits, in any case; anything else is none.
    static std::optional<ObjectId> parse(std::string_view text);

    // 64 lowercase hexadecimal digits.
    std::string hex() const;
    // The first 12 of them: how every message names an object.
    std::string breve() const;

    const std::array<std::uint8_t, SIZE>& bytes() const { return bytes_; }

    auto operator<=>(const ObjectId&) const = default;

  private:
    std::array<std::uint8_t, SIZE> bytes_{};
};

// SHA-256 of `bytes`.
ObjectId impronta(std::span<const std::uint8_t> bytes);

// The bytes that name stored bytes: a program's content identity (save counters and the uncounted field
// zeroed), or the bytes unchanged when they are not a program.
program::Bytes contenuto(std::span<const std::uint8_t> stored);

// Why an object could not be stored or read.
struct Io {
    atomic::IoError error;
};
struct Missing {
    ObjectId id;
};
struct Corrupt {
    ObjectId asked;
    ObjectId found;
};
using ObjectError = std::variant<Io, Missing, Corrupt>;

std::string to_string(const ObjectError& error);

// From stored bytes to the bytes whose fingerprint names them.
using Regola = std::function<program::Bytes(std::span<const std::uint8_t>)>;

class ObjectStore {
  public:
    explicit ObjectStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& folder() const { return folder_; }

    // objects/ab/12… for the fingerprint ab12…; creates nothing.
    std::filesystem::path percorso(const ObjectId& id) const;

    // Stores `stored` under the fingerprint of `fingerprinted`. An object already there is kept as it
    // is (it may hold other save counters), unless its bytes no longer match its name: then it is
    // replaced by these, so a damaged object does not stay damaged.
    Result<ObjectId, ObjectError> put(std::span<const std::uint8_t> stored,
                                      std::span<const std::uint8_t> fingerprinted) const;

    // The stored bytes, unchanged, once `regola` applied to them gives the fingerprint asked for.
    Result<program::Bytes, ObjectError> get(const ObjectId& id, const Regola& regola) const;

  private:
    std::filesystem::path folder_;
};

} // namespace tessaril::oggetti

template <> struct std::hash<tessaril::oggetti::ObjectId> {
    std::size_t operator()(const tessaril::oggetti::ObjectId& id) const noexcept {
        // The digest is already uniformly spread: its first bytes are a good hash.
        std::size_t h = 0;
        for (std::size_t i = 0; i < sizeof h; ++i)
            h = (h << 8) | id.bytes()[i];
        return h;
    }
};
