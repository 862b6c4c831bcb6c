#pragma once
// The system's file operations, with a look at every write first: a test can fail the write of one
// journal record, or kill the process right there, by what is being written rather than by counting calls.
// A look at every file opened can stop an operation in the middle of reading the library.

#include "tessaril-library/atomic.h"

#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace tessaril::test {

class ScrittureSpiate final : public atomic::FileOps {
  public:
    // Sees each write's bytes before they go; an error answered fails that write.
    using Spia = std::function<std::optional<atomic::IoError>(std::string_view)>;

    // Sees the path of each file about to be opened.
    using SpiaAperture = std::function<void(const std::filesystem::path&)>;

    explicit ScrittureSpiate(Spia spia, SpiaAperture aperture = nullptr)
        : spia_(std::move(spia)), aperture_(std::move(aperture)) {}

    Result<std::size_t, atomic::IoError> write(int fd, std::span<const std::uint8_t> b) override {
        if (auto errore = spia_(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())))
            return fail(*errore);
        return real().write(fd, b);
    }

    Result<int, atomic::IoError> open(const std::filesystem::path& p, int flags, mode_t mode) override {
        if (aperture_) aperture_(p);
        return real().open(p, flags, mode);
    }
    Result<std::size_t, atomic::IoError> read(int fd, std::span<std::uint8_t> b) override {
        return real().read(fd, b);
    }
    Result<void, atomic::IoError> fsync(int fd) override { return real().fsync(fd); }
    Result<void, atomic::IoError> close(int fd) override { return real().close(fd); }
    Result<void, atomic::IoError> rename(const std::filesystem::path& a,
                                         const std::filesystem::path& b) override {
        return real().rename(a, b);
    }
    Result<void, atomic::IoError> rename_noreplace(const std::filesystem::path& a,
                                                   const std::filesystem::path& b) override {
        return real().rename_noreplace(a, b);
    }
    Result<void, atomic::IoError> rename_exchange(const std::filesystem::path& a,
                                                  const std::filesystem::path& b) override {
        return real().rename_exchange(a, b);
    }
    Result<void, atomic::IoError> unlink(const std::filesystem::path& p) override { return real().unlink(p); }
    Result<void, atomic::IoError> mkdir(const std::filesystem::path& p, mode_t mode) override {
        return real().mkdir(p, mode);
    }

  private:
    static atomic::FileOps& real() { return atomic::system_file_ops(); }

    Spia spia_;
    SpiaAperture aperture_;
};

} // namespace tessaril::test
