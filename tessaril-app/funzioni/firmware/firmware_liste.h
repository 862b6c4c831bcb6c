#pragma once
// The instrument's Set List file kept before and after a firmware update: the tool downloads it whole
// into the unit's "setlists" folder, named after the backup it goes with, and its fingerprint lets the
// page tell whether the lists came through the update unchanged. The program never reads these files
// again.

#include "tessaril-app/funzioni/vorne/vorne.h"
#include "tessaril-app/stato/applicazione.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"

#include <chrono>
#include <string>

namespace tessaril::firmware {

inline constexpr std::chrono::milliseconds SCADENZA_LISTE = std::chrono::seconds(70);

// Downloads the instrument's Set List file to "setlists/{fotografia}.setlists" in the unit's folder,
// replacing an earlier one, and answers the SHA-256 of its bytes in lowercase hexadecimal. `fotografia`
// must be a backup's id, alone or followed by "-dopo". The program's own link is let go; it is not reopened
// here.
Result<std::string, std::string> firmware_liste(stato::Stato& stato, applicazione::App& app,
                                                const std::string& fotografia);
Result<std::string, std::string> firmware_liste_entro(stato::Stato& stato, applicazione::App& app,
                                                      const std::string& fotografia, vorne::Limiti limiti);

} // namespace tessaril::firmware
