#pragma once
// Bytes as hexadecimal text and back: how the control channel carries records and payloads.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::sim {

// Two upper-case digits per byte.
std::string esadecimale(std::span<const std::uint8_t> bytes);
// Nothing unless the text is whole pairs of hexadecimal digits (either case).
std::optional<std::vector<std::uint8_t>> da_esadecimale(std::string_view testo);

} // namespace tessaril::sim
