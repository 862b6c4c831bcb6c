/*
 * Re-files a library's objects under the fingerprint of their content identity and rewrites the
 * texts that name them. migra drives the work: unita_una builds each unit in a staging folder
 * beside the root, verifica reads back the objects named by its snapshots, then the marker is
 * written and two renames put staging in the root's place. The table from old to new fingerprints,
 * built while reading a unit's objects, re-keys its snapshots and Set Lists, so objects come
 * first. The marker carries state between runs: formato reads it to tell a finished conversion
 * from a root still to convert.
 */
#include "tessaril-library/migrazione.h"

#include "tessaril-core/estensione.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/oggetti.h"
#include "tessaril-library/orologio.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

namespace tessaril::migrazione {

namespace fs = std::filesystem;

namespace {

// Two hexadecimal digits for each of the 32 bytes of a SHA-256 digest.
constexpr std::size_t FINGERPRINT_SIZE = 64;

// Lower case only, as ObjectId::hex writes it: an upper-case letter ends a run, so a fingerprint
// typed in capitals is not recognised.
bool hex_minuscola(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Walks the fingerprint texts of `text`: `use` gets each one's offset; the maximal runs of 0-9 a-f of
// any other length are passed over.
template <class F> void per_ogni_impronta(std::string_view text, F use) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!hex_minuscola(text[i])) {
            ++i;
            continue;
        }
        // The run is measured to its end before its length is judged, and the scan resumes after
        // it. A run of 65 digits is therefore skipped whole, instead of yielding its first 64 as a
        // fingerprint.
        std::size_t end = i;
        while (end < text.size() && hex_minuscola(text[end]))
            ++end;
        if (end - i == FINGERPRINT_SIZE) use(i);
        i = end;
    }
}

