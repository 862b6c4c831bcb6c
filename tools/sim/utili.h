#pragma once
// Small helpers shared by the simulated instrument and the simulated maker's tool.

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace tessaril::sim {

// The whole text as a number, or none (no sign, no blanks, nothing after it).
template <class T> std::optional<T> numero(std::string_view testo) {
    T valore{};
    const auto [fine, errore] = std::from_chars(testo.data(), testo.data() + testo.size(), valore);
    if (errore != std::errc{} || fine != testo.data() + testo.size()) return std::nullopt;
    return valore;
}

// Writes all of `testo`, past short writes and interruptions; false when the descriptor refuses it.
inline bool scrivi_tutto(int fd, std::string_view testo) {
    std::size_t fatti = 0;
    while (fatti < testo.size()) {
        const ssize_t n = ::write(fd, testo.data() + fatti, testo.size() - fatti);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        fatti += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace tessaril::sim
