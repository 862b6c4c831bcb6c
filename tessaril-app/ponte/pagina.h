#pragma once
// The page's files, built into the program compressed and served from memory under fixed paths, each
// with its content type and the security policy. Both the desktop window and the test bridge serve
// them from here, so a test sees exactly the bytes the window shows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaril::pagina {

struct Risorsa {
    std::string_view percorso; // "/index.html"
    std::string_view tipo;     // "text/html; charset=utf-8"
    std::string_view corpo;
};

// The file served under `percorso`, or none.
std::optional<Risorsa> trova(std::string_view percorso);
// Every file of the page.
const std::vector<Risorsa>& tutte();

// The security policy as served: the configured one, with the page script's hash as a script source.
const std::string& politica();
// The headers every file of the page is served with, the policy among them.
const std::vector<std::pair<std::string, std::string>>& intestazioni();

// The script that gives the page its global object; the shell puts it into the page before the page's
// own script runs.
std::string_view script_ponte();

namespace detail {
// Filled in at build time by tessaril-incorpora.
struct Incorporato {
    std::string_view percorso;
    std::span<const std::uint8_t> compresso;
    std::size_t dimensione;
};
extern const std::span<const Incorporato> incorporati;
extern const std::string_view hash_script;
} // namespace detail

} // namespace tessaril::pagina