// Takes the bytes one for one, without checking the encoding, so a manifest that is not valid
// UTF-8 still passes through re-keying with its other bytes unchanged. formato, which does care,
// checks for itself.
std::string come_testo(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

Result<std::string, std::string> leggi_testo(const fs::path& path) {
    auto bytes = atomic::leggi(path);
    if (!bytes) return fail(atomic::to_string(bytes.error()));
    return come_testo(*bytes);
}

Result<void, std::string> scrivi(const fs::path& path, std::string_view text) {
    if (auto written = atomic::scrivi(path, text); !written) return fail(atomic::to_string(written.error()));
    return {};
}

Result<void, std::string> crea_cartelle(const fs::path& folder) {
    if (auto made = atomic::create_folders(folder); !made) return fail(atomic::to_string(made.error()));
    return {};
}

// A plain copy, made durable like every other file the migration writes.
Result<void, std::string> copia_file(const fs::path& from, const fs::path& to) {
    auto bytes = atomic::leggi(from);
    if (!bytes) return fail(atomic::to_string(bytes.error()));
    if (auto written = atomic::scrivi(to, *bytes); !written) return fail(atomic::to_string(written.error()));
    return {};
}

bool txt(const fs::path& path) {
    return ha_estensione(path, "txt");
}

// Includes manifests in sub-folders. The result is in listing order, so a caller that depends on
// order has to sort, as metti_oggetti does.
std::vector<fs::path> manifesti(const fs::path& folder) {
    std::vector<fs::path> files = tutti_i_file(folder);
    std::erase_if(files, [](const fs::path& p) { return !txt(p); });
    return files;
}

// The entries directly in a folder; a folder that cannot be listed is an error.
Result<std::vector<fs::directory_entry>, std::string> elenca(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(ec.message());
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    return entries;
}

// Follows symbolic links, so a link to a folder counts as a folder. An entry that cannot be
// examined counts as not being one.
bool is_folder(const fs::directory_entry& e) {
    std::error_code ec;
    return e.is_directory(ec);
}

// Only regular files are copied: reading a pipe or a device would never end.
bool is_file(const fs::directory_entry& e) {
    std::error_code ec;
    return e.is_regular_file(ec);
}

// The unit folders of a root: folders directly in it that hold an "objects" folder, sorted.
std::vector<std::string> unita_di(const fs::path& root) {
    std::vector<std::string> units;
    auto entries = elenca(root);
    if (!entries) return units;
    for (const auto& e : *entries) {
        std::error_code ec;
        if (is_folder(e) && fs::is_directory(e.path() / "objects", ec)) units.push_back(e.path().filename());
    }
    std::sort(units.begin(), units.end());
    return units;
}

// Objects of the old store, by their old fingerprint text.
struct Oggetti {
    // From old fingerprint to new. Several old keys may share one new value, when their programs
    // have the same content identity.
    std::map<std::string, std::string> nuova;
    // The stored bytes exactly as read, under the same old keys as `nuova`.
    std::map<std::string, std::vector<std::uint8_t>> bytes;
};

Result<Oggetti, std::string> leggi_oggetti(const fs::path& folder, Resoconto& resoconto) {
    Oggetti oggetti;
    const std::vector<fs::path> files = tutti_i_file(folder);
    for (const fs::path& path : files) {
        auto bytes = atomic::leggi(path);
        if (!bytes) return fail(atomic::to_string(bytes.error()));
        // The store splits a fingerprint into a two-digit folder and a file named by the rest, so
        // "ab" and "cdef..." join again as "abcdef...", the form in which manifests name the
        // object.
        const std::string old = path.parent_path().filename().native() + path.filename().native();
        oggetti.nuova[old] = oggetti::impronta(oggetti::contenuto(*bytes)).hex();
        oggetti.bytes[old] = std::move(*bytes);
    }
    resoconto.oggetti_prima += files.size();
    return oggetti;
}

// Stores the objects into the new store. Those the newest snapshots name go first, so that where
// several old objects merge into one, its bytes are those the newest snapshot recorded.
Result<void, std::string> metti_oggetti(const std::string& unit, const fs::path& old_unit,
                                        const oggetti::ObjectStore& store, const Oggetti& oggetti) {
    // The whole stored bytes are written, but the name comes from their content identity alone.
    // ObjectStore::put leaves a sound object in place, so among old objects that merge the first
    // one put decides which bytes are kept.
    auto put = [&](const std::vector<std::uint8_t>& bytes) -> Result<void, std::string> {
        if (auto stored = store.put(bytes, oggetti::contenuto(bytes)); !stored)
            return fail(unit + ": " + oggetti::to_string(stored.error()));
        return {};
    };
    // Sorted by path and then walked backwards, so the manifest with the greatest name is handled
    // first; this relies on snapshot names sorting by age.
    std::vector<fs::path> named = manifesti(old_unit / "snapshots");
    std::sort(named.begin(), named.end());
    for (auto m = named.rbegin(); m != named.rend(); ++m) {
        auto text = leggi_testo(*m);
        if (!text) return fail(text.error());
        // A fingerprint with no object in the old store is passed over here. It keeps its old text
        // in the manifest, and verifica later stops the migration if the new store has no such
        // object.
        for (const std::string& fp : impronte_di(*text))
            if (auto found = oggetti.bytes.find(fp); found != oggetti.bytes.end())
                if (auto r = put(found->second); !r) return r;
    }
    // Adds the objects that no snapshot names. Those stored by the first pass come round again,
    // but put finds them sound and does not rewrite them.
    for (const auto& [old, bytes] : oggetti.bytes)
        if (auto r = put(bytes); !r) return r;
    return {};
}

// Rewrites a text file with its fingerprints re-keyed; answers how many changed.
Result<std::size_t, std::string> richiava(const fs::path& from, const fs::path& to, const Oggetti& oggetti) {
    auto text = leggi_testo(from);
    if (!text) return fail(text.error());
    // A fingerprint absent from the table is kept as it stands, so a Set List entry whose object
    // is gone survives the migration unchanged.
    auto [rekeyed, changed] =
        rimpiazza_impronte(*text, [&](std::string_view fp) -> std::optional<std::string> {
            const auto found = oggetti.nuova.find(std::string(fp));
            if (found == oggetti.nuova.end()) return std::nullopt;
            return found->second;
        });
    if (auto written = scrivi(to, rekeyed); !written) return fail(written.error());
    return changed;
}

// The current format's marker, written whole into `folder`.
Result<void, atomic::IoError> scrivi_marcatore(const fs::path& folder) {
    return atomic::scrivi(folder / MARCATORE, TESTO_MARCATORE);
}

// Every object that the snapshots of the migrated unit name must be there and sound.
Result<void, std::string> verifica(const fs::path& unit_folder) {
    const oggetti::ObjectStore store(unit_folder / "objects");
    for (const fs::path& manifest : manifesti(unit_folder / "snapshots")) {
        auto text = leggi_testo(manifest);
        if (!text) return fail(text.error());
        // impronte_di yields only runs of exactly 64 lower-case digits, which ObjectId::parse
        // accepts, so its result is used without a test. get recomputes the fingerprint from the
        // bytes on disk, which catches a damaged object as well as a missing one.
        for (const std::string& fp : impronte_di(*text))
            if (auto got = store.get(*oggetti::ObjectId::parse(fp), oggetti::contenuto); !got)
                return fail(manifest.filename().string() + ": " + oggetti::to_string(got.error()) +
                            " — non scambio niente");
    }
    return {};
}

} // namespace

