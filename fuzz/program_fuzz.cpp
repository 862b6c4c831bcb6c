// Any bytes given to the program record check: parse never crashes, and every accessor and the diff keep
// their promises on whatever parses.
#include "fuzz/require.h"
#include "tessaril-core/le.h"
#include "tessaril-core/program.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace tessaril::program;

namespace {

void exercise(const Program& a, const Program& b) {
    require(a.bytes().size() == FORMAT_SIZE);
    (void)a.name();
    (void)a.arpeggiatori();
    (void)a.tags();
    (void)a.save_counter();
    const Diff d = a.diff(b);
    require(!a.diff(a).any());
    require(d == b.diff(a));
    require(a.content_bytes().size() == FORMAT_SIZE && a.sound_bytes().size() == FORMAT_SIZE);
    require((a.content_bytes() == b.content_bytes()) == !d.any());
    require((a.sound_bytes() == b.sound_bytes()) == !d.sound);
    require(!to_string(d).empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    auto parsed = parse(input);
    if (!parsed) require(!to_string(parsed.error()).empty());

    // A record shaped by the input, with the format word forced, reaches the accessors for any input.
    Bytes raw(FORMAT_SIZE, 0);
    std::copy_n(data, std::min(size, FORMAT_SIZE), raw.begin());
    tessaril::le::write<std::uint32_t>(raw, FORMAT_WORD_AT, FORMAT_WORD);
    auto shaped = parse(raw);
    require(shaped.ok());
    exercise(*shaped, parsed ? *parsed : *shaped);

    // The input's first bytes as a name: accepted names read back exactly, refused ones change nothing.
    const std::string_view text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 24));
    Program named = *shaped;
    if (auto r = named.set_name(text)) {
        require(named.name() == text);
        require(!named.diff(*shaped).sound && !named.diff(*shaped).tags);
    } else {
        require(named == *shaped);
        require(!to_string(ProgramError{InvalidName{r.error()}}).empty());
    }
    return 0;
}
