/*
 * Reads and edits a Program as one fixed-size block of bytes, with fields found by offset and
 * numbers stored little-endian. parse is the gate: it accepts a block only with the exact size and
 * a known format word, and the accessors then work straight on the bytes. Comparison splits the
 * block into sound, name and tags, and leaves out the save counters and the uncounted range, which
 * can differ between two copies of the same content.
 */
#include "tessaril-core/program.h"

#include "tessaril-core/le.h"
#include "tessaril-core/utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tessaril::program {

namespace {

std::string format_u32_hex(std::uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", value);
    return buf;
}

// A refused character between single quotes; control characters as escapes so the text stays readable.
std::string quoted(char32_t c) {
    std::string shown;
    switch (c) {
    case U'\t':
        shown = "\\t";
        break;
    case U'\r':
        shown = "\\r";
        break;
    case U'\n':
        shown = "\\n";
        break;
    case U'\0':
        shown = "\\0";
        break;
    default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            shown = buf;
        } else {
            utf8::append(shown, c);
        }
    }
    return "'" + shown + "'";
}

// Compares the half-open range from `from` to `to`. The length is an unsigned difference, so `to`
// must not be below `from`.
bool ranges_differ(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t to) {
    return std::memcmp(a + from, b + from, to - from) != 0;
}

std::string text(const WrongSize& e) {
    return "a " + std::to_string(e.length) +
           " byte Program: we do not know this format (the only one we know is " +
           std::to_string(FORMAT_SIZE) + ")";
}
std::string text(const UnknownVersion& e) {
    return "unknown Program version: " + format_u32_hex(e.word);
}
std::string text(const VersionZero&) {
    return "a version 0 Program: a withdrawn format that was never released, so it does not come from an "
           "instrument. We do not convert it: it is refused";
}
std::string text(const InvalidName& e) {
    return "invalid name: " + e.reason;
}

} // namespace

std::string to_string(const ProgramError& error) {
    return std::visit([](const auto& e) { return text(e); }, error);
}

std::string to_string(const Diff& diff) {
    // With no part changed a word stands in for the list; otherwise the labels are joined in a
    // fixed order, as in "suono + nome".
    if (!diff.any()) return "identico";
    std::string out;
    const auto add = [&out](bool set, const char* label) {
        if (!set) return;
        if (!out.empty()) out += " + ";
        out += label;
    };
    add(diff.sound, "suono");
    add(diff.name, "nome");
    add(diff.tags, "tag");
    return out;
}

Result<Program, ProgramError> parse(std::span<const std::uint8_t> bytes) {
    // The copy below fills a fixed array from the input, so the exact size has to be settled
    // first.
    if (bytes.size() != FORMAT_SIZE) return fail(ProgramError{WrongSize{bytes.size()}});
    Program p;
    std::copy(bytes.begin(), bytes.end(), p.bytes_.begin());
    const auto word = le::read<std::uint32_t>(p.bytes_, FORMAT_WORD_AT);
    // Tested before the general mismatch, which would otherwise report this format as merely
    // unknown.
    if (word == VERSION_ZERO_WORD) return fail(ProgramError{VersionZero{}});
    if (word != FORMAT_WORD) return fail(ProgramError{UnknownVersion{word}});
    return p;
}

std::uint32_t Program::save_counter() const {
    return le::read<std::uint32_t>(bytes_, SAVE_COUNTER_AT);
}

void Program::set_save_counter(std::uint32_t counter) {
    // The counter is stored in two places and save_counter reads only the first, so both must be
    // written together.
    le::write(std::span(bytes_), SAVE_COUNTER_AT, counter);
    le::write(std::span(bytes_), SAVE_COUNTER_AGAIN_AT, counter);
}

