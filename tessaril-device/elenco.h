#pragma once
// The computer's serial ports with their USB properties, as discovery needs them. Ports come from sysfs,
// or, when TESSARIL_PORTE_FINTE names a file, from that JSON file alone (read afresh on every listing),
// which is how the simulated instrument shows up on a pseudo-terminal.

#include "tessaril-core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::elenco {

struct PortaUsb {
    std::string percorso;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::optional<std::string> serie;
    std::optional<std::string> prodotto;
    std::optional<std::string> produttore;
    bool operator==(const PortaUsb&) const = default;
};

// Every USB serial port, or the reason the ports cannot be listed.
Result<std::vector<PortaUsb>, std::string> elenca();

// The USB serial ports found under a sysfs tty class folder (normally /sys/class/tty), named as devices
// under `dev`. Ports that are not USB, or whose properties cannot be read, are left out.
Result<std::vector<PortaUsb>, std::string> elenca_sysfs(const std::filesystem::path& classe_tty,
                                                        const std::filesystem::path& dev);

// The ports named by a JSON ports file; a missing file is no ports.
Result<std::vector<PortaUsb>, std::string> elenca_file(const std::filesystem::path& file);

} // namespace tessaril::elenco
