#pragma once
// The test by which a file's kind is decided: its extension, compared ignoring ASCII case.

#include <filesystem>
#include <string_view>

namespace tessaril {

// True when the last component of `path` has the extension `ext` (given without its dot). A name with no
// dot, or whose only dot leads it (".hidden"), has no extension; a name ending in a dot has the empty one.
bool ha_estensione(const std::filesystem::path& path, std::string_view ext);

} // namespace tessaril
