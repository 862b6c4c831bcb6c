#include "tessaril-library/oggetti.h"
#include "tessaril-core/overloaded.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <openssl/evp.h>
#include <sys/stat.h>

namespace tessaril::oggetti {

namespace fs = std::filesystem;

namespace {

constexpr char DIGITS[] = "0123456789abcdef";

// The value of each byte as a hexadecimal digit, -1 when it is none. Manifests hold 500 fingerprints
// each, and a table has no branch to guess wrong on their random digits.
constexpr std::array<std::int8_t, 256> HEX_VALUES = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) {
        values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
        values[static_cast<std::size_t>(c - 'a' + 'A')] = static_cast<std::int8_t>(c - 'a' + 10);
    }
    return values;
}();

int hex_value(char c) {
    return HEX_VALUES[static_cast<unsigned char>(c)];
}

bool holds_a_file(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::optional<ObjectId> ObjectId::parse(std::string_view text) {
    if (text.size() != 2 * SIZE) return std::nullopt;
    std::array<std::uint8_t, SIZE> bytes{};
    int bad = 0; // one test at the end rather than one per digit
    for (std::size_t i = 0; i < SIZE; ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        bad |= high | low;
        bytes[i] = static_cast<std::uint8_t>((high & 0xF) << 4 | (low & 0xF));
    }
    if (bad < 0) return std::nullopt;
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
