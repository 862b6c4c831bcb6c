#pragma once
// Listings of the library's folders remember what they read of a file only once the file has stood
// unchanged for a while: tests and benches that need the remembered listing wait for that, and those that
// need a listing with nothing remembered give the files new versions first.

#include "tessaril-library/elenchi.h"

#include <chrono>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace tessaril::test {

// Until every file written so far is old enough to be remembered by the next listing.
inline void attendi_assestamento() {
    std::this_thread::sleep_for(elenchi::ASSESTAMENTO + std::chrono::milliseconds(100));
}

// Gives every file of `folder` a new version (its times set to now), contents untouched.
inline void rinnova(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        ::utimensat(AT_FDCWD, entry.path().c_str(), nullptr, 0);
}

} // namespace tessaril::test
