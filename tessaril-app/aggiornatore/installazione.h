#pragma once
// Replacing the installed folder with a downloaded package (a .tar.gz of the folder's contents): the
// package is unpacked into a staging folder beside the installed one, checked, and swapped in with one
// atomic exchange; the old folder is removed afterwards. On any failure the staging folder is removed and
// the installed folder is left exactly as it was.

#include "tessaril-core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct archive_entry;

namespace tessaril::aggiornatore {

// An installed copy of the program is one folder, replaced whole when the program updates itself:
// "<folder>/bin/tessaril-librarian" is the program, "<folder>/installazione.txt" marks the folder as an
// installation (a build folder has none), and the program's resources lie in the same folder.
inline constexpr std::string_view ESEGUIBILE = "tessaril-librarian";
inline constexpr std::string_view SEGNO = "installazione.txt";
// Where the user puts the maker's tool; kept across an update whose package brings none.
inline constexpr std::string_view STRUMENTO = "vorne/tessaril";

// The installed folder of a program that lies in `cartella_programma`; none for a build folder.
std::optional<std::filesystem::path> installata(const std::filesystem::path& cartella_programma);

// Unpacks `pacchetto` into the empty folder `cartella`, never through a link in its place. Only regular
// files and folders are accepted, and nothing may lie outside the folder: an absolute path, a ".."
// component, a link, a device file or a fifo is refused, as is a package that is not a readable tar.gz.
// After a failure the folder may hold part of the package; the caller removes it.
Result<void, std::string> spacchetta(std::string_view pacchetto, const std::filesystem::path& cartella);

// Whether one entry of a package, as libarchive read it, may be unpacked: a regular file or a folder
// whose name stays inside the folder. `spacchetta` checks every entry with it.
Result<void, std::string> ammessa(archive_entry* voce);

// Installs `pacchetto` over the installed folder `installata` and answers the new program's path
// ("<installata>/bin/tessaril-librarian"). The package must hold that program, executable, and the
// installation mark.
Result<std::filesystem::path, std::string> installa(std::string_view pacchetto,
                                                    const std::filesystem::path& installata);

// Starts `eseguibile` with `argomenti` (after its own name) in a session of its own, with this process's
// environment, standard streams and working folder and no other descriptor of this process; answers
// once it has started. The caller then ends this process.
Result<void, std::string> rilancia(const std::filesystem::path& eseguibile,
                                   const std::vector<std::string>& argomenti);

} // namespace tessaril::aggiornatore
