#include "tessaril-library/atomic.h"

#include "tessaril-library/testo.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tessaril::atomic {

namespace fs = std::filesystem;

IoError IoError::from_errno(int code) {
    return {code, std::system_category().message(code)};
}

std::string to_string(const IoError& e) {
    return e.text;
}

namespace {

Failure<IoError> last_error() {
    return fail(IoError::from_errno(errno));
}

class SystemFileOps final : public FileOps {
  public:
    Result<int, IoError> open(const fs::path& path, int flags, mode_t mode) override {
        // Close-on-exec everywhere: the program starts the maker's tool as a child.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd < 0) return last_error();
        return fd;
    }
    Result<std::size_t, IoError> write(int fd, std::span<const std::uint8_t> bytes) override {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) return last_error();
        return static_cast<std::size_t>(n);
    }
    Result<std::size_t, IoError> read(int fd, std::span<std::uint8_t> into) override {
        const ssize_t n = ::read(fd, into.data(), into.size());
        if (n < 0) return last_error();
        return static_cast<std::size_t>(n);
    }
    Result<void, IoError> fsync(int fd) override {
        if (::fsync(fd) != 0) return last_error();
        return {};
    }
    Result<void, IoError> close(int fd) override {
        if (::close(fd) != 0) return last_error();
        return {};
    }
    Result<void, IoError> rename(const fs::path& from, const fs::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
        return {};
    }
    Result<void, IoError> rename_noreplace(const fs::path& from, const fs::path& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
        if (errno != EINVAL && errno != ENOSYS) return last_error();
        // A file system without the no-replace flag: check, then rename.
        struct stat st;
        if (::lstat(to.c_str(), &st) == 0) return fail(IoError::from_errno(EEXIST));
        return rename(from, to);
    }
    Result<void, IoError> rename_exchange(const fs::path& a, const fs::path& b) override {
        if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return last_error();
        return {};
    }
    Result<void, IoError> unlink(const fs::path& path) override {
        if (::unlink(path.c_str()) != 0) return last_error();
        return {};
    }
    Result<void, IoError> mkdir(const fs::path& path, mode_t mode) override {
        if (::mkdir(path.c_str(), mode) != 0) return last_error();
        return {};
    }
};

std::atomic<FileOps*> current_ops{nullptr};

// Two threads writing one target would share its temporary file; a lock per target (striped, so it
// costs no bookkeeping) keeps such writes one after the other.
std::mutex& lock_for(const fs::path& target) {
    static std::array<std::mutex, 64> locks;
    return locks[std::hash<std::string>{}(target.native()) % locks.size()];
}