// A marker of "tessaril-impronta 2" gives 2. A missing or unreadable marker, one that is not UTF-8
// and one whose last word is no number all give 1, which makes migra treat the root as still to
// convert.
std::uint64_t formato(const fs::path& root) {
    auto bytes = atomic::leggi(root / MARCATORE);
    if (!bytes) return 1;
    const std::string text = come_testo(*bytes);
    if (!testo::utf8_valido(text)) return 1;
    return testo::senza_segno(testo::ultima_parola(text)).value_or(1);
}

Result<void, std::string> segna(const fs::path& folder) {
    if (auto marked = scrivi_marcatore(folder); !marked) return fail(atomic::to_string(marked.error()));
    return {};
}

Result<void, atomic::IoError> prepara_radice(const fs::path& root) {
    // The staging folder is named after this process, so two threads must not build one each.
    static std::mutex uno_alla_volta;
    std::lock_guard guard(uno_alla_volta);
    std::error_code ec;
    // symlink_status does not follow the link, so a root that is a link to a missing target counts
    // as present and is not replaced.
    if (fs::exists(fs::symlink_status(root, ec))) return {};
    auto nuova = atomic::StagedDir::prepara(root);
    if (!nuova) return fail(nuova.error());
    // The marker goes in before the commit, so the root never appears under its own name without
    // it.
    if (auto marked = scrivi_marcatore(nuova->path()); !marked) return marked;
    auto messa = std::move(*nuova).commit();
    // Another process made the root meanwhile: that one is used, as it is.
    if (!messa && messa.error().code != EEXIST) return fail(messa.error());
    return {};
}

std::pair<std::string, std::size_t> rimpiazza_impronte(std::string_view text, const Sostituta& sostituta) {
    std::string out;
    out.reserve(text.size());
    // End of the part of `text` already dealt with; everything from here on is still to be copied.
    std::size_t copied = 0;
    std::size_t changed = 0;
    per_ogni_impronta(text, [&](std::size_t at) {
        const std::string_view fp = text.substr(at, FINGERPRINT_SIZE);
        const auto replacement = sostituta(fp);
        // `copied` stays where it is, so this fingerprint goes out unchanged with the next stretch
        // of plain text.
        if (!replacement) return;
        // With `copied` at 0 and a fingerprint at offset 10, this appends the first 10 characters;
        // the replacement follows, and `copied` moves to 74.
        out.append(text.substr(copied, at - copied));
        out.append(*replacement);
        copied = at + FINGERPRINT_SIZE;
        // A replacement equal to the original is written but not counted.
        changed += *replacement != fp;
    });
    out.append(text.substr(copied));
    return {std::move(out), changed};
}

