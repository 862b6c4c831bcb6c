#pragma once
// The program's own update service: it reads the release manifest at the configured https address,
// offers a version only when it is newer than the running one, and downloads the offered package,
// handing its bytes back only when its minisign signature matches the configured public key. Unpacking
// and replacing the installed folder live in `installazione`.

#include "tessaril-app/aggiornatore/manifesto.h"
#include "tessaril-core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::aggiornatore {

// Why a build made without a public key never looks for updates, in words the page shows as they are.
inline constexpr std::string_view SENZA_CHIAVE =
    "This copy of Tessaril Librarian was built without an update key, so it cannot look for updates.";

// What the shell gives the service.
struct Impostazioni {
    std::string indirizzo; // the manifest's address; https only
    std::string chiave;    // the base64 text (152 characters) of a two-line minisign public-key file
    std::string versione;  // the running program's version, a semantic version
    std::optional<std::filesystem::path> file_ca; // replaces the system's trust store when given
};

class Aggiornatore {
  public:
    // The updater for these settings, or the reason it cannot be had (an address that is not https, a
    // key that is no minisign public key, a running version that is no semantic version).
    static Result<Aggiornatore, std::string> ottieni(const Impostazioni& impostazioni);

    // The offered version when the manifest offers one newer than the running version for this
    // platform; none when the running version is current. Every failure is one sentence.
    Result<std::optional<Offerta>, std::string> controlla() const;

    // The offered package's bytes, only when its signature matches the configured key.
    Result<std::string, std::string> scarica(const Offerta& offerta) const;

  private:
    Aggiornatore(Impostazioni impostazioni, ChiavePubblica chiave);
    Impostazioni impostazioni_;
    ChiavePubblica chiave_;
};

} // namespace tessaril::aggiornatore
