#pragma once
// The maker's tool on a pseudo-terminal of its own: the tool expects a terminal (it prints a menu and
// reads the answer from it), so it gets one of 40 rows and 200 columns. A reader thread collects what it
// prints; the session asks whether it ended, writes to it, and at its end kills its process group and
// reaps it, so no child outlives its session as a zombie.

#include "tessaril-core/result.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::terminale {

inline constexpr unsigned short RIGHE = 40;
inline constexpr unsigned short COLONNE = 200;

class Sessione {
  public:
    // Starts `programma` with `argomenti` on a new terminal, in `cartella`, with the program's own
    // environment less its secrets and none of its descriptors. Answers once the child runs, without
    // waiting for its output.
    static Result<Sessione, std::string> avvia(const std::string& programma,
                                               const std::vector<std::string>& argomenti,
                                               const std::filesystem::path& cartella);

    Sessione(Sessione&&) noexcept;
    Sessione& operator=(Sessione&&) = delete;
    Sessione(const Sessione&) = delete;
    Sessione& operator=(const Sessione&) = delete;
    // A session dropped without `chiudi` (an early failure) is still killed and reaped, here.
    ~Sessione();

    // Everything the child printed so far, decoded chunk by chunk (bytes that are not UTF-8 become
    // U+FFFD), escape sequences included.
    std::string uscita() const;

    // The same once the reader has read the last of it, when every copy of the child's side of the
    // terminal is closed: after the child ended, what it printed last may still be on its way. Waits at
    // most `al_piu`, for a helper the child left behind may keep the terminal open.
    std::string uscita_intera(std::chrono::milliseconds al_piu) const;

    // Writes to the child's terminal, all at once.
    Result<void, std::string> scrivi(std::string_view testo);

    // The child's exit code once it has ended (128 + the signal for one a signal ended); none while it
    // runs. Once known it is kept: the child is reaped then, and its pid may belong to another process.
    std::optional<std::uint32_t> fine();

    pid_t pid() const;

    // Kills the child (and what it started) if it still runs, and waits until it is reaped: what it held
    // open, the instrument's port, is free then. The terminal stays open until `chiudi`.
    void ferma();

    // Kills and reaps the child and closes the terminal on a thread of its own: the caller never waits.
    void chiudi() &&;

  private:
    struct Stato;
    explicit Sessione(std::unique_ptr<Stato> stato);
    std::unique_ptr<Stato> stato_;
};

} // namespace tessaril::terminale
