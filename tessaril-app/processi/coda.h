#pragma once
// The tail of what the maker's tool printed, which every message about a failed run ends with.

#include <string>
#include <string_view>

namespace tessaril::vorne {

// The last 8 non-empty lines of `uscita`, each trimmed, joined by line feeds; a carriage return ends a
// line as a line feed does. "(nothing at all)" when no line holds anything.
std::string coda(std::string_view uscita);

} // namespace tessaril::vorne
