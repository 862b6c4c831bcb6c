#pragma once
// File operations for tests: they pass every call to the system's operations, record its name, and
// can fail the Nth call with a chosen error (ENOSPC, EIO, EINTR...) or kill the process right there.
//
//   test::FileOpsGuasti ops;
//   ops.fail_at(3, ENOSPC);
//   atomic::ScopedFileOps use(ops);

#include "tessaril-library/atomic.h"

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::test {

class FileOpsGuasti final : public atomic::FileOps {
  public:
    // Call number `n` (counted from 1 over every method) fails with `code`; later calls pass.
    void fail_at(std::size_t n, int code) {
        fail_at_ = n;
        code_ = code;
    }
    // The process kills itself with SIGKILL when call number `n` is about to run.
    void kill_at(std::size_t n) { kill_at_ = n; }

    std::size_t calls() const { return log_.size(); }
    const std::vector<std::string>& log() const { return log_; }
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& c : log_)
            n += c == name;
        return n;
    }
    void reset() {
        log_.clear();
        fail_at_ = kill_at_ = 0;
    }

    Result<int, atomic::IoError> open(const std::filesystem::path& p, int flags, mode_t mode) override {
        if (auto e = step("open")) return fail(*e);
        return real().open(p, flags, mode);
    }
    Result<std::size_t, atomic::IoError> write(int fd, std::span<const std::uint8_t> b) override {
        if (auto e = step("write")) return fail(*e);
        return real().write(fd, b);
    }
    Result<std::size_t, atomic::IoError> read(int fd, std::span<std::uint8_t> b) override {
        if (auto e = step("read")) return fail(*e);
        return real().read(fd, b);
    }
    Result<void, atomic::IoError> fsync(int fd) override {
        if (auto e = step("fsync")) return fail(*e);
        return real().fsync(fd);
    }
    Result<void, atomic::IoError> close(int fd) override {
        // A failed close still releases the descriptor, as on Linux.
        if (auto e = step("close")) {
            (void)real().close(fd);
            return fail(*e);
        }
        return real().close(fd);
    }
    Result<void, atomic::IoError> rename(const std::filesystem::path& a,
                                         const std::filesystem::path& b) override {
        if (auto e = step("rename")) return fail(*e);
        return real().rename(a, b);
    }
    Result<void, atomic::IoError> rename_noreplace(const std::filesystem::path& a,
                                                   const std::filesystem::path& b) override {
        if (auto e = step("rename_noreplace")) return fail(*e);
        return real().rename_noreplace(a, b);
    }
    Result<void, atomic::IoError> rename_exchange(const std::filesystem::path& a,
                                                  const std::filesystem::path& b) override {
        if (auto e = step("rename_exchange")) return fail(*e);
        return real().rename_exchange(a, b);
    }
    Result<void, atomic::IoError> unlink(const std::filesystem::path& p) override {
        if (auto e = step("unlink")) return fail(*e);
        return real().unlink(p);
    }
    Result<void, atomic::IoError> mkdir(const std::filesystem::path& p, mode_t mode) override {
        if (auto e = step("mkdir")) return fail(*e);
        return real().mkdir(p, mode);
    }

  private:
    static atomic::FileOps& real() { return atomic::system_file_ops(); }

    std::optional<atomic::IoError> step(const char* name) {
        log_.emplace_back(name);
        if (log_.size() == kill_at_) ::raise(SIGKILL);
        if (log_.size() == fail_at_) return atomic::IoError::from_errno(code_);
        return std::nullopt;
    }

    std::vector<std::string> log_;
    std::size_t fail_at_ = 0;
    std::size_t kill_at_ = 0;
    int code_ = 0;
};

} // namespace tessaril::test
