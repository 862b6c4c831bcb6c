#pragma once
// The application handle: what a command reaches of the shell that runs it. The desktop window and the
// test bridge each give one; commands never know which.

#include "tessaril-app/stato/eventi.h"

#include <filesystem>

namespace tessaril::applicazione {

class App : public eventi::Eventi {
  public:
    // The folder the program's resources lie in (the maker's tool among them).
    virtual std::filesystem::path cartella_risorse() const = 0;
};

} // namespace tessaril::applicazione
