#pragma once
// The ports file (the file TESSARIL_PORTE_FINTE names): how the simulated instrument shows up among the
// computer's serial ports. The file is a JSON array of
//   {"porta": "/dev/pts/5", "vid": 51966, "pid": 16393, "serie": "…", "prodotto": "…", "produttore": "…"}
// Several simulators may share one file, one instrument each: each replaces only its own entry, under a
// lock on "<file>.lock", and the file is always replaced whole (temporary file, then rename).
// A pseudo-terminal gets a new path at every replug; a USB port keeps its own. With a stable path the
// entry lists a symbolic link instead, re-pointed at each new pseudo-terminal and gone while unplugged.
// An entry may also name the simulator's control socket ("controllo"), so that the simulated maker's tool
// reaches the same instrument it finds in the list; the program's port listing ignores it.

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
    // `stabile`: the symbolic link to list in place of the pseudo-terminal; empty: none.
    // `controllo`: the control socket to name in the entry; empty: none.
    explicit Porte(std::filesystem::path file, std::filesystem::path stabile = {},
                   std::filesystem::path controllo = {})
        : file_(std::move(file)), stabile_(std::move(stabile)), controllo_(std::move(controllo)) {}

    // Puts this instrument's entry in the file, or takes it out (nothing: unplugged). Answers the path
    // listed, empty when unplugged.
    Result<std::string, std::string> pubblica(const std::optional<VocePorta>& voce);

  private:
    std::filesystem::path file_;
    std::filesystem::path stabile_;
    std::filesystem::path controllo_;
    // The path of the entry published last, so the next publication replaces it.
    std::string pubblicata_;
};

} // namespace tessaril::sim
