#include "tessaril-app/modello/testo_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace tessaril::testo_json {

void stringa(std::string& fuori, std::string_view testo) {
    // Bytes a JSON string carries as they are, with nothing to escape and nothing to check.
    const auto semplice = [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; };
    if (std::all_of(testo.begin(), testo.end(), semplice)) {
        fuori += '"';
        fuori += testo;
        fuori += '"';
        return;
    }
    // Escapes and the repair of bytes that are not UTF-8 are left to the library that writes every other
    // message, so the two can never differ.
    fuori +=
        nlohmann::ordered_json(testo).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void intero(std::string& fuori, std::uint64_t numero) {
    char cifre[20];
    const auto fine = std::to_chars(cifre, cifre + sizeof cifre, numero).ptr;
    fuori.append(cifre, fine);
}

void booleano(std::string& fuori, bool valore) {
    fuori += valore ? "true" : "false";
}

} // namespace tessaril::testo_json