std::vector<std::string> impronte_di(std::string_view text) {
    std::vector<std::string> found;
    per_ogni_impronta(text, [&](std::size_t at) { found.emplace_back(text.substr(at, FINGERPRINT_SIZE)); });
    return found;
}

std::vector<fs::path> tutti_i_file(const fs::path& folder) {
    std::vector<fs::path> files;
    auto entries = elenca(folder);
    // A folder that does not exist gives an empty list, so a unit without "snapshots" simply has
    // no manifests.
    if (!entries) return files;
    for (const auto& e : *entries) {
        if (is_folder(e)) {
            std::vector<fs::path> below = tutti_i_file(e.path());
            files.insert(files.end(), below.begin(), below.end());
        } else {
            files.push_back(e.path());
        }
    }
    return files;
}

// Creates `to` first, so empty folders are reproduced too. The first failure ends the copy and
// leaves what was already copied; migra clears such leftovers when it next rebuilds staging.
Result<void, std::string> copia_albero(const fs::path& from, const fs::path& to) {
    if (auto made = crea_cartelle(to); !made) return made;
    auto entries = elenca(from);
    if (!entries) return fail(entries.error());
    for (const auto& e : *entries) {
        const fs::path dest = to / e.path().filename();
        // Starts as success, so an entry that is neither folder nor regular file is skipped
        // without failing the copy.
        Result<void, std::string> done;
        if (is_folder(e))
            done = copia_albero(e.path(), dest);
        else if (is_file(e))
            done = copia_file(e.path(), dest);
        if (!done) return done;
    }
    return {};
}

fs::path accanto(const fs::path& root, std::string_view suffix) {
    // A path with a trailing slash has an empty last part: "/a/lib/" is first reduced to "/a/lib",
    // so that the suffix lands on "lib" and the result is a sibling, not a child.
    const fs::path r = root.has_filename() ? root : root.parent_path();
    return r.parent_path() / (r.filename().native() + " " + std::string(suffix));
}

std::string oggi() {
    // A clock set before the epoch is clamped to 0, so the date is never computed from a negative
    // time. The part before the first underscore of the stamp is the day.
    const std::string stamp = orologio::per_nome_file(std::max<orologio::Istante>(orologio::adesso(), 0));
    return stamp.substr(0, stamp.find('_'));
}

Result<void, std::string> unita_una(const fs::path& root, const fs::path& staging, const std::string& unit,
                                    Resoconto& resoconto) {
    const fs::path old_unit = root / unit;
    const fs::path new_unit = staging / unit;
    if (auto made = crea_cartelle(new_unit); !made) return made;

    auto oggetti = leggi_oggetti(old_unit / "objects", resoconto);
    if (!oggetti) return fail(oggetti.error());
    const oggetti::ObjectStore store(new_unit / "objects");
    if (auto stored = metti_oggetti(unit, old_unit, store, *oggetti); !stored) return stored;
    // Counted from the files in the new store, so merges show: three old objects of which two
    // share a content identity add 3 to oggetti_prima and 2 here.
    resoconto.oggetti_dopo += tutti_i_file(store.folder()).size();

    for (const char* folder : {"snapshots", "snapshots-interrotti"}) {
        std::error_code ec;
        if (!fs::is_directory(old_unit / folder, ec)) continue;
        if (auto made = crea_cartelle(new_unit / folder); !made) return made;
        // Manifests of sub-folders land directly in the new folder.
        for (const fs::path& manifest : manifesti(old_unit / folder)) {
            auto written = richiava(manifest, new_unit / folder / manifest.filename(), *oggetti);
            if (!written) return fail(written.error());
            ++resoconto.fotografie;
        }
    }

    auto entries = elenca(old_unit);
    if (!entries) return fail(entries.error());
    for (const auto& e : *entries) {
        const std::string name = e.path().filename();
        if (name == "objects" || name == "snapshots" || name == "snapshots-interrotti") continue;
        Result<void, std::string> done;
        // The folder test comes first, so the "setlists" folder, which holds files in the
        // instrument's own format, is copied byte for byte. Only text files such as "setlists.txt"
        // and "setlists-strumento.txt" are re-keyed.
        if (is_folder(e)) {
            done = copia_albero(e.path(), new_unit / name);
        } else if (name.starts_with("setlists") && name.ends_with(".txt")) {
            auto changed = richiava(e.path(), new_unit / name, *oggetti);
            if (!changed) return fail(changed.error());
            resoconto.voci += *changed;
        } else if (is_file(e)) {
            done = copia_file(e.path(), new_unit / name);
        }
        if (!done) return done;
    }
    return {};
}

