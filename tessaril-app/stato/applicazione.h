#pragma once
// The application handle: what a command reaches of the shell that runs it. The desktop window and the
// test bridge each give one; commands never know which.

#include "tessaril-app/stato/eventi.h"
#include "tessaril-core/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tessaril::applicazione {

class App : public eventi::Eventi {
  public:
    // The folder the program's resources lie in (the maker's tool among them).
    virtual std::filesystem::path cartella_risorse() const = 0;

    // Shows an existing file or folder (an absolute path) in the system's file manager; the error is the
    // system's own text.
    virtual Result<void, std::string> mostra(const std::filesystem::path& percorso) = 0;

    // Opens an https address in the user's browser; the error is the system's own text.
    virtual Result<void, std::string> apri_indirizzo(const std::string& indirizzo) = 0;

    // The public key the program's update packages must be signed with (the base64 text of a minisign
    // key file); empty when this program has none.
    virtual std::string chiave_aggiornamenti() const = 0;

    // The installed folder the program runs from, which an update replaces; none when it runs from a
    // build folder.
    virtual std::optional<std::filesystem::path> installazione() const = 0;

    // Starts `eseguibile`, the newly installed program, with this run's arguments, and ends this run.
    // Returns only when the new program could not be started.
    virtual Result<void, std::string> riavvia(const std::filesystem::path& eseguibile) = 0;

    // Ends the program as its Quit does. `subito`: without waiting for the work under way, as when the
    // system ends it; a write cut short leaves its journal, from which the next write finds the slots in
    // doubt.
    virtual void esci(bool subito) = 0;
};

} // namespace tessaril::applicazione
