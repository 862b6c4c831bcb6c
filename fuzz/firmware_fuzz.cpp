// Any bytes given to the firmware file check: it never crashes or reads past the input, and whatever it
// accepts really lies inside the flash window without overlaps.
#include "fuzz/require.h"
#include "tessaril-core/firmware.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace tessaril::firmware;

// Rejected input needs only a non-empty error text; accepted input has its records walked in file
// order, then by address, to recompute the totals and start address the check reported.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto img = valida(std::span<const std::uint8_t>(data, size));
    if (!img) {
        require(!to_string(img.error()).empty());
        return 0;
    }
    // Also keeps sorted.front() below valid.
    require(!img->record.empty());
    std::uint64_t total = 0, blocks = 0;
    std::size_t expected_at = 0;
    std::vector<Record> sorted = img->record;
    for (const Record& r : img->record) {
        require(r.comando == COMMAND_WRITE);
        // Each record's data follows its own header, which starts where the previous record ended,
        // so no bytes go unaccounted for.
        require(r.posizione == expected_at + HEAD_SIZE && r.posizione + r.lunghezza <= size);
        // The sum is widened to 64 bits so it cannot wrap and pass as a low address.
        require(r.indirizzo >= WINDOW_START && std::uint64_t{r.indirizzo} + r.lunghezza <= WINDOW_END);
        expected_at = r.posizione + r.lunghezza;
        total += r.lunghezza;
        // Rounds up per record: BLOCK_SIZE + 1 bytes count as 2 blocks, and two 1-byte records
        // also as 2.
        blocks += (r.lunghezza + std::uint64_t{BLOCK_SIZE} - 1) / BLOCK_SIZE;
    }
    require(expected_at == size);
    require(total == img->totale && blocks == img->blocchi);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Record& a, const Record& b) { return a.indirizzo < b.indirizzo; });
    require(sorted.front().indirizzo == img->inizio);
    // With starts in order, checking neighbours is enough to rule out any overlap; touching
    // records pass.
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        require(std::uint64_t{sorted[i].indirizzo} + sorted[i].lunghezza <= sorted[i + 1].indirizzo);
    }
    return 0;
}
