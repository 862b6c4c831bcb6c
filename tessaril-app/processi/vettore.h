#pragma once
// What a child is started with, made ready before the fork: the program's absolute path, the argument
// vector (never a shell's command line) and the environment, each as the C strings exec takes.

#include "tessaril-core/result.h"

#include <string>
#include <vector>

namespace tessaril::vettore {

// The variable that holds the archive's key: a secret the maker's tool never sees.
inline constexpr const char* CHIAVE_ARCHIVIO = "TESSARIL_ARCHIVE_KEY";

// The program's environment as it is, or without the archive key, which only the program itself may see.
enum class Ambiente { senza_chiave, intero };

class Vettore {
  public:
    // `programma` then `argomenti`, each its own argument, and the program's environment (by default
    // without the archive key). A relative program path is made absolute here, before the child changes
    // folder. A text holding a NUL is refused: exec would cut it there and run something other than what
    // was checked.
    static Result<Vettore, std::string> di(const std::string& programma,
                                           const std::vector<std::string>& argomenti,
                                           Ambiente ambiente = Ambiente::senza_chiave);

    const char* programma() const { return testi_.front().c_str(); }
    char* const* argv() { return argv_.data(); }
    char* const* envp() { return envp_.data(); }

    Vettore(Vettore&&) = default;
    Vettore& operator=(Vettore&&) = default;

  private:
    Vettore() = default;
    // The argument texts, then the environment's; the pointers below point into them.
    std::vector<std::string> testi_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// True when the text holds a NUL.
bool ha_nul(const std::string& testo);

} // namespace tessaril::vettore
