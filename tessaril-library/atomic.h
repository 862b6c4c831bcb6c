#pragma once
// Putting things on disk so that nobody ever sees them half made.
//
// `scrivi` replaces one file whole: the bytes go to a hidden temporary file beside the target, are
// flushed to the storage device, and the temporary file is renamed over the target. `StagedDir`
// builds a whole folder under a temporary sibling name and moves it into place in one rename.
//
// Every file call of the library store goes through `FileOps`, so a test can make the Nth call fail
// (or kill the process there) and a benchmark can count the flushes.

#include "tessaril-core/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tessaril::atomic {

// An input/output error of the platform: its kind (an errno value) and its text.
struct IoError {
    int code = 0;
    std::string text;

    // The error of `code` with the platform's own text for it.
    static IoError from_errno(int code);
};

std::string to_string(const IoError& e);

// The file calls of the library store, one method per system call. Each either succeeds or returns
// the call's error; none retries.
class FileOps {
  public:
    virtual ~FileOps() = default;

    virtual Result<int, IoError> open(const std::filesystem::path& path, int flags, mode_t mode) = 0;
    // One write or read call: it may move fewer bytes than asked.
    virtual Result<std::size_t, IoError> write(int fd, std::span<const std::uint8_t> bytes) = 0;
    virtual Result<std::size_t, IoError> read(int fd, std::span<std::uint8_t> into) = 0;
    virtual Result<void, IoError> fsync(int fd) = 0;
    virtual Result<void, IoError> close(int fd) = 0;
    // Replaces an existing `to` in one step.
    virtual Result<void, IoError> rename(const std::filesystem::path& from,
                                         const std::filesystem::path& to) = 0;
    // Fails with EEXIST when `to` exists.
    virtual Result<void, IoError> rename_noreplace(const std::filesystem::path& from,
                                                   const std::filesystem::path& to) = 0;
    // Swaps the two names in one step; both must exist.
    virtual Result<void, IoError> rename_exchange(const std::filesystem::path& a,
                                                  const std::filesystem::path& b) = 0;
    virtual Result<void, IoError> unlink(const std::filesystem::path& path) = 0;
    virtual Result<void, IoError> mkdir(const std::filesystem::path& path, mode_t mode) = 0;
};

// The longest name of one file or folder, in bytes, on the file systems the program writes to.
inline constexpr std::size_t LONGEST_NAME = 255;

// The operations in use: the system's, unless a `ScopedFileOps` is alive.
FileOps& file_ops();

// The system's own calls.
FileOps& system_file_ops();

// While alive, every file call of the library store goes through `ops`. Meant for tests and
// benchmarks; not for use while other threads touch the library.
class ScopedFileOps {
  public:
    explicit ScopedFileOps(FileOps& ops);
    ~ScopedFileOps();
    ScopedFileOps(const ScopedFileOps&) = delete;
    ScopedFileOps& operator=(const ScopedFileOps&) = delete;

  private:
    FileOps* previous_;
};

