#pragma once
// The user's programs folder: where the user's own program files live. The choice is kept in the
// folder settings file (luoghi::impostazioni) and read afresh every time it is needed.
//
//   tessaril-impostazioni 1
//   cartella /home/me/Documents/Kelv/Tessaril Librarian/programs

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessaril::cartella {

inline constexpr std::string_view INTESTAZIONE = "tessaril-impostazioni 1";
inline constexpr std::string_view PACKS = "Packs";

// The folder the user chose, while the settings file is well formed and names an existing folder;
// none otherwise. A malformed or stale file is neither reported nor repaired.
std::optional<std::filesystem::path> scelta();

// The folder proposed until one is chosen: "Documents/Kelv/Tessaril Librarian/programs" in the home
// folder. Nothing is created there.
std::filesystem::path proposta();

// The folder in use: the chosen one, else the proposal.
std::filesystem::path in_uso();

} // namespace tessaril::cartella
