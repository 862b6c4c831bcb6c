#pragma once
// Converts a library root from format 1 to format 2, where every object is named by the fingerprint of
// the program's content identity. The converted library is built beside the root, checked, and only then
// swapped in; the old root is kept under a dated name. Any failure before the swap leaves the root as it
// was.

#include "tessaril-core/result.h"
#include "tessaril-library/atomic.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaril::migrazione {

// The format marker in the library root, and what it holds.
inline constexpr std::string_view MARCATORE = "impronta.txt";
inline constexpr std::string_view TESTO_MARCATORE = "tessaril-impronta 2\n";

// The report of a migration.
struct Resoconto {
    // The unit folders migrated, sorted.
    std::vector<std::string> unita;
    std::size_t oggetti_prima = 0;
    std::size_t oggetti_dopo = 0;
    // Snapshot manifests written.
    std::size_t fotografie = 0;
    // Set List fingerprints replaced.
    std::size_t voci = 0;
    // Where the old root was set aside; none when nothing was.
    std::optional<std::filesystem::path> copia_precedente;

    bool operator==(const Resoconto&) const = default;
};

// None when there is nothing to do; else the report, or a sentence saying why it failed.
Result<std::optional<Resoconto>, std::string> migra(const std::filesystem::path& root);

// The root's library format: the last word of its marker, 1 when there is no such number.
std::uint64_t formato(const std::filesystem::path& root);

// Writes the format marker into `folder`.
Result<void, std::string> segna(const std::filesystem::path& folder);

// Makes sure a library root is there before anything is written below it. When nothing is at `root`, it
// is created with the current format's marker already in it, in one step, so a library this program
// starts is never taken for one of an earlier format. Whatever is there already is left as it is: a root
// without a marker is still migrated at the next start.
Result<void, atomic::IoError> prepara_radice(const std::filesystem::path& root);

// Migrates one unit of `root` into `staging`, adding to the report's counts.
Result<void, std::string> unita_una(const std::filesystem::path& root, const std::filesystem::path& staging,
                                    const std::string& unit, Resoconto& resoconto);

// From a fingerprint text to its replacement, or none to keep it.
using Sostituta = std::function<std::optional<std::string>(std::string_view)>;

// Replaces every fingerprint text (exactly 64 of 0-9 a-f, with none of them on either side); answers the
// new text and how many were replaced by a different one.
std::pair<std::string, std::size_t> rimpiazza_impronte(std::string_view testo, const Sostituta& sostituta);

// Every fingerprint text of a text, in order.
std::vector<std::string> impronte_di(std::string_view testo);

// Every entry that is not a folder, in `folder` and below it, in listing order.
std::vector<std::filesystem::path> tutti_i_file(const std::filesystem::path& folder);

// Copies the files below `from` to the same places below `to`.
Result<void, std::string> copia_albero(const std::filesystem::path& from, const std::filesystem::path& to);

// The sibling of `root` named "{root's name} {suffix}".
std::filesystem::path accanto(const std::filesystem::path& root, std::string_view suffix);

// Today in UTC as YYYY-MM-DD.
std::string oggi();

} // namespace tessaril::migrazione
