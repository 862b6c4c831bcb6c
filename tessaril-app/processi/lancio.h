#pragma once
// How every child of this program starts, on a terminal, on pipes or on its own: from its argument
// vector and environment (vettore), with no descriptor of this program but the standard streams it is
// given (even one a library opened without close-on-exec, such as a download's socket), and with signals
// as a new program has them. No code of this program runs between the fork and the exec.

#include "tessaril-app/processi/vettore.h"
#include "tessaril-core/result.h"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tessaril::lancio {

// The child's standard output and error go to these descriptors; its standard input is the program's.
struct Tubi {
    int uscita = -1;
    int errori = -1;
};

// The child leads a session of its own whose controlling terminal is the device at `slave`, its
// standard input, output and error; it starts in `cartella` when that is a folder, else in the
// program's working folder.
struct Terminale {
    std::string slave;
    std::filesystem::path cartella;
};

// The child leads a session of its own and keeps the program's standard streams and working folder: it
// outlives the program, which may end at once without waiting for it.
struct Staccato {};

// The child's pid, or the errno value of the failed start (the exec's own included: then no child is
// left behind).
Result<pid_t, int> avvia(vettore::Vettore& v, const Tubi& tubi);
Result<pid_t, int> avvia(vettore::Vettore& v, const Terminale& terminale);
Result<pid_t, int> avvia(vettore::Vettore& v, const Staccato& staccato);

} // namespace tessaril::lancio
