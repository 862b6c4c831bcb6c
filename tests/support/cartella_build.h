#pragma once
// Where a program built with the tests is: tests are told the build folder; a benchmark run by hand
// finds it from its own place in it (every test and bench program sits one folder below the build folder).

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tessaril::test {

inline std::filesystem::path programma_di_build(const std::filesystem::path& relativo) {
    const char* build = std::getenv("TESSARIL_BUILD_DIR");
    if (build && *build) return std::filesystem::path(build) / relativo;
    std::error_code ec;
    const auto io = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec)
        throw std::runtime_error("TESSARIL_BUILD_DIR is not set, so " + relativo.string() +
                                 " cannot be found");
    return io.parent_path().parent_path() / relativo;
}

} // namespace tessaril::test
