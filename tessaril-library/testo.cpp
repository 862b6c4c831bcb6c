/*
 * Reads line-based text: it cuts lines, keys, words and decimal numbers out of a buffer, and
 * checks bytes and names before they are used. Lines, words and trimmed text come back as views
 * into the caller's text, which must outlive them, while una_riga and minuscole build new strings.
 * A reader starts at dopo_intestazione, which checks the whole text and the header, then pulls
 * lines from the Righe it returns and passes them to dividi and the number readers. Trimming rests
 * on the two space_at functions, and both number readers on digits. The only state kept between
 * calls is the locale in minuscole.
 */
#include "tessaril-library/testo.h"

#include "tessaril-core/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <limits>
#include <locale.h>

namespace tessaril::testo {

namespace {

// The Unicode white space outside ASCII, as UTF-8 sequences.
constexpr std::array<std::string_view, 19> WIDE_SPACES = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The length of the white space that `text` starts (or ends) with, 0 when none. The wide spaces start
// with a lead byte and end with a continuation byte, so any other ASCII byte there settles it at once.
std::size_t space_at_front(std::string_view text) {
    if (text.empty()) return 0;
    if (ascii_space(text.front())) return 1;
    if (static_cast<unsigned char>(text.front()) < 0x80) return 0;
    // No entry is a prefix of another, so the order of the table does not matter.
    for (std::string_view s : WIDE_SPACES)
        if (text.starts_with(s)) return s.size();
    return 0;
}

std::size_t space_at_back(std::string_view text) {
    if (text.empty()) return 0;
    if (ascii_space(text.back())) return 1;
    if (static_cast<unsigned char>(text.back()) < 0x80) return 0;
    for (std::string_view s : WIDE_SPACES)
        if (text.ends_with(s)) return s.size();
    return 0;
}

// Signs are left to the callers, so a second one, as in "+-5", fails here as a non-digit. Leading
// zeros are harmless. With a max of 255, "300" goes 3, 30, 300 and is refused at the last digit.
std::optional<std::uint64_t> digits(std::string_view text, std::uint64_t max) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Overflow tested by the multiplication itself: a division by `max` per digit would cost more
        // than the rest of the reading of a manifest line.
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value) || value > max)
            return std::nullopt;
    }
    return value;
}

} // namespace

// An empty line comes back as an empty view, distinct from none. A final line feed opens no
// further line: "a\n" gives "a", then none.
std::optional<std::string_view> Righe::prossima() {
    if (rest_.empty()) return std::nullopt;
    const std::size_t lf = rest_.find('\n');
    if (lf == std::string_view::npos) {
        if (solo_intere_) {
            rest_ = {};
            return std::nullopt;
        }
        // With no line feed after it, a carriage return at the end of this line is kept as text.
        return std::exchange(rest_, std::string_view{});
    }
    std::string_view line = rest_.substr(0, lf);
    rest_.remove_prefix(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::string una_riga(std::string_view text) {
    std::string line(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

// Only the first space splits, so "key  value" gives a value that starts with a space, and "key "
// gives an empty value, not none.
std::pair<std::string_view, std::optional<std::string_view>> dividi(std::string_view line) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return {line, std::nullopt};
    return {line.substr(0, blank), line.substr(blank + 1)};
}

std::optional<std::uint64_t> senza_segno(std::string_view text, std::uint64_t max) {
    if (text.starts_with('+')) text.remove_prefix(1);
    return digits(text, max);
}

std::optional<std::int64_t> con_segno(std::string_view text) {
    constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The negative range reaches one further: 9223372036854775808 is accepted only after a minus.
    const auto magnitude = digits(text, negative ? MAX + 1 : MAX);
    if (!magnitude) return std::nullopt;
    if (!negative) return static_cast<std::int64_t>(*magnitude);
    // -(MAX + 1) cannot be written as a negated int64.
    return *magnitude == MAX + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(*magnitude);
}

std::string_view taglia_fine(std::string_view text) {
    // One call measures one space, so the loop is what clears a run mixing ASCII and wide spaces.
    // Empty text measures 0 and ends it.
    while (std::size_t n = space_at_back(text))
        text.remove_suffix(n);
    return text;
}

std::string_view taglia(std::string_view text) {
    while (std::size_t n = space_at_front(text))
        text.remove_prefix(n);
    return taglia_fine(text);
}

std::string_view ultima_parola(std::string_view text) {
    // Without this trim, a trailing space would match at once and give an empty word.
    text = taglia(text);
    for (std::size_t i = text.size(); i > 0; --i)
        if (space_at_back(text.substr(0, i))) return text.substr(i);
    return text;
}

bool senza_controlli(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20
        // without the cast.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

bool si_legge_com_e(std::string_view text) {
    const auto nascosto = [](char32_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
               (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    };
    // The ranges are code points, and those from U+0080 up take several bytes, so a test byte by
    // byte could not find them.
    const auto caratteri = utf8::decode_lossy(text);
    return std::none_of(caratteri.begin(), caratteri.end(), nascosto);
}

std::optional<std::string_view> nome_nascosto(std::string_view nome) {
    // The first test that fails picks the message: a name starting with a tab is reported for its
    // control character, not for blanks.
    if (taglia(nome).empty()) return "the name cannot be empty";
    if (!si_legge_com_e(nome)) return "the name cannot hold control characters or text-direction marks";
    if (nome.starts_with('.')) return "the name cannot begin with a dot, which would hide it";
    if (taglia(nome) != nome) return "the name cannot begin or end with blanks";
    return std::nullopt;
}

bool utf8_valido(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t more;
        char32_t cp;
        if (b < 0x80) {
            // Library files are nearly all ASCII: pass over it eight bytes at a time.
            ++i;
            // Copied with memcpy because the position may not be aligned for a 64-bit read. The
            // mask picks the top bit of each byte, which ASCII leaves clear.
            std::uint64_t eight;
            while (i + sizeof eight <= bytes.size() &&
                   (std::memcpy(&eight, bytes.data() + i, sizeof eight), (eight & 0x8080808080808080u) == 0))
                i += sizeof eight;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            cp = b & 0x07;
        } else {
            // Stray continuation bytes, 0xC0 and 0xC1 (which could only start overlong forms), and
            // 0xF5 and above.
            return false;
        }
        if (i + more >= bytes.size()) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = cp << 6 | (c & 0x3F);
        }
        // Overlong forms, surrogates and code points beyond U+10FFFF.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

std::optional<Righe> dopo_intestazione(std::string_view text, std::string_view intestazione) {
    // The whole text is checked before any line is read, so later lines need no check of their
    // own.
    if (!utf8_valido(text)) return std::nullopt;
    Righe righe(text);
    const auto prima = righe.prossima();
    if (!prima || taglia(*prima) != intestazione) return std::nullopt;
    // The copy returned is already past the header, so its next line is the first entry.
    return righe;
}

std::u32string minuscole(std::string_view text) {
    // Made once, at the first call, and kept for the life of the process. A null result selects
    // the ASCII branch below.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::u32string fuori;
    for (const char32_t c : utf8::decode_lossy(text)) {
        if (locale != static_cast<locale_t>(nullptr))
            fuori.push_back(static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)));
        else
            fuori.push_back(c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c);
    }
    return fuori;
}

} // namespace tessaril::testo
