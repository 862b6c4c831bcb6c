#pragma once
// Following the instrument through a firmware update: what is plugged in right now (a unit in normal
// mode, a unit in update mode and whether it is ours, the tool, the last image sent from here), the link
// reopened to the same unit once it is back, and the install log that records each image sent.

#include "tessaril-app/stato/applicazione.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace tessaril::firmware {

inline constexpr std::string_view FILE_QUADERNO = "firmware-installati.txt";

// A unit in update mode.
struct BootTrovato {
    std::string porta;
    // The port belongs to the unit the program knows.
    bool e_la_mia = false;
    // The short serial the port reports; none when it reports none.
    std::optional<std::string> serie_corta;
};
void to_json(nlohmann::ordered_json& json, const BootTrovato& boot);

struct Situazione {
    // At least one unit in normal mode is listed.
    bool collegato = false;
    std::optional<BootTrovato> bootloader;
    bool vorne_presente = false;
    // The install log's last line that is not blank, as written.
    std::optional<std::string> ultima_installata;
};
void to_json(nlohmann::ordered_json& json, const Situazione& situazione);

// The install log of the current unit: "firmware-installati.txt" in its library folder. Nothing is
// read or made.
Result<std::filesystem::path, std::string> quaderno(stato::Stato& stato);

// The last line of `contenuto` holding more than white space, as it is (a CR before its LF dropped).
std::optional<std::string> ultima_riga_piena(std::string_view contenuto);

// What is plugged in now. Ports are only listed, never opened.
Result<Situazione, std::string> firmware_situazione(stato::Stato& stato, applicazione::App& app);

// Drops the link and opens the first unit in normal mode; answers its USB serial. The unit becomes the
// known one when none is known yet; another unit than the known one is refused, its link left open.
Result<std::string, std::string> firmware_riconnetti(stato::Stato& stato);

// Appends "{time}  {versione}  {first 16 of sha256}" to the install log and answers it. Line breaks in
// the values become blanks, so a value cannot forge a line.
Result<std::string, std::string> firmware_annota(stato::Stato& stato, const std::string& versione,
                                                 const std::string& sha256);

} // namespace tessaril::firmware
