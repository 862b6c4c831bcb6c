#pragma once
// Snapshots: for every slot of a unit, which program (by its fingerprint in the object store) and which
// save counter it had at one moment. They are the user's backups. Each is one text file, its manifest,
// in the unit's "snapshots" folder; a copy that could not be completed is set aside in
// "snapshots-interrotti" and never offered for restoring.

#include "tessaril-core/program.h"
#include "tessaril-core/result.h"
#include "tessaril-core/slot.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/oggetti.h"
#include "tessaril-library/orologio.h"

#include <boost/container/flat_map.hpp>
#include <boost/iterator/indirect_iterator.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessaril::snapshot {

// The rule that names stored programs: their content identity.
using oggetti::contenuto;

// One slot's entry: the fingerprint of the program's content and its save counter when read.
struct Voce {
    oggetti::ObjectId id;
    std::uint32_t contatore = 0;
    bool operator==(const Voce&) const = default;
};

// The entries by slot, ascending. Kept in one block: a library holds hundreds of thousands of them, and a
// listing reads them in order from the manifests.
using Voci = boost::container::flat_map<slot::Slot, Voce>;

// Why a snapshot could not be made, read or used.
struct Io {
    atomic::IoError error;
};
struct Object {
    oggetti::ObjectError error;
};
struct Incomplete {
    std::size_t present;
    std::size_t expected;
    slot::Slot first_missing;
};
struct Interrupted {
    std::filesystem::path manifest;
};
struct Format {
    std::filesystem::path path;
    std::size_t line; // counted from 1
    std::string message;
};
using SnapshotError = std::variant<Io, Object, Incomplete, Interrupted, Format>;

std::string to_string(const SnapshotError& error);

// True when `id` has the form snapshot ids are given: the time of the copy, "YYYY-MM-DD_HH-MM-SS", then
// "-2" to "-999" for a later copy of the same second.
bool id_valido(std::string_view id);

struct Snapshot {
    std::string id; // also its manifest's file name without ".txt"
    std::string instrument;
    Voci voci;
    std::optional<std::pair<std::string, orologio::Istante>> inherited_from; // source id and taken time
    orologio::Istante taken = 0;
    std::uint64_t verified_now = 0; // slots read from the instrument; the rest were inherited
    std::uint32_t program_size = program::FORMAT_SIZE;

    // Reads a manifest; only a complete snapshot loads.
    static Result<Snapshot, SnapshotError> load(const std::filesystem::path& manifest);
    // The same from the manifest's text; `manifest` names it in errors and gives the id.
    static Result<Snapshot, SnapshotError> dal_testo(const std::filesystem::path& manifest,
                                                     std::string_view text);

    // The manifest text; `reason` gives the "interrupted" line of an abandoned copy.
    std::string manifesto(bool complete, const std::optional<std::string>& reason) const;

    // `taken` for the user, "DD-MM-YYYY HH:MM" in UTC.
    std::string leggibile() const;
};

// The complete snapshots of a unit, newest first. They are shared with the library's memory of the
// manifests it has read, so a listing copies none of them.
class Elenco {
  public:
    using const_iterator =
        boost::indirect_iterator<std::vector<std::shared_ptr<const Snapshot>>::const_iterator>;

    explicit Elenco(std::vector<std::shared_ptr<const Snapshot>> snapshots)
        : snapshots_(std::move(snapshots)) {}

    bool empty() const { return snapshots_.empty(); }
    std::size_t size() const { return snapshots_.size(); }
    const Snapshot& front() const { return *snapshots_.front(); }
    const Snapshot& operator[](std::size_t i) const { return *snapshots_[i]; }
    const_iterator begin() const { return const_iterator(snapshots_.begin()); }
    const_iterator end() const { return const_iterator(snapshots_.end()); }

    // A copy of each, for a caller that keeps them or changes them.
    operator std::vector<Snapshot>() const { return {begin(), end()}; }

  private:
    std::vector<std::shared_ptr<const Snapshot>> snapshots_;
};

class SnapshotBuilder;

// One instrument unit's library: root/unit folder.
class Libreria {
  public:
    Libreria(std::filesystem::path root, std::string unit) : root_(std::move(root)), unit_(std::move(unit)) {}

    const std::filesystem::path& root() const { return root_; }
    const std::string& unit() const { return unit_; }

    std::filesystem::path base() const { return root_ / unit_; }
    oggetti::ObjectStore objects() const { return oggetti::ObjectStore(base() / "objects"); }
    std::filesystem::path snapshots_dir() const { return base() / "snapshots"; }
    std::filesystem::path interrupted_dir() const { return base() / "snapshots-interrotti"; }

    SnapshotBuilder builder(std::uint32_t program_size, std::vector<slot::Slot> expected) const;

    // Every complete snapshot that loads, newest first; manifests that do not load are left out. Only
    // the manifests that are new or changed since the last listing of the folder are read.
    Elenco snapshots() const;

    // `nuova` itself, or the newest older snapshot when `nuova` records nothing new; then the new
    // manifest is removed, so rereading an unchanged instrument leaves the library as it was.
    Snapshot solo_se_nuova(Snapshot nuova) const;

    // The slot's program as recorded, with the save counter of that reading.
    Result<program::Program, SnapshotError> program(const Snapshot& snapshot, slot::Slot slot) const;

  private:
    std::filesystem::path root_;
    std::string unit_;
};

// A snapshot being recorded slot by slot.
class SnapshotBuilder {
  public:
    // Starts now; with a source, its entries are taken over and only some slots need reading.
    static SnapshotBuilder da(const Libreria& libreria, std::uint32_t program_size,
                              std::vector<slot::Slot> expected, const std::optional<Snapshot>& source);

    // Stores the program and records it for the slot (no range check: callers add 0 to 499).
    Result<oggetti::ObjectId, SnapshotError> add(slot::Slot slot, const program::Program& program);

    // Writes the manifest of a complete snapshot, once every expected slot was added.
    Result<Snapshot, SnapshotError> finish() &&;

    // Sets the copy aside with its reason; answers the manifest's path.
    Result<std::filesystem::path, SnapshotError> abandon(std::string_view reason) &&;

    const Snapshot& snapshot() const { return snapshot_; }

  private:
    SnapshotBuilder(Libreria libreria, Snapshot snapshot, std::vector<slot::Slot> expected)
        : libreria_(std::move(libreria)), snapshot_(std::move(snapshot)), expected_(std::move(expected)) {}

    Result<std::filesystem::path, SnapshotError> write_manifest(const std::filesystem::path& folder,
                                                                bool complete,
                                                                const std::optional<std::string>& reason);

    Libreria libreria_;
    Snapshot snapshot_;
    std::vector<slot::Slot> expected_;
    std::set<slot::Slot> added_;
};

} // namespace tessaril::snapshot