bool is_folder(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_here(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The folder a target lives in; "." for a bare name.
fs::path folder_of(const fs::path& target) {
    fs::path parent = target.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The target's last component as text, or "dato" when it has none or it is not UTF-8.
std::string name_of(const fs::path& target) {
    const std::string name = target.filename().native();
    if (name.empty() || name == "." || name == ".." || !testo::utf8_valido(name)) return "dato";
    return name;
}

std::string pid_text() {
    return std::to_string(::getpid());
}

constexpr std::string_view STAGING_MARK = ".incompleto.";
constexpr std::string_view TEMPORARY_END = ".tmp";
// Beside every staging folder, from before it is made until it has moved into place or gone: only a
// folder that has it is one of ours to remove. It sits outside the folder, so nothing of it ever moves
// into place with it.
constexpr std::string_view MARK_END = ".segno";

constexpr std::string_view USER_TEMPORARY_START = ".tessaril-";
constexpr std::size_t FINGERPRINT_DIGITS = 16;

// Whether a process other than this one runs under `pid`: only "no such process" says none does.
bool ended(pid_t pid) {
    return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// What is at `path` itself, a link not followed; none when nothing is.
std::optional<mode_t> kind_of(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & S_IFMT;
}

// Whether what is at `path` itself is of `kind` and belongs to the user running this program.
bool ours(const fs::path& path, mode_t kind) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind && st.st_uid == ::geteuid();
}

// A name's fingerprint as 16 lowercase hexadecimal digits (64-bit FNV-1a): it stands for a name too long
// to be part of another, and needs to tell names apart, not to keep a secret.
std::string fingerprint_of(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char digits[FINGERPRINT_DIGITS + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

// A folder opened for listing, from `at`, never through a link in place of its last component; -1 when
// it cannot be.
int open_folder(int at, const char* path) {
    return ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

// Calls `each` with the open folder, then the name and kind (a DT_ value; DT_UNKNOWN where the file
// system does not tell) of every entry of the folder `fd`, which it takes over and closes. An entry costs
// only its name: no path is built and nothing is looked up, since a library holds thousands of them.
void list(int fd, const std::function<void(int folder, std::string_view name, unsigned char kind)>& each) {
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") each(::dirfd(dir), name, entry->d_type);
    }
    ::closedir(dir);
}

// The entries of the open folder `fd` (the folder `folder`) that `whose` reads the id of an ended process
// from.
std::vector<fs::path> abandoned_in(int fd, const fs::path& folder, const NameOfProcess& whose) {
    std::vector<fs::path> found;
    list(fd, [&](int, std::string_view name, unsigned char) {
        const auto pid = whose(name);
        if (pid && ended(*pid)) found.push_back(folder / name);
    });
    return found;
}

// Removes the files among `found`; a link is removed itself, and a folder under such a name is not a file
// of ours.
void remove_files(const std::vector<fs::path>& found) {
    for (const fs::path& path : found) {
        const auto kind = kind_of(path);
        if (kind == S_IFREG || kind == S_IFLNK) (void)file_ops().unlink(path);
    }
}

// Steps of `scrivi`.

enum class Replace { yes, no };

Result<int, IoError> open_temporary(const fs::path& temporary) {
    // Emptied when it exists: a leftover of a crashed run that had the same process id.
    return file_ops().open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
}

Result<void, IoError> fill_flush_close(int fd, std::span<const std::uint8_t> bytes) {
    auto done = write_all(fd, bytes);
    if (done) done = flush(fd);
    auto closed = file_ops().close(fd);
    // A failed close can mean lost data: it fails the write like any other step.
    if (done && !closed) return closed;
    return done;
}

void discard(const fs::path& temporary) {
    (void)file_ops().unlink(temporary);
}

IoError already_exists(const fs::path& target) {
    return {EEXIST, target.string() + " esiste gia'"};
}

Result<void, IoError> flush_path(const fs::path& path, int flags) {
    auto fd = file_ops().open(path, O_RDONLY | O_NOFOLLOW | flags, 0);
    if (!fd) return fail(fd.error());
    auto flushed = flush(*fd);
    auto closed = file_ops().close(*fd);
    if (flushed && !closed) return closed;
    return flushed;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

Result<void, IoError> put_in_place(const fs::path& temporary, const fs::path& target, Replace replace) {
    return replace == Replace::yes ? file_ops().rename(temporary, target)
                                   : file_ops().rename_noreplace(temporary, target);
}

// The writer, step by step: the folder, a temporary file filled, flushed and closed, moved into
// place, then the folder flushed so the new name lasts. Any failure before the move removes the
// temporary file and leaves the target as it was.
Result<void, IoError> write_whole(const fs::path& target, std::span<const std::uint8_t> bytes,
                                  Replace replace, Folder kind = Folder::library) {
    std::lock_guard guard(lock_for(target));
    const fs::path folder = folder_of(target);
    if (auto made = create_folders(folder); !made) return made;
    const fs::path temporary = kind == Folder::user ? user_temporary_path(target) : temporary_path(target);
    auto fd = open_temporary(temporary);
    if (!fd) return fail(fd.error());
    auto done = fill_flush_close(*fd, bytes);
    if (done) done = put_in_place(temporary, target, replace);
    if (!done) {
        discard(temporary);
        return done;
    }
    // The new name is in place; a folder that cannot be flushed does not undo it.
    (void)flush_folder(folder);
    return {};
}

// The mark of a staging folder: ".{staging name}.segno" beside it.
fs::path mark_of(const fs::path& staging) {
    return folder_of(staging) / ("." + staging.filename().native() + std::string(MARK_END));
}

// The process id in a mark's name, none for any other name.
std::optional<pid_t> mark_pid(std::string_view entry) {
    if (!entry.starts_with('.') || !entry.ends_with(MARK_END)) return std::nullopt;
    return staging_pid(entry.substr(1, entry.size() - 1 - MARK_END.size()));
}

} // namespace

FileOps& system_file_ops() {
    static SystemFileOps ops;
    return ops;
}

FileOps& file_ops() {
    FileOps* ops = current_ops.load();
    return ops ? *ops : system_file_ops();
}

ScopedFileOps::ScopedFileOps(FileOps& ops) : previous_(current_ops.exchange(&ops)) {}

ScopedFileOps::~ScopedFileOps() {
    current_ops.store(previous_);
}

std::optional<pid_t> pid_from_text(std::string_view digits) {
    if (digits.empty() || digits.front() < '1' || digits.front() > '9') return std::nullopt;
    pid_t pid = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, pid);
    if (error != std::errc() || stop != end) return std::nullopt;
    return pid;
}

fs::path temporary_path(const fs::path& target) {
    return folder_of(target) / ("." + name_of(target) + "." + pid_text() + std::string(TEMPORARY_END));
}

std::optional<pid_t> temporary_pid(std::string_view entry) {
    if (!entry.starts_with('.') || !entry.ends_with(TEMPORARY_END)) return std::nullopt;
    const std::string_view inside = entry.substr(1, entry.size() - 1 - TEMPORARY_END.size());
    const auto dot = inside.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return pid_from_text(inside.substr(dot + 1));
}

fs::path user_temporary_path(const fs::path& target) {
    return folder_of(target) / (std::string(USER_TEMPORARY_START) + fingerprint_of(name_of(target)) + "." +
                                pid_text() + std::string(TEMPORARY_END));
}

std::optional<pid_t> user_temporary_pid(std::string_view entry) {
    if (!entry.starts_with(USER_TEMPORARY_START) || !entry.ends_with(TEMPORARY_END)) return std::nullopt;
    const std::string_view inside = entry.substr(
        USER_TEMPORARY_START.size(), entry.size() - USER_TEMPORARY_START.size() - TEMPORARY_END.size());
    if (inside.size() <= FINGERPRINT_DIGITS || inside[FINGERPRINT_DIGITS] != '.') return std::nullopt;
    for (const char c : inside.substr(0, FINGERPRINT_DIGITS))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return pid_from_text(inside.substr(FINGERPRINT_DIGITS + 1));
}

fs::path staging_path(const fs::path& target) {
    const std::string end = std::string(STAGING_MARK) + pid_text();
    const std::string name = name_of(target);
    // The mark, the longest name of the two, must fit as well.
    const bool fits = 1 + name.size() + end.size() + MARK_END.size() <= LONGEST_NAME;
    return folder_of(target) / ((fits ? name : fingerprint_of(name)) + end);
}

std::optional<pid_t> staging_pid(std::string_view entry) {
    const auto mark = entry.rfind(STAGING_MARK);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    return pid_from_text(entry.substr(mark + STAGING_MARK.size()));
}

bool made_for_a_process(std::string_view name) {
    return temporary_pid(name) || staging_pid(name);
}

// A link in place of `folder` is not followed: what lies behind it is not a folder the program writes to.
std::vector<fs::path> abandoned_entries(const fs::path& folder, const NameOfProcess& whose) {
    return abandoned_in(open_folder(AT_FDCWD, folder.c_str()), folder, whose);
}

void remove_abandoned_files(const fs::path& folder, const NameOfProcess& whose) {
    remove_files(abandoned_entries(folder, whose));
}

void remove_abandoned_temporaries(const fs::path& folder) {
    remove_abandoned_files(folder, temporary_pid);
}

void remove_abandoned_temporaries_below(const fs::path& folder) {
    list(open_folder(AT_FDCWD, folder.c_str()), [&](int at, std::string_view name, unsigned char kind) {
        const std::string inside(name);
        struct stat st;
        if (kind == DT_UNKNOWN && ::fstatat(at, inside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode))
            kind = DT_DIR;
        if (kind != DT_DIR) return;
        remove_files(abandoned_in(open_folder(at, inside.c_str()), folder / inside, temporary_pid));
    });
}

void remove_abandoned_staging_in(const fs::path& folder) {
    // A staging folder is never a link, so a link under such a name is the user's.
    for (const fs::path& path : abandoned_entries(folder, staging_pid)) {
        if (ours(path, S_IFDIR) && ours(mark_of(path), S_IFREG)) {
            std::error_code ignored;
            fs::remove_all(path, ignored); // nothing inside is followed
        }
    }
    // Then the marks whose folder is gone, or moved into place by a run that ended before it took its
    // mark away.
    for (const fs::path& mark : abandoned_entries(folder, mark_pid)) {
        const std::string name = mark.filename().native();
        const fs::path staging = folder / name.substr(1, name.size() - 1 - MARK_END.size());
        if (ours(mark, S_IFREG) && !kind_of(staging)) (void)file_ops().unlink(mark);
    }
}

bool is_staging_folder(const fs::path& path) {
    return staging_pid(path.filename().native()) && kind_of(path) == S_IFDIR &&
           kind_of(mark_of(path)) == S_IFREG;
}

void remove_abandoned_in_user_folder(const fs::path& folder) {
    for (const fs::path& path : abandoned_entries(folder, user_temporary_pid))
        if (ours(path, S_IFREG)) (void)file_ops().unlink(path);
    remove_abandoned_staging_in(folder);
}

Result<void, IoError> flush(int fd) {
    for (;;) {
        auto flushed = file_ops().fsync(fd);
        if (flushed || flushed.error().code != EINTR) return flushed;
    }
}

Result<void, IoError> flush_folder(const fs::path& folder) {
    return flush_path(folder, O_DIRECTORY);
}

Result<void, IoError> flush_tree(const fs::path& root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_regular_file(st)) {
            if (auto r = flush_path(it->path(), 0); !r) return r;
        } else if (fs::is_directory(st)) {
            if (auto r = flush_path(it->path(), O_DIRECTORY); !r) return r;
        }
    }
    if (ec) return fail(IoError::from_errno(ec.value()));
    return flush_path(root, O_DIRECTORY);
}

Result<void, IoError> create_folders(const fs::path& folder) {
    if (is_folder(folder)) return {};
    auto made = file_ops().mkdir(folder, 0777);
    if (!made && made.error().code == ENOENT && folder.has_relative_path() && folder.has_parent_path()) {
        if (auto parent = create_folders(folder.parent_path()); !parent) return parent;
        made = file_ops().mkdir(folder, 0777);
    }
    if (!made) {
        // Another process may have made it meanwhile.
        if (made.error().code == EEXIST && is_folder(folder)) return {};
        return made;
    }
    // Failing to flush a folder does not undo what was made; as for the write's last step it is
    // no error.
    (void)flush_folder(folder_of(folder));
    return {};
}

Result<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto written = file_ops().write(fd, bytes);
        if (!written) {
            if (written.error().code == EINTR) continue;
            return fail(written.error());
        }
        if (*written == 0) return fail(IoError::from_errno(EIO));
        bytes = bytes.subspan(*written);
    }
    return {};
}

