/*
 * Turns bytes into hexadecimal text, high digit first, and reads such text back, giving either the
 * whole vector or nothing.
 */
#include "tools/sim/esadecimale.h"

namespace tessaril::sim {

namespace {

// -1 marks a character that is no digit, since 0 is a valid value.
int cifra(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string esadecimale(std::span<const std::uint8_t> bytes) {
    static constexpr char CIFRE[] = "0123456789ABCDEF";
    std::string testo;
    testo.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        testo += CIFRE[b >> 4];
        testo += CIFRE[b & 0x0F];
    }
    return testo;
}

std::optional<std::vector<std::uint8_t>> da_esadecimale(std::string_view testo) {
    if (testo.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(testo.size() / 2);
    for (std::size_t i = 0; i < testo.size(); i += 2) {
        const int alta = cifra(testo[i]);
        const int bassa = cifra(testo[i + 1]);
        if (alta < 0 || bassa < 0) return std::nullopt;
        // "3f" gives 3 * 16 + 15 = 63; the largest pair, "FF", gives 255, so the cast loses
        // nothing.
        bytes.push_back(static_cast<std::uint8_t>(alta * 16 + bassa));
    }
    return bytes;
}

} // namespace tessaril::sim
