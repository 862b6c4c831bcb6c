#include "tessaril-library/snapshot.h"

#include "tessaril-core/estensione.h"
#include "tessaril-core/le.h"
#include "tessaril-core/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace tessaril::snapshot {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view HEADER = "tessaril-snapshot 1";
constexpr int MAX_SUFFIX = 999;

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Numbers as the manifest writes them: an optional '+' (or '-' for signed ones), then digits in
// `base`, nothing else, and no overflow.
template <class T> std::optional<T> number(std::string_view text, unsigned base = 10) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || (std::is_signed_v<T> && text[0] == '-'))) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    using U = std::make_unsigned_t<T>;
    const U limit = static_cast<U>(std::numeric_limits<T>::max()) + (negative ? 1u : 0u);
    U value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (value > (limit - digit) / base) return std::nullopt;
        value = static_cast<U>(value * base + digit);
    }
    if (negative) return static_cast<T>(0 - value);
    return static_cast<T>(value);
}

bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool blank_line(std::string_view line) {
    bool ascii = true;
    for (char c : line) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80)
            ascii = false;
        else if (!unicode_space(b))
            return false;
    }
    if (ascii) return true;
    const auto chars = utf8::decode_lossy(line);
    return std::all_of(chars.begin(), chars.end(), unicode_space);
}

bool is_utf8(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; }) ||
           utf8::lossy(text) == text;
}

// Splits at the first blank: (before, after), or none without a blank.
std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view text) {
    const auto at = text.find(' ');
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{text.substr(0, at), text.substr(at + 1)};
}

// The reading of one manifest line by line; each step answers the message of a malformed line.
class Reader {
  public:
    std::optional<std::string> line(std::string_view text) {
        const auto parts = split(text);
        if (!parts) return "line without a value";
        const auto [key, value] = *parts;
        if (key == "instrument") {
            snapshot_.instrument = std::string(value);
        } else if (key == "taken") {
            const auto t = number<orologio::Istante>(value);
            if (!t) return "invalid date";
            snapshot_.taken = *t;
        } else if (key == "program-size") {
            const auto size = number<std::uint32_t>(value);
            if (!size) return "invalid size";
            snapshot_.program_size = *size;
        } else if (key == "verified-now") {
            const auto n = number<std::uint64_t>(value);
            if (!n) return "invalid number";
            verified_now_ = *n;
        } else if (key == "inherited-from") {
            const auto source = split(value);
            if (!source) return "the date of the source snapshot is missing";
            const auto t = number<orologio::Istante>(source->second);
            if (!t) return "invalid date";
            snapshot_.inherited_from = {std::string(source->first), *t};
        } else if (key == "complete") {
            complete_ = value == "yes";
        } else if (key != "slots" && key != "interrupted") {
            return entry(key, value);
        }
        return std::nullopt;
    }

    bool complete() const { return complete_; }

    Snapshot finish(const fs::path& manifest) && {
        snapshot_.id = utf8::lossy(manifest.stem().native());
        snapshot_.verified_now = verified_now_.value_or(snapshot_.voci.size());
        return std::move(snapshot_);
    }

  private:
    std::optional<std::string> entry(std::string_view key, std::string_view value) {
        const auto slot = number<std::uint16_t>(key);
        if (!slot) return "invalid slot number";
        if (auto in_range = slot::check(*slot); !in_range) return slot::to_string(in_range.error());
        const auto parts = split(value);
        if (!parts) return "the save counter is missing";
        const auto id = oggetti::ObjectId::parse(parts->first);
        if (!id) return "invalid fingerprint";
        const auto counter = number<std::uint32_t>(parts->second, 16);
        if (!counter) return "invalid counter";
        if (!snapshot_.voci.emplace(*slot, Voce{*id, *counter}).second) return "this position appears twice";
        return std::nullopt;
    }

    Snapshot snapshot_ = [] {
        Snapshot s;
        s.program_size = 0; // a manifest without "program-size" says nothing of it
        return s;
    }();
    std::optional<std::uint64_t> verified_now_;
    bool complete_ = false;
};

Result<Snapshot, SnapshotError> parse_manifest(const fs::path& path, std::string_view text) {
    Reader reader;
    std::size_t number_of_line = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++number_of_line;
        if (number_of_line == 1) {
            if (line != HEADER) return fail(SnapshotError(Format{path, 1, "not a snapshot manifest"}));
            continue;
        }
        if (blank_line(line)) continue;
        if (auto message = reader.line(line))
            return fail(SnapshotError(Format{path, number_of_line, *message}));
    }
    if (!reader.complete()) return fail(SnapshotError(Interrupted{path}));
    return std::move(reader).finish(path);
}