Result<std::vector<std::uint8_t>, IoError> leggi(const fs::path& path) {
    auto fd = file_ops().open(path, O_RDONLY, 0);
    if (!fd) return fail(fd.error());
    auto bytes = leggi_tutto(*fd);
    (void)file_ops().close(*fd);
    return bytes;
}

Result<std::vector<std::uint8_t>, IoError> leggi_tutto(int fd) {
    struct stat st;
    const std::size_t hint =
        ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    std::vector<std::uint8_t> bytes(hint + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) bytes.resize(bytes.size() * 2);
        auto n = file_ops().read(fd, std::span(bytes).subspan(have));
        if (!n) {
            if (n.error().code == EINTR) continue;
            return fail(n.error());
        }
        if (*n == 0) break;
        have += *n;
    }
    bytes.resize(have);
    return bytes;
}

Result<void, IoError> scrivi(const fs::path& target, std::span<const std::uint8_t> bytes) {
    return write_whole(target, bytes, Replace::yes);
}

Result<void, IoError> scrivi(const fs::path& target, std::string_view text) {
    return write_whole(target, as_bytes(text), Replace::yes);
}

Result<void, IoError> scrivi_nuovo(const fs::path& target, std::span<const std::uint8_t> bytes,
                                   Folder folder) {
    return write_whole(target, bytes, Replace::no, folder);
}