// Replaces the file at `target` with `bytes`, whole. On any failure the target is as it was and the
// temporary file is gone.
Result<void, IoError> scrivi(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
Result<void, IoError> scrivi(const std::filesystem::path& target, std::string_view text);

// The kind of folder a write goes into, which its temporary file's name follows: `temporary_path` in the
// library's own folders, `user_temporary_path` in a folder the user fills.
enum class Folder { library, user };

// As `scrivi`, for a file that must not exist yet: when something is at `target` already (or appears
// there meanwhile) it is left alone and the call fails with EEXIST.
Result<void, IoError> scrivi_nuovo(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                   Folder folder = Folder::library);
Result<void, IoError> scrivi_nuovo(const std::filesystem::path& target, std::string_view text,
                                   Folder folder = Folder::library);

// A process id as the names below write it: decimal digits, no sign, no leading zero; none for other text.
std::optional<pid_t> pid_from_text(std::string_view digits);

// The temporary file `scrivi` uses for `target` in this process: ".{name}.{pid}.tmp" beside it.
std::filesystem::path temporary_path(const std::filesystem::path& target);
// The process id in a name `temporary_path` makes, for whatever target; none for any other name.
std::optional<pid_t> temporary_pid(std::string_view name);

// The temporary file of a write into a folder the user fills: ".tessaril-{16 hex digits}.{pid}.tmp" beside
// the target, the digits a fingerprint of its name. A name of one fixed length, so that the temporary of any
// name that fits fits too, and of a shape no one gives a file by chance, so that the start may clear it away.
std::filesystem::path user_temporary_path(const std::filesystem::path& target);
// The process id in a name `user_temporary_path` makes; none for any other name.
std::optional<pid_t> user_temporary_pid(std::string_view name);

// The staging folder `StagedDir` uses for `target` in this process: "{name}.incompleto.{pid}" beside it, or,
// where that or its mark would be too long a name, "{16 hex digits}.incompleto.{pid}" with a fingerprint of
// the name in place of it.
std::filesystem::path staging_path(const std::filesystem::path& target);
// The process id in a name `staging_path` makes, for whatever target; none for any other name.
std::optional<pid_t> staging_pid(std::string_view name);

// Whether `name` is one that `temporary_path` or `staging_path` could make: such a name is never given to
// a thing that must last, since a later clean-up may take it for a leftover.
bool made_for_a_process(std::string_view name);

// Reads the process id a name was made for, or none.
using NameOfProcess = std::function<std::optional<pid_t>(std::string_view name)>;

// The entries of `folder` whose name `whose` reads the id of a process from under which no process runs any
// more, this process's never; none when `folder` is a link.
std::vector<std::filesystem::path> abandoned_entries(const std::filesystem::path& folder,
                                                     const NameOfProcess& whose);

// Removes the files of `folder` that processes left behind when they ended part-way: those whose name
// `whose` reads a process id from, under which no process runs any more. This process's own files stay,
// as does a folder under such a name. A link is removed itself, never followed. What cannot be removed
// stays, no worse than before.
void remove_abandoned_files(const std::filesystem::path& folder, const NameOfProcess& whose);
// The temporary files `scrivi` left in `folder`, for any target.
void remove_abandoned_temporaries(const std::filesystem::path& folder);
// The same in each folder directly inside `folder`, never through a link.
void remove_abandoned_temporaries_below(const std::filesystem::path& folder);

// Removes the staging folders of `folder` that `StagedDir`s of processes that no longer run left behind,
// for any target. A folder is removed only while it has the mark `StagedDir` puts beside it, so a folder
// that merely has such a name is never touched; a link under such a name is removed itself. Marks whose
// process ended and whose folder is gone go too. Only folders and marks of the user running this program are
// removed.
void remove_abandoned_staging_in(const std::filesystem::path& folder);

// Whether `path` is a staging folder of a `StagedDir`, finished or not: a folder under a staging name with
// its mark beside it.
bool is_staging_folder(const std::filesystem::path& path);

// Clears from `folder`, a folder the user fills, what runs of this program that no longer run left there:
// the temporary files `user_temporary_path` names and the marked staging folders, each only while it is a
// regular file or a folder of the user running this program. Never a link, never another user's file, and
// never a name of another shape, whatever process id it seems to carry.
void remove_abandoned_in_user_folder(const std::filesystem::path& folder);

// Full flush of an open file or folder to the storage device, retried when a signal interrupts it
// (and only then: after an I/O error the data may already be gone, so a retry could lie).
Result<void, IoError> flush(int fd);

// Opens a folder, gives it the full flush and closes it: makes the names in it durable.
Result<void, IoError> flush_folder(const std::filesystem::path& folder);

// Gives every file and folder under `root`, and `root` itself, the full flush: a folder built this way
// and then moved into place is there whole after a crash, or not at all. Links are not followed.
Result<void, IoError> flush_tree(const std::filesystem::path& root);

// Creates `folder` and its missing ancestors (0777 less the umask); an existing folder is no error.
// Each new folder's parent is flushed so the new name survives a crash.
Result<void, IoError> create_folders(const std::filesystem::path& folder);

// Writes all of `bytes`, going on after short writes and interrupted calls.
Result<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes);

// The whole contents of a file.
Result<std::vector<std::uint8_t>, IoError> leggi(const std::filesystem::path& path);
// The rest of an open file, read to its end; the descriptor stays open.
Result<std::vector<std::uint8_t>, IoError> leggi_tutto(int fd);

// A folder being built under "{name}.incompleto.{pid}" beside its target. Until `commit` moves it
// into place it exists only under that name, with a mark beside it that says it is ours to remove
// should the process end part-way; a `StagedDir` dropped without a commit removes it.
class StagedDir {
  public:
    // Prepares an empty staging folder for `target`, replacing a leftover of a crashed run of this
    // process id and removing those of processes that no longer run, of any target in its folder.
    // Something else under this process's staging name is left alone, and the call fails.
    static Result<StagedDir, IoError> prepara(const std::filesystem::path& target);

    StagedDir(StagedDir&& other) noexcept;
    StagedDir& operator=(StagedDir&&) = delete;
    StagedDir(const StagedDir&) = delete;
    StagedDir& operator=(const StagedDir&) = delete;
    ~StagedDir();

    // The folder to fill.
    const std::filesystem::path& path() const { return staging_; }
    const std::filesystem::path& target() const { return target_; }
    bool committed() const { return committed_; }

    // Flushes what was put in the folder and moves it to the target; never replaces an existing
    // target ("{target} esiste gia'"). On failure the staging folder is removed.
    Result<std::filesystem::path, IoError> commit() &&;

    // As `commit`, to the first free one of the target, `altro(2)`, `altro(3)`, …; answers where it went.
    Result<std::filesystem::path, IoError>
    commit_al_primo_libero(const std::function<std::filesystem::path(unsigned)>& altro) &&;

    // Flushes what was put in the folder and swaps it with what is at the target (which must exist; a
    // link is never followed) in one step, so the target is always either the old thing or the new
    // folder; then the old one is removed. A swap that fails, also where the file system cannot swap,
    // leaves the old thing in place and removes the staging folder.
    Result<std::filesystem::path, IoError> scambia() &&;

    // As `scambia`, for whatever is at the target or nothing (then as `commit`). Where the file system
    // cannot swap, the old thing is removed first, then the folder moved in.
    Result<std::filesystem::path, IoError> sostituisci() &&;

  private:
    StagedDir(std::filesystem::path staging, std::filesystem::path target);

    // Swaps the staging folder with the target and flushes their folder.
    Result<void, IoError> swap_in();

    std::filesystem::path staging_;
    std::filesystem::path target_;
    bool committed_ = false;
};

} // namespace tessaril::atomic
