#pragma once
// Export of programs to files: each program of the target map as a file of its own 1276 bytes, all in a
// new folder named after the moment of the export. Also the rule every name made from a program, a pack
// or a label goes through, and where exports and imports go by default.

#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"
#include "tessaril-library/atomic.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::esporta {

// A name made safe for a file or folder: every character but the printable ASCII ones, and but
// / \ : * ? " < > |, becomes a blank (an accented letter too, and bytes that are not UTF-8), then the blanks
// at both ends go. Never fails; the result may be empty.
std::string nome_di_file(std::string_view nome);

// Writes `bytes` into a new file, never through a link or over anything there. For a folder being built
// beside its place, which reaches it whole.
Result<void, atomic::IoError> file_nuovo(const std::filesystem::path& file,
                                         std::span<const std::uint8_t> bytes);

// "Exports" and "Imports" in the folder in use (cartella::in_uso). Nothing is created.
std::filesystem::path cartella_export();
std::filesystem::path cartella_import();

// The Exports folder as the page shows it.
std::string cartella_program();

struct Esportazione {
    std::filesystem::path cartella;
    std::size_t scritti = 0;
    // Slots left out because their program has no name.
    std::size_t saltati = 0;
};
void to_json(nlohmann::ordered_json& json, const Esportazione& esportazione);

// Writes the programs of `slot` (all of the target map when empty, in slot order) as
// "{slot:03}_{name}.tessaril" into a new folder "{time} {label}" of `dove` (default: the Exports folder).
// A folder of that name already there gives the next free "{time} {label} ({n})", so two exports never
// share one. The folder is built under a staging name beside its place and moved there whole, so that a
// failure or a kill part-way leaves no export folder (what a kill leaves beside it is cleared away at the
// next start). A name on the way that is too long for the system is refused before anything is made. `dove`
// is taken only in full, only when it holds no control character or text-direction mark, and only when each
// folder it would make has a name that shows. No export goes into the library or a folder inside it,
// whichever the destination.
Result<Esportazione, std::string> esporta(stato::Stato& stato, const std::vector<std::uint16_t>& slot,
                                          const std::optional<std::string>& dove,
                                          const std::optional<std::string>& etichetta);

// Clears away what exports killed part-way left behind, in whichever folder each was built: for every
// recorded export of a process that no longer runs, what `atomic::remove_abandoned_in_user_folder` takes
// there, and then its record. Run at start.
void sgombera_esportazioni_interrotte();

} // namespace tessaril::esporta
