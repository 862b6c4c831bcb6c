#include "tessaril-core/tags.h"

namespace tessaril::tags {

void set(Tags& tags, std::uint8_t bit, bool on) {
    if (bit >= 64) return; // a shift this wide is undefined; callers never ask for it
    const Tags mask = Tags{1} << bit;
    tags = on ? (tags | mask) : (tags & ~mask);
}

std::vector<std::string> known_ids(Tags tags) {
    std::vector<std::string> ids;
    for (std::size_t bit = 0; bit < KNOWN_IDS.size(); ++bit) {
        if (tags & (Tags{1} << bit)) ids.emplace_back(KNOWN_IDS[bit]);
    }
    return ids;
}

} // namespace tessaril::tags
