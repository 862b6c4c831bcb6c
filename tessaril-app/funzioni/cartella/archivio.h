#pragma once
// Where calibration readings are sent: the maker's archive, reached with an address, a key (sent in the
// header "X-API-Key") and an optional sender class. Nothing of it is built in: it comes from the
// environment, else from "archivio.conf" written by hand in the unit's library, else from the archive
// address catalogue the maker publishes. Worked out afresh for every upload.
//
//   # archivio.conf
//   url = https://archive.example/calibrations
//   key_file = /home/me/.config/tessaril-archive-key
//   class = studio
//
// The key is a secret: it goes into its header and nowhere else, never into a message.

#include "tessaril-core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::invio {

inline constexpr std::string_view FILE_ARCHIVIO = "archivio.conf";

// One archive destination, made only by `valida`.
struct Dove {
    std::string url;
    std::string chiave;
    std::string classe; // empty when there is none
};

// A destination when the address and the key each hold more than white space; the values trimmed.
std::optional<Dove> valida(std::string_view url, std::string_view chiave,
                           std::optional<std::string_view> classe);

// The destination a settings file gives; none when it is missing, unreadable, not UTF-8 or incomplete.
std::optional<Dove> da_file(const std::filesystem::path& file);

// The archive address catalogue's address: TESSARIL_CATALOGO_ARCHIVIO when set, else the maker's.
std::string indirizzo_catalogo();

// The destination the archive address catalogue gives; every failure is none.
std::optional<Dove> dal_catalogo();

// The destination of an upload: the environment, then the settings file in the unit folder (in the
// library root when there is no unit folder), then the catalogue. None when no source gives one; an
// error when the one given is not an https address, or one of its values holds a control character (no
// other source is tried then).
Result<std::optional<Dove>, std::string> scegli(const std::optional<std::filesystem::path>& cartella_unita,
                                                const std::filesystem::path& radice);

} // namespace tessaril::invio
