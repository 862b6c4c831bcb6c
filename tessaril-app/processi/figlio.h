#pragma once
// The maker's tool run as a plain child with its output on pipes, for work on a file that needs no
// instrument. The child gets the argument vector and environment of `vettore` (never a shell, no archive
// key), no descriptor of this program but its standard input and the two pipes, and default signal
// handling. A child that outlives its limit is killed; every child is reaped before the call returns.

#include "tessaril-core/result.h"

#include <chrono>
#include <string>
#include <vector>

namespace tessaril::vorne {

inline constexpr std::chrono::milliseconds LIMITE_SU_FILE{20'000};

// Runs `tool` once with `argomenti`, in the program's working folder, on its standard input. Answers
// what the tool printed on standard output followed directly by what it printed on standard error, each
// decoded as UTF-8 with invalid sequences replaced; the exit status is not looked at. The pipes are
// drained while it runs, so a talkative tool cannot stall on a full pipe.
Result<std::string, std::string> esegui_su_file(const std::string& tool,
                                                const std::vector<std::string>& argomenti,
                                                std::chrono::milliseconds limite = LIMITE_SU_FILE);

// Refuses, as a run would before starting anything, a tool or arguments that cannot be handed over (a
// NUL in one of them).
Result<void, std::string> controlla_argomenti(const std::string& tool,
                                              const std::vector<std::string>& argomenti);

} // namespace tessaril::vorne
