#pragma once
// The unit registry. The instrument tells nothing but the USB serial of its main board;
// the registry "unita.txt" in the library root maps those serials to units, so a unit keeps its
// library folder, its name and its printed serial number when its board is replaced.
//
//   tessaril-unita 1
//   unit 8D7A3B2C1E0F
//     nome Studio Tessaril
//     seriale TS-000123
//     uid 8D7A3B2C1E0F
//     uid 1122334455AA

#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::registro {

inline constexpr std::string_view FILE_REGISTRO = "unita.txt";
inline constexpr std::string_view INTESTAZIONE = "tessaril-unita 1";

// One registered unit.
struct Unita {
    // Its folder directly under the library root, named once after the board it was created for.
    std::string cartella;
    std::string nome;
    // The serial number printed on the instrument, as the user typed it.
    std::string seriale;
    // The USB serials of the main boards that belong to it, in the order they were added.
    std::vector<std::string> uid;

    // Whether this board, byte for byte, is one of its boards.
    bool ha(std::string_view serie) const;

    bool operator==(const Unita&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Unita& unita);

// The registered units in file order. Nothing is unique: lookups take the first match.
struct Indice {
    std::vector<Unita> unita;

    // The registry of a library root. Missing, unreadable, not UTF-8 or with another first line, it
    // is empty.
    static Indice carica(const std::filesystem::path& radice);

    // As `carica`, but a file that exists and cannot be read as a registry is an error rather than an
    // empty registry: its contents must not be replaced by a registry built from nothing.
    static Result<Indice, std::string> leggi(const std::filesystem::path& radice);

    // The file text.
    std::string testo() const;

    // Creates the root when missing and replaces the registry file whole.
    Result<void, std::string> salva(const std::filesystem::path& radice) const;

    // The first unit whose boards include this USB serial, byte for byte.
    const Unita* di(std::string_view serie) const;
    Unita* di(std::string_view serie);

    bool operator==(const Indice&) const = default;
};

// The registry in a text; none when the text is not a registry at all.
std::optional<Indice> dal_testo(std::string_view testo);

// A name that can safely be a folder of the library root: 1 to 64 of A-Z a-z 0-9 . _ -, no leading
// dot. USB serials come from the device, and so from anyone who can build one.
bool cartella_valida(std::string_view nome);

// The rule `cartella_valida` checks, as the user is told it.
inline constexpr std::string_view REGOLA =
    "a library folder name is 1 to 64 letters, digits, dots, underscores or hyphens, not starting with a dot";

// The folder of the unit with this USB serial: the first registered unit's that lists it, else the
// serial itself. Fails when that name is not a safe folder name.
Result<std::string, std::string> cartella_per(const std::filesystem::path& radice, std::string_view serie);

// The serial itself as a folder name, registry or not. Fails when it is not a safe folder name.
Result<std::string, std::string> cartella_della_serie(std::string_view serie);

} // namespace tessaril::registro