Result<std::optional<Resoconto>, std::string> migra(const fs::path& root) {
    std::error_code ec;
    const fs::path staging = accanto(root, "- in migrazione");
    // A run stopped between setting the old root aside and moving the finished conversion in leaves no
    // root at all; the marker says the conversion was complete, so the swap is finished now instead of
    // starting over on an empty library.
    if (!fs::exists(fs::symlink_status(root, ec)) && fs::is_directory(staging, ec) && formato(staging) >= 2) {
        if (auto installed = atomic::file_ops().rename(staging, root); !installed)
            return fail("The migrated library could not be installed: " +
                        atomic::to_string(installed.error()));
        (void)atomic::flush_folder(root.parent_path());
        // The counts stay at zero and copia_precedente stays empty: the conversion was done by the
        // earlier run, and only the unit names can be read back from the root.
        Resoconto resoconto;
        resoconto.unita = unita_di(root);
        return std::optional(resoconto);
    }
    // A root that is not there, or already carries format 2 or later, answers none rather than an
    // empty report.
    if (!fs::is_directory(root, ec) || formato(root) >= 2) return std::optional<Resoconto>();

    Resoconto resoconto;
    resoconto.unita = unita_di(root);
    // With no units there are no fingerprints to re-key, so the root is marked where it stands and
    // nothing is set aside.
    if (resoconto.unita.empty()) {
        if (auto marked = segna(root); !marked) return fail(marked.error());
        return std::optional(resoconto);
    }

    fs::remove_all(staging, ec); // a leftover of a run that failed; rebuilt whole
    if (auto made = crea_cartelle(staging); !made) return fail(made.error());
    for (const std::string& unit : resoconto.unita)
        if (auto done = unita_una(root, staging, unit, resoconto); !done) return fail(done.error());

    // The registry, the folder setting and any other file of the root come along.
    auto entries = elenca(root);
    if (!entries) return fail(entries.error());
    for (const auto& e : *entries)
        if (is_file(e))
            if (auto copied = copia_file(e.path(), staging / e.path().filename()); !copied)
                return fail(copied.error());

    // Every unit is checked before the marker is written, because the next run installs a marked
    // staging folder without checking it again.
    for (const std::string& unit : resoconto.unita)
        if (auto sound = verifica(staging / unit); !sound) return fail(sound.error());
    // Written last: a staging folder with the marker is a finished conversion.
    if (auto marked = segna(staging); !marked) return fail(marked.error());

    // The old root is moved aside, not deleted, since its name must be free before staging can
    // take it. If the process stops between the two renames, the branch at the top of this
    // function completes the swap on the next run.
    const fs::path set_aside = accanto(root, "- prima della migrazione " + oggi());
    if (auto moved = atomic::file_ops().rename(root, set_aside); !moved)
        return fail("The library could not be set aside: " + atomic::to_string(moved.error()));
    // When the second rename fails, the old root is moved back to its name; the error reported is
    // that of the failed installation, not of the move back.
    if (auto installed = atomic::file_ops().rename(staging, root); !installed) {
        (void)atomic::file_ops().rename(set_aside, root);
        return fail("The migrated library could not be installed: " + atomic::to_string(installed.error()));
    }
    (void)atomic::flush_folder(set_aside.parent_path());
    resoconto.copia_precedente = set_aside;
    return std::optional(resoconto);
}

} // namespace tessaril::migrazione
