#pragma once
// The tag set carried in every program: bit n set means tag n. Bits 0-29 have known ids; the others are
// carried along untouched and never listed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::tags {

using Tags = std::uint64_t;

// Ids by bit. "type." names a kind of sound, "attr." a character of it; the last two types come after the
// attributes because their bits were assigned later.
inline constexpr std::array<std::string_view, 30> KNOWN_IDS = {
    "type.pad",    "type.synth",  "type.ep",          "type.lead",       "type.brass",    "type.string",
    "type.pluck",  "type.guitar", "type.woodw",       "type.world",      "type.organ",    "type.fx",
    "type.bass",   "type.bells",  "type.vox",         "type.accordion",  "attr.arp",      "attr.cine",
    "attr.dst",    "attr.drone",  "attr.generative",  "attr.soundscape", "attr.soft",     "attr.aggressive",
    "attr.bright", "attr.dark",   "attr.atmospheric", "attr.complex",    "type.sequence", "type.modular",
};

// Sets or clears one bit. Callers refuse bit numbers of 64 and above before calling.
void set(Tags& tags, std::uint8_t bit, bool on);

// The ids of the known bits that are set, in bit order.
std::vector<std::string> known_ids(Tags tags);

} // namespace tessaril::tags
