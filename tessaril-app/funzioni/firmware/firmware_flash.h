#pragma once
// Sending a firmware image to the instrument in update mode: the image is checked once more, then the
// maker's tool writes it with "upgrade_fw" while the percentages it prints go to the page as
// "firmware_avanzamento". Only a file lying in the unit's own "firmware" folder is sent, and the tool
// gets a private copy of exactly the bytes that were checked.

#include "tessaril-app/stato/applicazione.h"
#include "tessaril-app/stato/eventi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tessaril::vorne {

// Where a flash has got to: the last percentage reported (0 until the first), and where each new one
// is sent.
struct ContestoAvanzamento {
    std::uint32_t cella = 0;
    eventi::Eventi& eventi;
};

// Has the tool write `file` to the one unit in update mode, within `scadenza`. A run that printed 100%
// counts as installed however it ended.
Result<void, std::string> aggiorna(const std::string& strumento, const std::filesystem::path& file,
                                   std::chrono::nanoseconds scadenza, ContestoAvanzamento& avanzamento);

} // namespace tessaril::vorne

namespace tessaril::firmware {

// The seconds the instrument takes to write `blocchi` blocks of 32 bytes.
double stima_scrittura(std::uint64_t blocchi);
// How long a flash may take: ten times the estimate, plus three minutes.
std::chrono::nanoseconds scadenza_flash(double stima);

// Sends the image at `percorso`, which must lie directly in the current unit's "firmware" folder, and
// answers the last percentage the tool reported. The program's own link is left as it is: the unit is
// in update mode, under another port.
Result<std::uint32_t, std::string> firmware_spedisci(stato::Stato& stato, applicazione::App& app,
                                                     const std::string& percorso);
// As above, with the flash deadline worked out from the estimate by `scadenza` (tests shorten it).
Result<std::uint32_t, std::string>
firmware_spedisci_entro(stato::Stato& stato, applicazione::App& app, const std::string& percorso,
                        const std::function<std::chrono::nanoseconds(double stima)>& scadenza);

} // namespace tessaril::firmware
