#include "tessaril-library/oggetti.h"
#include "tessaril-core/overloaded.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/evp.h>
#include <sys/stat.h>

namespace tessaril::oggetti {

namespace fs = std::filesystem;

namespace {

constexpr char DIGITS[] = "0123456789abcdef";

// Fingerprints are read eight digits at a time, each digit one byte of a 64-bit word: a listing reads
// 500 of them per manifest.
constexpr std::uint64_t ONES = 0x0101010101010101u;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;

// The bytes of `x` (each below 0x80) that are `lowest` or more, as their high bit.
constexpr std::uint64_t at_least(std::uint64_t x, std::uint8_t lowest) {
    return (x + (0x80u - lowest) * ONES) & HIGH_BITS;
}

// The eight hexadecimal digits at `digits` (any case) as four bytes, the first digit highest; false when
// one of them is not a digit.
bool four_bytes(const char* digits, std::uint8_t* out) {
    // The first digit in the lowest byte.
    std::uint64_t x;
    std::memcpy(&x, digits, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    if ((x & HIGH_BITS) != 0) return false;
    const std::uint64_t lower = x | 0x20 * ONES;
    const std::uint64_t digit = at_least(x, '0') & ~at_least(x, '9' + 1);
    const std::uint64_t letter = at_least(lower, 'a') & ~at_least(lower, 'f' + 1);
    if ((digit | letter) != HIGH_BITS) return false;
    const std::uint64_t values = (x & 0x0F * ONES) + (letter >> 7) * 9;
    // Each even byte takes its own value as the high half and the next one's as the low half; then the
    // even bytes close up into the low four.
    std::uint64_t pairs = (values << 4 | values >> 8) & 0x00FF00FF00FF00FFu;
    pairs = (pairs | pairs >> 8) & 0x0000FFFF0000FFFFu;
    auto four = static_cast<std::uint32_t>(pairs | pairs >> 16);
    if constexpr (std::endian::native == std::endian::big) four = __builtin_bswap32(four);
    std::memcpy(out, &four, sizeof four);
    return true;
}

bool holds_a_file(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::optional<ObjectId> ObjectId::parse(std::string_view text) {
    if (text.size() != 2 * SIZE) return std::nullopt;
    std::array<std::uint8_t, SIZE> bytes;
    for (std::size_t i = 0; i < SIZE; i += 4)
        if (!four_bytes(text.data() + 2 * i, bytes.data() + i)) return std::nullopt;
    return ObjectId(bytes);
}

std::string ObjectId::hex() const {
    std::string text;
    text.reserve(2 * SIZE);
    for (std::uint8_t b : bytes_) {
        text += DIGITS[b >> 4];
        text += DIGITS[b & 0xF];
    }
    return text;
}

std::string ObjectId::breve() const {
    return hex().substr(0, 12);
}

ObjectId impronta(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, ObjectId::SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        // Only a broken crypto library gets here; naming objects wrongly would be worse than stopping.
        std::fputs("SHA-256 is not available\n", stderr);
        std::abort();
    }
    return ObjectId(digest);
}

program::Bytes contenuto(std::span<const std::uint8_t> stored) {
    if (auto p = program::parse(stored)) return p->content_bytes();
    return program::Bytes(stored.begin(), stored.end());
}

std::string to_string(const ObjectError& error) {
    return std::visit(Overloaded{
                          [](const Io& e) { return "object store: " + atomic::to_string(e.error); },
                          [](const Missing& e) { return "object " + e.id.breve() + " is missing"; },
                          [](const Corrupt& e) {
                              return "object " + e.asked.breve() + " on disk has fingerprint " +
                                     e.found.breve() + ": it has been corrupted";
                          },
                      },
                      error);
}

fs::path ObjectStore::percorso(const ObjectId& id) const {
    const std::string hex = id.hex();
    return folder_ / hex.substr(0, 2) / hex.substr(2);
}

Result<ObjectId, ObjectError> ObjectStore::put(std::span<const std::uint8_t> stored,
                                               std::span<const std::uint8_t> fingerprinted) const {
    const ObjectId id = impronta(fingerprinted);
    const fs::path path = percorso(id);
    // Objects are never rewritten while they are sound.
    if (holds_a_file(path) && get(id, contenuto)) return id;
    if (auto written = atomic::scrivi(path, stored); !written) return fail(ObjectError(Io{written.error()}));
    return id;
}

Result<program::Bytes, ObjectError> ObjectStore::get(const ObjectId& id, const Regola& regola) const {
    const fs::path path = percorso(id);
    if (!holds_a_file(path)) return fail(ObjectError(Missing{id}));
    auto bytes = atomic::leggi(path);
    if (!bytes) return fail(ObjectError(Io{bytes.error()}));
    const ObjectId found = impronta(regola(*bytes));
    if (found != id) return fail(ObjectError(Corrupt{id, found}));
    return std::move(*bytes);
}

} // namespace tessaril::oggetti
