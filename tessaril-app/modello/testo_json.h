#pragma once
// JSON text written straight from values, for answers too large to build as a tree first (hundreds of
// table rows). Every piece comes out byte for byte as the page's messages write the same value: compact,
// UTF-8 kept as it is, and bytes that are not UTF-8 replaced.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaril::testo_json {

// Appends `testo` as a JSON string.
void stringa(std::string& fuori, std::string_view testo);

void intero(std::string& fuori, std::uint64_t numero);

void booleano(std::string& fuori, bool valore);

} // namespace tessaril::testo_json
