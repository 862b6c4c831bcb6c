/*
 * Finds the extension in a path's last component and compares it with the wanted one, folding only
 * ASCII letters so the locale plays no part.
 */
#include "tessaril-core/estensione.h"

#include "tessaril-core/utf8.h"

#include <optional>
#include <string>

namespace tessaril {

namespace {

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<std::string_view> extension_of(std::string_view path) {
    // The last component; trailing separators do not make an empty one.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    // Without this, ".." would pass the test below, its last dot being at index 1, and count as
    // having an empty extension.
    if (path == "." || path == "..") return std::nullopt;
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return path.substr(dot + 1);
}

} // namespace

bool ha_estensione(const std::filesystem::path& path, std::string_view ext) {
    const auto found = extension_of(path.native());
    if (!found) return false;
    const std::string decoded = utf8::lossy(*found);
    // Measured after decoding, which can change the length; equal sizes also keep the loop's index
    // inside both strings.
    if (decoded.size() != ext.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        if (fold(decoded[i]) != fold(ext[i])) return false;
    }
    return true;
}

} // namespace tessaril
