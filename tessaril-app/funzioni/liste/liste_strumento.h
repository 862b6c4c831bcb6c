#pragma once
// Reading the instrument's nine Set Lists: the maker's tool downloads the instrument's Set List file into
// a work file of the unit's library and describes each list. Also the clean form of a list name and the
// content fingerprint of the nine lists, which tie a reading to later ones, and the command that makes
// the instrument's lists the library's own.
//
// The instrument's lists hold 100 program numbers each; position p of a library list stands for entry
// p + 1. Entry 0 is never shown, never fingerprinted and never changed.

#include "tessaril-app/funzioni/liste/liste.h"
#include "tessaril-app/funzioni/vorne/vorne_liste.h"
#include "tessaril-app/stato/applicazione.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"
#include "tessaril-library/liste.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::liste {

// The content fingerprint of the instrument's lists as last read (or written and read back).
inline constexpr std::string_view FILE_IMPRONTA = "setlists-strumento.sha";
// The same for each list alone, one line per list: it tells which list was changed on the panel.
// Libraries written before it keep only the file above.
inline constexpr std::string_view FILE_IMPRONTE = "setlists-strumento-liste.sha";

inline constexpr const char* NESSUNO_STRUMENTO =
    "Cannot find the Kelv tool, which is the only thing that knows the "
    "Set List format. It should be next to this application.";

// The tool's Set List file of this process: "lavoro.<pid>.setlists" in the unit's "setlists" folder.
// Every reading of the process uses it; the file is removed when this handle goes, also after a failure,
// so it never outlives the command that caused it.
class FileDiLavoro {
  public:
    explicit FileDiLavoro(std::filesystem::path percorso) : percorso_(std::move(percorso)) {}
    FileDiLavoro(FileDiLavoro&& altro) noexcept : percorso_(std::exchange(altro.percorso_, {})) {}
    FileDiLavoro& operator=(FileDiLavoro&&) = delete;
    FileDiLavoro(const FileDiLavoro&) = delete;
    ~FileDiLavoro();

    const std::filesystem::path& percorso() const { return percorso_; }

  private:
    std::filesystem::path percorso_;
};

std::filesystem::path file_di_lavoro(const snapshot::Libreria& libreria);

// The one work file path is shared by every Set List command that reaches the instrument: each holds
// this for its whole run, so two never overlap on it.
std::unique_lock<std::mutex> turno_del_file_di_lavoro();

// One reading of the instrument's lists.
struct Lettura {
    std::vector<std::uint8_t> bytes;
    std::array<vorne::ListaVorne, QUANTE> liste;
    FileDiLavoro lavoro;
};

// Reads the instrument's nine lists. Refused until the firmware version question was answered, and for
// firmware that gave no version. Lets the program's own serial link go: the tool opens the port itself.
Result<Lettura, std::string> leggi_dallo_strumento(applicazione::App& app, stato::Stato& stato);

// The name without every character outside printable ASCII, then trimmed.
std::string nome_pulito(std::string_view nome);

// SHA-256, as 64 lowercase hex digits, of each list's clean name and line feed, then entries 1 onwards
// each in decimal with a comma, then a line feed.
std::string impronta_del_contenuto(std::span<const vorne::ListaVorne> liste);

// Writes the fingerprint file (64 digits, no line end) in place, never through a link; a failure is
// passed over: the file only tells whether the instrument changed since it was last read.
void scrivi_impronta(const snapshot::Libreria& libreria, const std::string& impronta);

// The content fingerprint of each list alone, in list order.
using Impronte = std::array<std::string, QUANTE>;
Impronte impronte_delle_liste(std::span<const vorne::ListaVorne, QUANTE> liste);

// The per-list fingerprint file: nine lines of 64 digits. None when it is missing or holds anything
// else, and then only the one fingerprint of all nine lists is known.
std::optional<Impronte> leggi_impronte(const snapshot::Libreria& libreria);
// Written like the one fingerprint; when that fails the file is removed rather than left saying
// something older than the other.
void scrivi_impronte(const snapshot::Libreria& libreria, const Impronte& impronte);

// The library list numbered `numero` made from an instrument list: each entry becomes the program the
// instrument plays at its slot, when that program has a name; otherwise the position stays empty. That is
// the program the slot held when last read (the cache map), not a change still waiting to be written;
// only a slot never read is taken from the wanted contents (the target map).
Lista in_libreria(const SlotMap& cache, const SlotMap& target, std::uint8_t numero,
                  const vorne::ListaVorne& lista);

// The command: the instrument's lists replace the library's lists and the instrument copy.
Result<ListeFuori, std::string> liste_dallo_strumento(stato::Stato& stato, applicazione::App& app);

} // namespace tessaril::liste
