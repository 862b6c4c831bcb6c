#pragma once
// Byte strings written as hexadecimal pairs, "0C 2C 01", for golden vectors in tests.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::test {

inline std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        digits += c;
        if (digits.size() == 2) {
            out.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    if (!digits.empty()) throw std::invalid_argument("odd number of hex digits");
    return out;
}

// `n` copies of the byte pair `pair` as hex text, for long runs in golden vectors.
inline std::string hex_run(std::string_view pair, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        (s += pair) += ' ';
    return s;
}

} // namespace tessaril::test
