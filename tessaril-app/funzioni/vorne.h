#pragma once
// VORNE, the maker's command-line tool: the only thing that knows some of the instrument's own
// operations. This module finds its executable and gives the tail of what it printed for messages.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::applicazione {
class App;
}

namespace tessaril::vorne {

// The path of the tool to run, as text: the copy among the program's resources ("vorne/tessaril"),
// else the newest development copy under "docs/tessaril vorne" in the working folder. A copy lying in
// the running program's own folder is passed over. None when no copy is found; nothing is cached.
std::optional<std::string> dove(const applicazione::App& app);

// As above, with the resource folder (empty: none) and the running program's folder (empty: unknown)
// given.
std::optional<std::string> dove(const std::filesystem::path& risorse,
                                const std::filesystem::path& cartella_programma);

// The development copy in `cartella`: among its sub-folders (links followed) whose UTF-8 names begin
// with "tessaril_", the greatest path, byte by byte, that holds a regular file "tessaril". So
// tessaril_1.2 wins over tessaril_1.10; no time stamp is consulted.
std::optional<std::filesystem::path> piu_recente_in(const std::filesystem::path& cartella);

// The last 8 non-empty lines, trimmed, for a message; "(nothing at all)" when there is none.
std::string coda(std::string_view testo);

} // namespace tessaril::vorne
