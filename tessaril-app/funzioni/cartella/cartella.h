#pragma once
// The user's programs folder: where the user's own program files live, with its three folders "Exports",
// "Imports" and "Packs". The choice is kept in the folder settings file (luoghi::impostazioni) and read
// afresh every time it is needed; nothing of it is held in memory.
//
//   tessaril-impostazioni 1
//   cartella /home/me/Documents/Kelv/Tessaril Librarian/programs

#include "tessaril-app/stato/applicazione.h"
#include "tessaril-core/result.h"
#include "tessaril-library/atomic.h"

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::cartella {

inline constexpr std::string_view INTESTAZIONE = "tessaril-impostazioni 1";
inline constexpr std::string_view EXPORTS = "Exports";
inline constexpr std::string_view IMPORTS = "Imports";
inline constexpr std::string_view PACKS = "Packs";
// Written in "Exports" for the moment of a choice, to learn whether the folder takes files.
inline constexpr std::string_view PROVA = ".tessaril-prova";
// The instrument's manual, opened in the user's browser.
inline constexpr std::string_view MANUALE = "https://kelv.audio/manuals/tessaril/tessaril-manual.pdf";

// ---- The settings file -----------------------------------------------------------------------------------

// The folder a settings file's text names, whether or not it exists; none when the text is not a settings
// file or names no folder, or a path holding a NUL.
std::optional<std::filesystem::path> scelta_nel_testo(std::string_view testo);

// The folder the user chose, while the settings file is well formed and names an existing folder (links
// followed) that is not the library's root, does not lie inside it and does not hold it, as written and
// resolved; none otherwise. A malformed or stale file is neither reported nor repaired.
std::optional<std::filesystem::path> scelta();

// The folder proposed until one is chosen: "Documents/Kelv/Tessaril Librarian/programs" in the home
// folder. Nothing is created there.
std::filesystem::path proposta();

// The folder in use: the chosen one, else the proposal.
std::filesystem::path in_uso();

// ---- Paths as the page sends them ------------------------------------------------------------------------

// Why a folder path from the page is not taken.
inline constexpr std::string_view NON_PIENO =
    "a folder path must be given in full, from \"/\", with no \".\" or \"..\" in it";
inline constexpr std::string_view NON_LEGGIBILE =
    "a folder path cannot hold control characters or text-direction marks";

// A text from the page as a path; none when it is not absolute or holds a NUL, which no path can.
std::optional<std::filesystem::path> percorso_di(std::string_view testo);

// A text from the page as a path given in full: as `percorso_di`, and with no "." or ".." component, so
// that the place it names is the one its text shows.
std::optional<std::filesystem::path> percorso_pieno(std::string_view testo);

// The path's components with "." and empty ones (repeated or trailing separators) left out, the root first
// when it has one: "/a/./b/" gives "/", "a", "b". Two paths are the same folder by name when these match.
std::vector<std::filesystem::path> componenti(const std::filesystem::path& percorso);

// The components of `percorso` below `radice` when `percorso` is `radice` or lies inside it, compared
// component by component as written (no link resolved); none otherwise.
std::optional<std::vector<std::filesystem::path>> dentro(const std::filesystem::path& percorso,
                                                         const std::filesystem::path& radice);

// True when `percorso` is the library's root or lies inside it: as written, with its links resolved as far
// as it exists, or by identity, when the nearest folder along it that exists (links followed) is the
// library's root or one of its folders by device and inode, however it is reached (a bind mount too). The
// library's folders are its own. Fails with the system's reason when the path cannot be followed (a name
// too long, a folder that cannot be searched). Every folder the program makes new things in, in the
// programs folder chosen or proposed (Imports, Exports, a destination of an export), is checked with it
// where it is used: a link there could lead into the library.
Result<bool, atomic::IoError> nella_libreria(const std::filesystem::path& percorso);

// As `nella_libreria`, and true too for a path that holds the library, the same ways: what the program
// replaces whole (a pack folder) is checked with it where it is used.
Result<bool, atomic::IoError> tocca_la_libreria(const std::filesystem::path& percorso);
// Said after the path that `tocca_la_libreria` refused.
inline constexpr std::string_view VERSO_LA_LIBRERIA =
    " leads into the library that keeps your backups, so nothing was written there: please keep the "
    "programs folder and its folders apart from the library.";

// A path as the page shows it: bytes that are not UTF-8 become U+FFFD.
std::string testo_di(const std::filesystem::path& percorso);

// ---- Commands --------------------------------------------------------------------------------------------

// The chosen folder and its three folders.
struct Cartella {
    std::filesystem::path radice;
    std::filesystem::path exports;
    std::filesystem::path imports;
    std::filesystem::path packs;
};
void to_json(nlohmann::ordered_json& json, const Cartella& cartella);

struct StatoCartella {
    std::optional<Cartella> scelta;
    std::filesystem::path proposta;
};
void to_json(nlohmann::ordered_json& json, const StatoCartella& stato);

// The choice as the settings file holds it now, and the proposal. Never fails.
StatoCartella cartella_stato();

// Makes the folder and its three folders, checks that a file can be written in it, and remembers it.
// Only a path given in full is taken, and never the library's root, a folder inside it or one holding it.
Result<StatoCartella, std::string> cartella_scegli(const std::string& percorso);

// Renames a folder inside the user folder (the user folder itself included) to `nome`; answers the new path.
// Only a real folder is renamed, never a link, and only one whose path, given in full, lies inside the user
// folder both as written and once its links are resolved. Nothing of the library is renamed: not its root,
// nothing inside it and no folder holding it, as the user folder touches none of them.
Result<std::string, std::string> rinomina_cartella(const std::string& percorso, const std::string& nome);

// Shows a file or folder in the system's file manager.
Result<void, std::string> mostra_nel_finder(applicazione::App& app, const std::string& percorso);

// Opens the instrument's manual in the user's browser.
Result<void, std::string> apri_manuale(applicazione::App& app);

} // namespace tessaril::cartella