std::string Program::name() const {
    const auto* field = reinterpret_cast<const char*>(bytes_.data() + NAME_AT);
    const std::string_view raw(field, NAME_SIZE);
    // A name that fills the field has no terminator: find then gives npos and substr takes all
    // NAME_SIZE bytes.
    return utf8::lossy(raw.substr(0, raw.find('\0')));
}

Result<void, std::string> Program::set_name(std::string_view text) {
    const auto chars = utf8::decode_lossy(text);
    if (text.size() > NAME_SIZE) {
        return fail(std::to_string(chars.size()) + " caratteri, il massimo e' " + std::to_string(NAME_SIZE));
    }
    // Invalid UTF-8 decodes to U+FFFD and is refused here with the rest of the non-ASCII range.
    for (char32_t c : chars) {
        if (c < 0x20 || c > 0x7F) return fail("carattere non ammesso: " + quoted(c));
    }
    // Reached only when the whole text has been accepted, so a refused name leaves the old one in
    // place. The field is cleared first because "Bass" written over "Strings" would otherwise read
    // "Bassngs".
    std::fill_n(bytes_.begin() + NAME_AT, NAME_SIZE, 0);
    std::copy(text.begin(), text.end(), bytes_.begin() + NAME_AT);
    return {};
}

std::uint64_t Program::tags() const {
    return le::read<std::uint64_t>(bytes_, TAGS_AT);
}

void Program::set_tags(std::uint64_t tags) {
    le::write(std::span(bytes_), TAGS_AT, tags);
}

std::optional<std::pair<bool, bool>> Program::arpeggiatori() const {
    const std::uint8_t a = bytes_[ARP1_AT], b = bytes_[ARP2_AT];
    // One byte other than 0 or 1 makes both answers unknown, not just its own.
    if (a > 1 || b > 1) return std::nullopt;
    return std::pair{a == 1, b == 1};
}

// Blanks both copies of the counter and the uncounted range in a copy of the block, so programs
// that differ only there give equal bytes.
Bytes Program::content_bytes() const {
    Bytes out(bytes_.begin(), bytes_.end());
    std::fill_n(out.begin() + SAVE_COUNTER_AT, 4, 0);
    std::fill_n(out.begin() + SAVE_COUNTER_AGAIN_AT, 4, 0);
    std::fill_n(out.begin() + UNCOUNTED_AT, UNCOUNTED_SIZE, 0);
    return out;
}

Bytes Program::sound_bytes() const {
    // Starts from content_bytes, so the counters and the uncounted range are blank here too.
    Bytes out = content_bytes();
    std::fill_n(out.begin() + NAME_AT, NAME_SIZE, 0);
    std::fill_n(out.begin() + TAGS_AT, TAGS_SIZE, 0);
    return out;
}

// Every Program is FORMAT_SIZE bytes, so the two records always line up field for field.
Diff Program::diff(const Program& other) const {
    const auto* a = bytes_.data();
    const auto* b = other.bytes_.data();
    Diff d;
    d.name = ranges_differ(a, b, NAME_AT, NAME_AT + NAME_SIZE);
    d.tags = ranges_differ(a, b, TAGS_AT, TAGS_AT + TAGS_SIZE);
    // The sound is compared in three stretches that go around the uncounted range, the name and
    // the tags, and stop before the second save counter. The offsets must stay in ascending order,
    // as ranges_differ needs.
    d.sound = ranges_differ(a, b, FORMAT_WORD_AT, UNCOUNTED_AT) ||
              ranges_differ(a, b, UNCOUNTED_AT + UNCOUNTED_SIZE, NAME_AT) ||
              ranges_differ(a, b, TAGS_AT + TAGS_SIZE, SAVE_COUNTER_AGAIN_AT);
    return d;
}

bool Program::same_save(const Program& other) const {
    // Equal counters are not enough, since different programs can share a number; the contents
    // must match as well. A difference in the uncounted range alone still counts as the same save.
    return save_counter() == other.save_counter() && !diff(other).any();
}

} // namespace tessaril::program
