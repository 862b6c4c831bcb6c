#pragma once
// The maker's tool run as a plain child with its output on pipes, for work on a file that needs no
// instrument. The child gets an argument vector (never a shell), no descriptor of this program but its
// standard input and the two pipes, default signal handling, and the program's environment without the
// archive key. A child that outlives its limit is killed; every child is reaped before the call returns.

#include "tessaril-core/result.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::vorne {

inline constexpr std::chrono::milliseconds LIMITE_SU_FILE{20'000};

// A NUL would cut an argument or a path short on its way to the system, so a text holding one is
// never handed over.
inline constexpr std::string_view NUL_RIFIUTATO =
    "The Kelv tool did not start: a path or an argument holds a NUL character";

// Runs `tool` once with `argomenti`, in the program's working folder, on its standard input. Answers
// what the tool printed on standard output followed directly by what it printed on standard error, each
// decoded as UTF-8 with invalid sequences replaced; the exit status is not looked at. The pipes are
// drained while it runs, so a talkative tool cannot stall on a full pipe.
Result<std::string, std::string> esegui_su_file(const std::string& tool,
                                                const std::vector<std::string>& argomenti,
                                                std::chrono::milliseconds limite = LIMITE_SU_FILE);

// True when `testo` holds a NUL.
bool ha_nul(std::string_view testo);

// The program's environment as its children get it: every variable but the archive key, which is
// never handed to the maker's tool.
std::vector<std::string> ambiente_del_figlio();

} // namespace tessaril::vorne
