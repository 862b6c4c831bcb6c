/*
 * Turns arbitrary bytes into code points and code points back into UTF-8. The decoder looks up
 * each lead byte to learn the sequence length and the range allowed for the second byte, and puts
 * a replacement character where a sequence breaks off. Passing its output through the encoder
 * gives text that is valid UTF-8 whatever the input was.
 */
#include "tessaril-core/utf8.h"

#include <cstdint>

namespace tessaril::utf8 {

namespace {

struct Lead {
    int length;             // bytes in the whole sequence; 0 when the byte cannot start one
    std::uint8_t low, high; // range of the second byte (excludes overlongs and surrogates)
};

// ED has to be tested before the E1-EF range, which contains it, or surrogates would get through.
// Continuation bytes, C0, C1 and F5-FF fall to the end and give length 0.
Lead lead(std::uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

} // namespace

std::vector<char32_t> decode_lossy(std::string_view bytes) {
    std::vector<char32_t> out;
    // Each code point uses up at least one byte, so the output never outgrows this.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        const Lead l = lead(b);
        if (l.length == 0) {
            out.push_back(REPLACEMENT);
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte. For E2 82 AC the length is 3, the mask 0xFF >>
        // 4 = 0x0F leaves 2, and the loop below builds 0x82 and then 0x20AC.
        char32_t cp = b & (0xFF >> (l.length + 1));
        std::size_t j = i + 1;
        bool whole = true;
        for (int k = 1; k < l.length; ++k, ++j) {
            if (j >= bytes.size()) {
                whole = false;
                break;
            }
            const auto c = static_cast<std::uint8_t>(bytes[j]);
            // Only the second byte has a range that depends on the lead; later ones can be
            // anything from 80 to BF.
            const std::uint8_t low = k == 1 ? l.low : 0x80;
            const std::uint8_t high = k == 1 ? l.high : 0xBF;
            if (c < low || c > high) {
                whole = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        out.push_back(whole ? cp : REPLACEMENT);
        // After a break, j stands on the byte that did not fit, which is then looked at again as a
        // possible start: E2 82 'z' gives one replacement and then z. Since j begins at i + 1, the
        // loop moves on each time.
        i = j;
    }
    return out;
}

// Does not check its argument: the caller must pass a code point up to U+10FFFF that is no
// surrogate, which is what decode_lossy delivers.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string lossy(std::string_view bytes) {
    std::string out;
    // Only a first estimate: a single bad byte grows into the three bytes of U+FFFD.
    out.reserve(bytes.size());
    for (char32_t cp : decode_lossy(bytes))
        append(out, cp);
    return out;
}

} // namespace tessaril::utf8