Result<void, IoError> scrivi_nuovo(const fs::path& target, std::string_view text, Folder folder) {
    return write_whole(target, as_bytes(text), Replace::no, folder);
}

StagedDir::StagedDir(fs::path staging, fs::path target)
    : staging_(std::move(staging)), target_(std::move(target)) {}

StagedDir::StagedDir(StagedDir&& other) noexcept
    : staging_(std::move(other.staging_)), target_(std::move(other.target_)), committed_(other.committed_) {
    other.staging_.clear();
}

StagedDir::~StagedDir() {
    if (committed_ || staging_.empty()) return;
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
    if (!fs::exists(fs::symlink_status(staging_, ignored))) (void)file_ops().unlink(mark_of(staging_));
}

Result<StagedDir, IoError> StagedDir::prepara(const fs::path& target) {
    const fs::path folder = folder_of(target);
    if (auto made = create_folders(folder); !made) return fail(made.error());
    remove_abandoned_staging_in(folder);
    const fs::path staging = staging_path(target);
    if (const auto leftover = kind_of(staging)) {
        // Only a folder of ours, left by a crashed run that had this process id, is removed.
        if (*leftover != S_IFDIR) return fail(IoError::from_errno(ENOTDIR));
        if (kind_of(mark_of(staging)) != S_IFREG) return fail(already_exists(staging));
        std::error_code ec;
        fs::remove_all(staging, ec);
        if (ec) return fail(IoError::from_errno(ec.value()));
    }
    // The mark first, so that no moment has the folder without it.
    auto mark = file_ops().open(mark_of(staging), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (!mark) return fail(mark.error());
    auto closed = file_ops().close(*mark);
    if (closed) closed = file_ops().mkdir(staging, 0777);
    if (!closed) {
        (void)file_ops().unlink(mark_of(staging));
        return fail(closed.error());
    }
    return StagedDir(staging, target);
}

Result<fs::path, IoError> StagedDir::commit() && {
    return std::move(*this).commit_al_primo_libero(nullptr);
}

Result<fs::path, IoError>
StagedDir::commit_al_primo_libero(const std::function<fs::path(unsigned)>& altro) && {
    StagedDir self(std::move(*this)); // dropped on return: removes the staging folder unless moved
    if (!altro && exists_here(self.target_)) return fail(already_exists(self.target_));
    if (auto flushed = flush_tree(self.staging_); !flushed) return fail(flushed.error());
    for (unsigned n = 2;; ++n) {
        auto moved = file_ops().rename_noreplace(self.staging_, self.target_);
        if (moved) break;
        if (moved.error().code != EEXIST) return fail(moved.error());
        if (!altro) return fail(already_exists(self.target_));
        self.target_ = altro(n);
    }
    self.committed_ = true;
    (void)file_ops().unlink(mark_of(self.staging_));
    (void)flush_folder(folder_of(self.target_));
    return self.target_;
}

Result<void, IoError> StagedDir::swap_in() {
    if (auto swapped = file_ops().rename_exchange(staging_, target_); !swapped) return swapped;
    (void)flush_folder(folder_of(target_));
    return {};
}

Result<fs::path, IoError> StagedDir::scambia() && {
    StagedDir self(std::move(*this)); // dropped on return: removes the staging folder, or the old thing
    if (auto flushed = flush_tree(self.staging_); !flushed) return fail(flushed.error());
    if (auto swapped = self.swap_in(); !swapped) return fail(swapped.error());
    // The staging name now holds the old thing, which `self` removes as it goes, then its mark.
    return self.target_;
}

Result<fs::path, IoError> StagedDir::sostituisci() && {
    if (!exists_here(target_)) return std::move(*this).commit();
    StagedDir self(std::move(*this)); // dropped on return: removes the staging folder, or the old thing
    if (auto flushed = flush_tree(self.staging_); !flushed) return fail(flushed.error());
    auto swapped = self.swap_in();
    if (!swapped && (swapped.error().code == EINVAL || swapped.error().code == ENOSYS)) {
        std::error_code ec;
        fs::remove_all(self.target_, ec); // removes a link itself, never what it leads to
        if (ec) return fail(IoError::from_errno(ec.value()));
        return std::move(self).commit();
    }
    if (!swapped) return fail(swapped.error());
    // As for `scambia`, the old thing goes with `self`.
    return self.target_;
}

} // namespace tessaril::atomic
