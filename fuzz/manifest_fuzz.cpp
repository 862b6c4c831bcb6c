// The snapshot manifest reader on arbitrary text: it answers a snapshot or an error, never crashes, and
// a manifest it accepts is written back into one that reads the same.

#include "tessaril-library/snapshot.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace tessaril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = snapshot::Snapshot::dal_testo("fuzz/2024-03-05_14-07-09.txt", text);
    if (!read) {
        (void)snapshot::to_string(read.error());
        return 0;
    }
    auto again =
        snapshot::Snapshot::dal_testo("fuzz/2024-03-05_14-07-09.txt", read->manifesto(true, std::nullopt));
    if (!again || again->voci != read->voci || again->taken != read->taken ||
        again->inherited_from != read->inherited_from || again->verified_now != read->verified_now ||
        again->program_size != read->program_size || again->id != read->id)
        __builtin_trap();
    return 0;
}
