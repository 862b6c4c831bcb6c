#pragma once
// UTF-8 decoding that never fails: each invalid sequence (its longest valid-looking prefix) becomes
// U+FFFD, so bytes from the instrument or the file system always give a text.

#include <string>
#include <string_view>
#include <vector>

namespace tessaril::utf8 {

inline constexpr char32_t REPLACEMENT = U'\uFFFD';

std::vector<char32_t> decode_lossy(std::string_view bytes);
std::string lossy(std::string_view bytes);
void append(std::string& out, char32_t code_point);

} // namespace tessaril::utf8
