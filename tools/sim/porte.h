#pragma once
// The ports file (the file TESSARIL_PORTE_FINTE names): how the simulated instrument shows up among the
// computer's serial ports. The file is a JSON array of
//   {"porta": "/dev/pts/5", "vid": 51966, "pid": 16393, "serie": "…", "prodotto": "…", "produttore": "…"}
// Several simulators may share one file, one instrument each: each replaces only its own entry, under a
// lock on "<file>.lock", and the file is always replaced whole (temporary file, then rename).

#include "tessaril-core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaril::sim {

struct VocePorta {
    std::string porta;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::string serie;
    std::string prodotto;
    std::string produttore;
};

class Porte {
  public:
    explicit Porte(std::filesystem::path file) : file_(std::move(file)) {}

    // Puts this instrument's entry in the file, or takes it out (nothing: unplugged).
    Result<void, std::string> pubblica(const std::optional<VocePorta>& voce);

  private:
    std::filesystem::path file_;
    // The path of the entry published last, so the next publication replaces it.
    std::string pubblicata_;
};

} // namespace tessaril::sim
