/*
 * Walks an update file record by record, checks each header before using it, then looks for
 * overlaps across all records and sums up the image. The first problem ends the check with an
 * error that carries the record numbers and sizes its message needs. Records are numbered from 0
 * in file order throughout.
 */
#include "tessaril-core/firmware.h"

#include "tessaril-core/le.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace tessaril::firmware {

namespace {

std::string text(const OutOfWindow& e) {
    char buf[192];
    std::snprintf(
        buf, sizeof buf,
        "record %zu writes %u bytes at 0x%08X, outside the 0x%08X-0x%08X window. Below it lives the "
        "code that receives the update",
        e.record, static_cast<unsigned>(e.length), static_cast<unsigned>(e.address),
        static_cast<unsigned>(WINDOW_START), static_cast<unsigned>(WINDOW_END - 1));
    return buf;
}

// Added in 64 bits: in 32 bits 0xFFFFFFF0 plus 0x20 would wrap to 0x10 and seem to end below
// WINDOW_END.
std::uint64_t end_of(const Record& r) {
    return std::uint64_t{r.indirizzo} + r.lunghezza;
}

using std::to_string;

std::string text(const Empty&) {
    return "the file is empty";
}
std::string text(const Truncated& e) {
    return "the file ends halfway through record " + to_string(e.record) + ": " + to_string(e.needed) +
           " bytes are needed, " + to_string(e.there) + " are there";
}
std::string text(const UnknownCommand& e) {
    return "record " + to_string(e.record) + " has command " + to_string(e.command) +
           ", which we do not know: this file is not a valid update for this instrument";
}
std::string text(const Overlap& e) {
    return "records " + to_string(e.first) + " and " + to_string(e.second) + " overlap";
}

} // namespace

std::string to_string(const FirmwareError& error) {
    // Overload resolution picks the message, so a new error alternative needs its own text
    // overload to compile.
    return std::visit([](const auto& e) { return text(e); }, error);
}

Result<Immagine, FirmwareError> valida(std::span<const std::uint8_t> file) {
    // Past this point the file yields at least one record or an error, which is what lets
    // order.front() be read further down.
    if (file.empty()) return fail(FirmwareError{Empty{}});

    std::vector<Record> records;
    for (std::size_t at = 0; at < file.size();) {
        const std::size_t number = records.size();
        const std::size_t left = file.size() - at;
        // le::read does not check bounds, so the whole header must be there before the address at
        // offset 1 and the length at offset 5 are read.
        if (left < HEAD_SIZE) return fail(FirmwareError{Truncated{number, HEAD_SIZE, left}});
        const std::uint8_t command = file[at];
        if (command != COMMAND_WRITE) return fail(FirmwareError{UnknownCommand{command, number}});
        const auto address = le::read<std::uint32_t>(file, at + 1);
        const auto length = le::read<std::uint32_t>(file, at + 5);
        const std::size_t after_head = left - HEAD_SIZE;
        // Compared with the bytes left rather than added to the position, so a huge length cannot
        // overflow the sum.
        if (length > after_head) return fail(FirmwareError{Truncated{number, length, after_head}});
        const Record r{at + HEAD_SIZE, address, length, command};
        if (address < WINDOW_START || end_of(r) > WINDOW_END) {
            return fail(FirmwareError{OutOfWindow{address, length, number}});
        }
        records.push_back(r);
        at = r.posizione + length;
    }

    // Sorted by address, a record that overlaps any later one overlaps the next one.
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts indexes and leaves the records in file order, so an overlap can be reported by record
    // number.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return records[a].indirizzo < records[b].indirizzo;
    });
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        const Record& here = records[order[i]];
        const Record& next = records[order[i + 1]];
        // Records may touch: one of 32 bytes at 0x08020000 and the next at 0x08020020 do not
        // overlap.
        if (next.indirizzo < end_of(here)) return fail(FirmwareError{Overlap{order[i], order[i + 1]}});
    }

    // Read before records is moved into the image on the next line.
    const std::uint32_t inizio = records[order.front()].indirizzo;
    Immagine img{std::move(records), {}, 0, 0, 0, inizio};
    for (std::size_t i = 0; i < img.record.size(); ++i) {
        const Record& r = img.record[i];
        if (r.lunghezza % BLOCK_SIZE != 0) img.non_multipli.push_back(i);
        img.totale += r.lunghezza;
        img.fine = std::max(img.fine, end_of(r));
        // Rounds up per record: 32 bytes take 1 block, 33 take 2, and none take 0.
        img.blocchi += (std::uint64_t{r.lunghezza} + BLOCK_SIZE - 1) / BLOCK_SIZE;
    }
    return img;
}

} // namespace tessaril::firmware