fs::path manifest_path(const fs::path& folder, const std::string& id) {
    return folder / (id + ".txt");
}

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
    if (s.id.size() > base.size() + 1 && s.id.compare(0, base.size(), base) == 0 && s.id[base.size()] == '-')
        return number<std::uint16_t>(std::string_view(s.id).substr(base.size() + 1)).value_or(0);
    return 0;
}

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08" PRIx32, value);
    return text;
}

} // namespace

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
    return dal_testo(manifest, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

Result<Snapshot, SnapshotError> Snapshot::dal_testo(const fs::path& manifest, std::string_view text) {
    if (!is_utf8(text)) return fail(SnapshotError(Io{{EILSEQ, "stream did not contain valid UTF-8"}}));
    return parse_manifest(manifest, text);
}

std::string Snapshot::manifesto(bool complete, const std::optional<std::string>& reason) const {
    std::string text;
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
        std::string one_line = *reason;
        std::replace(one_line.begin(), one_line.end(), '\n', ' ');
        text.append("interrupted ").append(one_line).append("\n");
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

std::vector<Snapshot> Libreria::snapshots() const {
    std::vector<Snapshot> found;
    std::error_code ec;
    for (fs::directory_iterator it(snapshots_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        if (!ha_estensione(it->path(), "txt")) continue;
        if (auto s = Snapshot::load(it->path())) found.push_back(std::move(*s));
    }
    // Newest first. The folder lists in no useful order, so snapshots of the same second go by the
    // order their ids were given out, then by id.
    std::sort(found.begin(), found.end(), [](const Snapshot& a, const Snapshot& b) {
        if (a.taken != b.taken) return a.taken > b.taken;
        const int sa = suffix_of(a), sb = suffix_of(b);
        if (sa != sb) return sa > sb;
        return a.id > b.id;
    });
    return found;
}

Snapshot Libreria::solo_se_nuova(Snapshot nuova) const {
    for (Snapshot& older : snapshots()) {
        if (older.id == nuova.id) continue;
        if (older.voci != nuova.voci) return nuova;
        (void)atomic::file_ops().unlink(manifest_path(snapshots_dir(), nuova.id));
        return std::move(older);
    }
    return nuova;
}

Result<program::Program, SnapshotError> Libreria::program(const Snapshot& snapshot, slot::Slot slot) const {
    const auto voce = snapshot.voci.find(slot);
    if (voce == snapshot.voci.end())
        return fail(SnapshotError(Incomplete{snapshot.voci.size(), snapshot.voci.size() + 1, slot}));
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
    if (source) {
        s.voci = source->voci;
        s.inherited_from = {source->id, source->taken};
    }
    return SnapshotBuilder(libreria, std::move(s), std::move(expected));
}

Result<oggetti::ObjectId, SnapshotError> SnapshotBuilder::add(slot::Slot slot,
                                                              const program::Program& program) {
    auto id = libreria_.objects().put(program.bytes(), program.content_bytes());
    if (!id) return fail(SnapshotError(Object{id.error()}));
    snapshot_.voci[slot] = Voce{*id, program.save_counter()};
    added_.insert(slot);
    return *id;
}

Result<Snapshot, SnapshotError> SnapshotBuilder::finish() && {
    for (slot::Slot s : expected_)
        if (!added_.contains(s)) return fail(SnapshotError(Incomplete{added_.size(), expected_.size(), s}));
    snapshot_.verified_now = added_.size();
    if (auto written = write_manifest(libreria_.snapshots_dir(), true, std::nullopt); !written)
        return fail(written.error());
    return std::move(snapshot_);
}

Result<fs::path, SnapshotError> SnapshotBuilder::abandon(std::string_view reason) && {
    return write_manifest(libreria_.interrupted_dir(), false, std::string(reason));
}

// A manifest is never replaced: when the id was taken since the builder started (another builder of
// the same second finished first), the next free one is used.
Result<fs::path, SnapshotError> SnapshotBuilder::write_manifest(const fs::path& folder, bool complete,
                                                                const std::optional<std::string>& reason) {
    for (;;) {
        if (id_taken(libreria_, snapshot_.id)) {
            auto id = free_id(libreria_, snapshot_.taken);
            if (!id) return fail(SnapshotError(Io{atomic::IoError::from_errno(EEXIST)}));
            snapshot_.id = std::move(*id);
        }
        const fs::path path = manifest_path(folder, snapshot_.id);
        auto written = atomic::scrivi_nuovo(path, snapshot_.manifesto(complete, reason));
        if (written) return path;
        if (written.error().code != EEXIST || !id_taken(libreria_, snapshot_.id))
            return fail(SnapshotError(Io{written.error()}));
    }
}

} // namespace tessaril::snapshot
