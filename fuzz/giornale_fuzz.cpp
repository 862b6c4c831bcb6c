// Any bytes read back as a write journal: the reader never crashes, a record cut short at the end is
// never read, and what it finds keeps the recovery's promises.
#include "fuzz/require.h"
#include "tessaril-library/giornale.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace tessaril::giornale;

namespace {

bool same(const Ripresa& a, const Ripresa& b) {
    return a.instrument == b.instrument && a.backup_id == b.backup_id && a.started == b.started &&
           a.planned == b.planned && a.ok == b.ok && a.skipped == b.skipped && a.sent == b.sent &&
           a.failed == b.failed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto read = leggi(text);
    if (!read) return 0;
    const Ripresa& r = read->ripresa;

    const auto redo = r.da_rifare(0, 499);
    require(std::is_sorted(redo.begin(), redo.end()));
    require(std::adjacent_find(redo.begin(), redo.end()) == redo.end());
    for (auto s : redo)
        require(s <= 499 && (r.sent.contains(s) || (!r.ok.contains(s) && !r.skipped.contains(s))));
    require(r.ancora_da_rifare() <= r.planned);
    // What the drift check is told agrees with the recovery: a confirmed slot stays confirmed, and a slot
    // in doubt was sent.
    for (auto s : r.ok)
        require(read->scritte.contains(s) && read->scritte.at(s).confermata);
    for (auto s : r.sent)
        require(read->scritte.contains(s));

    // Whole records only: a fragment after the last line feed changes nothing.
    const std::string whole = text.substr(0, text.rfind('\n') + 1);
    const auto without_tail = leggi(whole);
    require(without_tail && without_tail->finished == read->finished && same(without_tail->ripresa, r) &&
            without_tail->scritte == read->scritte);

    // Once "finished" is appended, the write no longer counts as interrupted.
    if (!read->finished) {
        const auto finished = leggi(whole + "finished 1\n");
        require(finished && finished->finished);
    }
    return 0;
}
