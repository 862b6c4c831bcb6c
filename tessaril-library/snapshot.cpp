/*
 * Records which program and save counter each slot had, as a text manifest that points into the
 * object store, and reads such manifests back. A builder picks an id from the current second,
 * stores programs one by one and writes the manifest last, so the programs it added are in the
 * store before a manifest names them. Reading goes from the file's bytes through a UTF-8 check to
 * a line reader, and only a manifest marked complete becomes a Snapshot. Ids are kept unique
 * across the complete and the interrupted folder, and manifests are created, never overwritten.
 */
#include "tessaril-library/snapshot.h"
#include "tessaril-core/overloaded.h"

#include "tessaril-core/le.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/elenchi.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace tessaril::snapshot {

namespace fs = std::filesystem;

namespace {

// Written by `manifesto` and compared whole by `parse_manifest`: changing it makes the manifests
// already on disk unreadable.
constexpr std::string_view HEADER = "tessaril-snapshot 1";
// Shared by the code that gives ids out, orders them and validates them, so that the three agree
// on the highest suffix.
constexpr int MAX_SUFFIX = 999;

// A save counter: hexadecimal digits in either case after an optional "+", fitting in 32 bits.
std::optional<std::uint32_t> counter(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Zeros in front do not use up the eight digits: "+00000001F" is 31, while nine digits after
    // the zeros are refused, since the shift below would lose the top ones. For text made of zeros
    // alone the search answers npos, and min turns that into the whole length.
    const std::size_t leading_zeros = std::min(text.find_first_not_of('0'), text.size());
    if (text.size() - leading_zeros > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        std::uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

// Empty or only white space. Nearly every line starts with a letter or a digit, which settles it at once.
bool blank(std::string_view line) {
    const auto first = line.empty() ? 0 : static_cast<unsigned char>(line.front());
    // A byte from 0x80 up belongs to a longer UTF-8 character, which cannot be judged from one
    // byte, so it takes the slow path like a space does.
    if (first > ' ' && first < 0x80) return false;
    return testo::taglia(line).empty();
}

// The reading of one manifest line by line; each step answers the message of a malformed line.
class Reader {
  public:
    std::optional<std::string> line(std::string_view text) {
        const auto [key, rest] = testo::dividi(text);
        if (!rest) return "line without a value";
        const std::string_view value = *rest;
        if (key == "instrument") {
            snapshot_.instrument = std::string(value);
        } else if (key == "taken") {
            const auto t = testo::con_segno(value);
            if (!t) return "invalid date";
            snapshot_.taken = *t;
        } else if (key == "program-size") {
            // The limit makes the narrowing cast below lossless: a larger number is refused
            // instead of wrapped.
            const auto size = testo::senza_segno(value, UINT32_MAX);
            if (!size) return "invalid size";
            snapshot_.program_size = static_cast<std::uint32_t>(*size);
        } else if (key == "verified-now") {
            const auto n = testo::senza_segno(value);
            if (!n) return "invalid number";
            verified_now_ = *n;
        } else if (key == "inherited-from") {
            const auto [source, date] = testo::dividi(value);
            if (!date) return "the date of the source snapshot is missing";
            const auto t = testo::con_segno(*date);
            if (!t) return "invalid date";
            snapshot_.inherited_from = {std::string(source), *t};
        } else if (key == "complete") {
            // Any value but exactly "yes" leaves the snapshot incomplete, without making the line
            // malformed.
            complete_ = value == "yes";
        } else if (key != "slots" && key != "interrupted") {
            // A key not known here must be a slot number, so a misspelt word is reported as
            // "invalid slot number". "slots" and "interrupted" are let through unread: the number
            // of entries comes from the entries themselves.
            return entry(key, value);
        }
        return std::nullopt;
    }

    bool complete() const { return complete_; }

    // Callable only on an expiring Reader because it moves the snapshot out. The id is the file
    // name without its extension, not something the text says, so renaming a manifest renames its
    // snapshot.
    Snapshot finish(const fs::path& manifest) && {
        snapshot_.id = utf8::lossy(manifest.stem().native());
        snapshot_.verified_now = verified_now_.value_or(snapshot_.voci.size());
        return std::move(snapshot_);
    }

  private:
    // Reads "slot fingerprint counter". Nothing is recorded until the three parts are accepted,
    // and a slot that is already there is an error, not a replacement.
    std::optional<std::string> entry(std::string_view key, std::string_view value) {
        const auto number = testo::senza_segno(key, UINT16_MAX);
        if (!number) return "invalid slot number";
        const auto slot = slot::check(static_cast<std::uint32_t>(*number));
        if (!slot) return slot::to_string(slot.error());
        const auto [fingerprint, saves] = testo::dividi(value);
        if (!saves) return "the save counter is missing";
        const auto id = oggetti::ObjectId::parse(fingerprint);
        if (!id) return "invalid fingerprint";
        const auto contatore = counter(*saves);
        if (!contatore) return "invalid counter";
        // Entries come in ascending order: each goes at the end without a search.
        if (snapshot_.voci.empty() || snapshot_.voci.rbegin()->first < *slot)
            snapshot_.voci.emplace_hint(snapshot_.voci.end(), *slot, Voce{*id, *contatore});
        else if (!snapshot_.voci.emplace(*slot, Voce{*id, *contatore}).second)
            return "this position appears twice";
        return std::nullopt;
    }

    Snapshot snapshot_ = [] {
        Snapshot s;
        s.program_size = 0; // a manifest without "program-size" says nothing of it
        return s;
    }();
    // Empty when the manifest has no such line, which `finish` reads as "every entry was
    // verified"; a written 0 stays 0.
    std::optional<std::uint64_t> verified_now_;
    bool complete_ = false;
};

Result<Snapshot, SnapshotError> parse_manifest(const fs::path& path, std::string_view text) {
    Reader reader;
    testo::Righe lines(text);
    std::size_t number_of_line = 0;
    while (const auto next = lines.prossima()) {
        const std::string_view line = *next;
        ++number_of_line;
        if (number_of_line == 1) {
            if (line != HEADER) return fail(SnapshotError(Format{path, 1, "not a snapshot manifest"}));
            continue;
        }
        // Blank lines are skipped but have been counted, so an error gives the line number an
        // editor would show.
        if (blank(line)) continue;
        if (auto message = reader.line(line))
            return fail(SnapshotError(Format{path, number_of_line, *message}));
    }
    // Asked only after the last line, so a manifest that is both malformed and interrupted is
    // reported as malformed.
    if (!reader.complete()) return fail(SnapshotError(Interrupted{path}));
    return std::move(reader).finish(path);
}

fs::path manifest_path(const fs::path& folder, const std::string& id) {
    return folder / (id + ".txt");
}

// Looks in both folders, so an abandoned copy keeps its id from being given to a complete one. A
// lookup that fails counts as not taken; creating the file then decides.
bool id_taken(const Libreria& libreria, const std::string& id) {
    std::error_code ec;
    return fs::exists(manifest_path(libreria.snapshots_dir(), id), ec) ||
           fs::exists(manifest_path(libreria.interrupted_dir(), id), ec);
}

std::string id_with_suffix(const std::string& base, int n) {
    return n == 1 ? base : base + "-" + std::to_string(n);
}

// The first of "T", "T-2" … "T-999" that names no manifest, set aside or not.
std::optional<std::string> free_id(const Libreria& libreria, orologio::Istante taken) {
    const std::string base = orologio::per_nome_file(taken);
    for (int n = 1; n <= MAX_SUFFIX; ++n) {
        std::string id = id_with_suffix(base, n);
        if (!id_taken(libreria, id)) return id;
    }
    return std::nullopt;
}

// Which of several snapshots taken in the same second came later: "T" is the first, then "T-2"…
int suffix_of(const Snapshot& s) {
    const std::string base = orologio::per_nome_file(s.taken);
    if (s.id == base) return 1;
    // The suffix is compared as a number because as text "T-10" would come before "T-2". An id
    // that does not follow its own `taken`, such as that of a renamed manifest, gets 0 and ranks
    // as the earliest of its second.
    if (s.id.size() > base.size() + 1 && s.id.compare(0, base.size(), base) == 0 && s.id[base.size()] == '-')
        return static_cast<int>(
            testo::senza_segno(std::string_view(s.id).substr(base.size() + 1), MAX_SUFFIX).value_or(0));
    return 0;
}

// One digit or more, and nothing else.
bool cifre(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Two digits from `min` to `max`.
bool due_cifre(std::string_view text, int min, int max) {
    if (text.size() != 2 || !cifre(text)) return false;
    const int n = (text[0] - '0') * 10 + (text[1] - '0');
    return n >= min && n <= max;
}

std::string hex8(std::uint32_t value) {
    // Eight digits and the closing null: 31 becomes "0000001f", which `counter` reads back as 31.
    char text[9];
    std::snprintf(text, sizeof text, "%08" PRIx32, value);
    return text;
}

} // namespace

bool id_valido(std::string_view id) {
    // As `orologio::per_nome_file` writes the time: the year at least four wide, a minus sign inside them.
    const std::size_t tratto = id.find('_');
    // Four characters of year and six of "-MM-DD" come before the underscore. In
    // "2024-05-06_07-08-09" it stands at 10, giving "2024" and "-05-06"; the check also keeps the
    // subtractions below from wrapping.
    if (tratto == std::string_view::npos || tratto < 10) return false;
    const std::string_view anno = id.substr(0, tratto - 6), giorno = id.substr(tratto - 6, 6);
    // The minus sign counts in the width: year -44 is written "-044" and passes.
    if (anno.size() < 4 || !cifre(anno.starts_with('-') ? anno.substr(1) : anno)) return false;
    // Only the form is checked, not the calendar: 31 is accepted for any month.
    if (giorno[0] != '-' || giorno[3] != '-' || !due_cifre(giorno.substr(1, 2), 1, 12) ||
        !due_cifre(giorno.substr(4, 2), 1, 31))
        return false;
    const std::string_view ora = id.substr(tratto + 1, 8);
    // The size check comes first: it lets the fixed positions be read, and guarantees that the
    // suffix below starts within the text or right at its end.
    if (ora.size() != 8 || ora[2] != '-' || ora[5] != '-' || !due_cifre(ora.substr(0, 2), 0, 23) ||
        !due_cifre(ora.substr(3, 2), 0, 59) || !due_cifre(ora.substr(6, 2), 0, 59))
        return false;
    // The suffix as `id_with_suffix` writes it: no sign, no leading zero.
    const std::string_view dopo = id.substr(tratto + 9);
    if (dopo.empty()) return true;
    if (dopo.size() < 2 || dopo[0] != '-' || dopo[1] < '1' || dopo[1] > '9') return false;
    const auto n = testo::senza_segno(dopo.substr(1), MAX_SUFFIX);
    // "-1" is refused because the first copy of a second has no suffix.
    return n && *n >= 2;
}

std::string to_string(const SnapshotError& error) {
    return std::visit(
        Overloaded{
            [](const Io& e) { return atomic::to_string(e.error); },
            [](const Object& e) { return oggetti::to_string(e.error); },
            [](const Incomplete& e) {
                return "incomplete copy: " + std::to_string(e.present) + " positions out of " +
                       std::to_string(e.expected) + ", the first one missing is " +
                       slot::show(e.first_missing);
            },
            [](const Interrupted& e) {
                return e.manifest.string() + " is an interrupted copy: it cannot be used to restore";
            },
            [](const Format& e) { return e.path.string() + ":" + std::to_string(e.line) + ": " + e.message; },
        },
        error);
}

Result<Snapshot, SnapshotError> Snapshot::load(const fs::path& manifest) {
    auto bytes = atomic::leggi(manifest);
    if (!bytes) return fail(SnapshotError(Io{bytes.error()}));
    // The view is valid only while `bytes` lives; the snapshot copies the strings it keeps.
    return dal_testo(manifest, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

Result<Snapshot, SnapshotError> Snapshot::dal_testo(const fs::path& manifest, std::string_view text) {
    // Checked once for the whole text, before it is cut into lines. The failure is reported as a
    // read error, so it has no line number.
    if (!testo::utf8_valido(text))
        return fail(SnapshotError(Io{{EILSEQ, "stream did not contain valid UTF-8"}}));
    return parse_manifest(manifest, text);
}

std::string Snapshot::manifesto(bool complete, const std::optional<std::string>& reason) const {
    std::string text;
    // An entry takes 75 characters besides its slot: 64 and 8 digits, two spaces and a line end.
    // The 78 leaves three for the slot. This only saves reallocations; longer text still fits.
    text.reserve(200 + voci.size() * 78);
    text.append(HEADER).append("\n");
    text.append("instrument ").append(instrument).append("\n");
    text.append("taken ").append(std::to_string(taken)).append("\n");
    text.append("program-size ").append(std::to_string(program_size)).append("\n");
    text.append("slots ").append(std::to_string(voci.size())).append("\n");
    text.append("verified-now ").append(std::to_string(verified_now)).append("\n");
    if (inherited_from)
        text.append("inherited-from ")
            .append(inherited_from->first)
            .append(" ")
            .append(std::to_string(inherited_from->second))
            .append("\n");
    text.append(complete ? "complete yes\n" : "complete no\n");
    if (reason) {
        // The reason must stay on one line: a line break in it would start another manifest line,
        // which the reader would take for a key.
        text.append("interrupted ").append(testo::una_riga(*reason)).append("\n");
    }
    for (const auto& [slot, voce] : voci)
        text.append(slot::show(slot))
            .append(" ")
            .append(voce.id.hex())
            .append(" ")
            .append(hex8(voce.contatore))
            .append("\n");
    return text;
}

std::string Snapshot::leggibile() const {
    return orologio::leggibile(taken);
}

SnapshotBuilder Libreria::builder(std::uint32_t program_size, std::vector<slot::Slot> expected) const {
    return SnapshotBuilder::da(*this, program_size, std::move(expected), std::nullopt);
}

Elenco Libreria::snapshots() const {
    // Manifests are never rewritten, so what was read of one stands until the file changes or goes.
    static elenchi::Memoria<Snapshot> manifesti;
    std::vector<std::shared_ptr<const Snapshot>> found;
    // A manifest that fails to load is answered as a null pointer, and the loop drops it.
    for (auto& s : manifesti.elenca(snapshots_dir(), [](const fs::path& path, std::string_view text) {
             auto loaded = Snapshot::dal_testo(path, text);
             return loaded ? std::make_shared<const Snapshot>(std::move(*loaded)) : nullptr;
         }))
        if (s) found.push_back(std::move(s));
    // Newest first. The folder lists in no useful order, so snapshots of the same second go by the
    // order their ids were given out, then by id.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a->taken != b->taken) return a->taken > b->taken;
        const int sa = suffix_of(*a), sb = suffix_of(*b);
        if (sa != sb) return sa > sb;
        return a->id > b->id;
    });
    return Elenco(std::move(found));
}

Snapshot Libreria::solo_se_nuova(Snapshot nuova) const {
    for (const Snapshot& older : snapshots()) {
        // The new manifest is normally in the listing already and would match itself. The first
        // snapshot with another id decides alone: after A, then B, a return to A is kept, because
        // only B is compared. Entries are compared with their counters, so saving a program again
        // without changing it counts as new.
        if (older.id == nuova.id) continue;
        if (older.voci != nuova.voci) return nuova;
        (void)atomic::file_ops().unlink(manifest_path(snapshots_dir(), nuova.id));
        return older;
    }
    return nuova;
}

Result<program::Program, SnapshotError> Libreria::program(const Snapshot& snapshot, slot::Slot slot) const {
    const auto voce = snapshot.voci.find(slot);
    // A slot the snapshot does not record is reported as one position short: with 10 entries, 10
    // present out of 11 expected.
    if (voce == snapshot.voci.end())
        return fail(SnapshotError(Incomplete{snapshot.voci.size(), snapshot.voci.size() + 1, slot}));
    // The fingerprint is checked with the save counters zeroed, so an object stored by another
    // reading still matches. The counters go in afterwards, into the bytes just read and not into
    // the stored object.
    auto bytes = objects().get(voce->second.id, contenuto);
    if (!bytes) return fail(SnapshotError(Object{bytes.error()}));
    // The object keeps the counter of whichever reading stored it first; this snapshot's goes back in.
    // Only a whole record has room for it: anything else is refused by the parser below.
    if (bytes->size() == program::FORMAT_SIZE) {
        le::write<std::uint32_t>(*bytes, program::SAVE_COUNTER_AT, voce->second.contatore);
        le::write<std::uint32_t>(*bytes, program::SAVE_COUNTER_AGAIN_AT, voce->second.contatore);
    }
    auto parsed = program::parse(*bytes);
    if (!parsed) return fail(SnapshotError(Format{base(), 0, program::to_string(parsed.error())}));
    return std::move(*parsed);
}

SnapshotBuilder SnapshotBuilder::da(const Libreria& libreria, std::uint32_t program_size,
                                    std::vector<slot::Slot> expected, const std::optional<Snapshot>& source) {
    Snapshot s;
    s.taken = orologio::adesso();
    // With every id of this second taken the builder still starts; writing its manifest then fails
    // rather than replace one.
    s.id = free_id(libreria, s.taken).value_or(orologio::per_nome_file(s.taken));
    s.instrument = libreria.unit();
    s.program_size = program_size;
    // Inherited entries are not marked as added. With 500 of them and 3 slots read, the manifest
    // says "slots 500" and "verified-now 3", and `finish` still asks for the expected slots to be
    // read.
    if (source) {
        s.voci = source->voci;
        s.inherited_from = {source->id, source->taken};
    }
    return SnapshotBuilder(libreria, std::move(s), std::move(expected));
}

Result<oggetti::ObjectId, SnapshotError> SnapshotBuilder::add(slot::Slot slot,
                                                              const program::Program& program) {
    if (auto root = migrazione::prepara_radice(libreria_.root()); !root)
        return fail(SnapshotError(Io{root.error()}));
    // The full bytes are stored, but only the content names them. The entry is recorded after this
    // succeeds, so a failed store leaves the snapshot as it was.
    auto id = libreria_.objects().put(program.bytes(), program.content_bytes());
    if (!id) return fail(SnapshotError(Object{id.error()}));
    // Replaces an inherited entry or an earlier reading of the same slot; `added_` is a set, so a
    // slot read twice counts once.
    snapshot_.voci[slot] = Voce{*id, program.save_counter()};
    added_.insert(slot);
    return *id;
}

Result<Snapshot, SnapshotError> SnapshotBuilder::finish() && {
    // Checked before anything is written or moved, so after this failure the builder still holds
    // its entries and can be abandoned. The missing slot named is the first in the order of
    // `expected_`.
    for (slot::Slot s : expected_)
        if (!added_.contains(s)) return fail(SnapshotError(Incomplete{added_.size(), expected_.size(), s}));
    snapshot_.verified_now = added_.size();
    if (auto written = write_manifest(libreria_.snapshots_dir(), true, std::nullopt); !written)
        return fail(written.error());
    // The id may have changed while writing, so callers should take it from this result and not
    // from an earlier `snapshot()`.
    return std::move(snapshot_);
}

Result<fs::path, SnapshotError> SnapshotBuilder::abandon(std::string_view reason) && {
    return write_manifest(libreria_.interrupted_dir(), false, std::string(reason));
}

// A manifest is never replaced: when the id was taken since the builder started (another builder of
// the same second finished first), the next free one is used.
Result<fs::path, SnapshotError> SnapshotBuilder::write_manifest(const fs::path& folder, bool complete,
                                                                const std::optional<std::string>& reason) {
    // Repeated here because a copy can be abandoned before any `add` has prepared the root.
    if (auto root = migrazione::prepara_radice(libreria_.root()); !root)
        return fail(SnapshotError(Io{root.error()}));
    for (;;) {
        if (id_taken(libreria_, snapshot_.id)) {
            // The search starts from the recorded time, not the current one, so a new id still
            // names the second of the copy. The manifest text does not contain the id, so only the
            // path changes.
            auto id = free_id(libreria_, snapshot_.taken);
            if (!id) return fail(SnapshotError(Io{atomic::IoError::from_errno(EEXIST)}));
            snapshot_.id = std::move(*id);
        }
        const fs::path path = manifest_path(folder, snapshot_.id);
        auto written = atomic::scrivi_nuovo(path, snapshot_.manifesto(complete, reason));
        if (written) return path;
        // EEXIST with the id now taken means that another builder won the race, and the loop tries
        // the next id. EEXIST with the id still free has another cause, and retrying could go on
        // forever.
        if (written.error().code != EEXIST || !id_taken(libreria_, snapshot_.id))
            return fail(SnapshotError(Io{written.error()}));
    }
}

} // namespace tessaril::snapshot
