#pragma once
// The application handle: what a command reaches of the shell that runs it. The desktop window and the
// test bridge each give one; commands never know which.

#include "tessaril-app/comandi.h"

#include <filesystem>

namespace tessaril::applicazione {

// The folder the running program lies in.
std::filesystem::path cartella_del_programma();

class App : public comandi::Eventi {
  public:
    // The folder the program's resources lie in (the maker's tool among them).
    virtual std::filesystem::path cartella_risorse() const = 0;
};

} // namespace tessaril::applicazione
