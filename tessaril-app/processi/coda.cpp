/*
 * Walks the output once from front to back, keeping views of the latest non-empty lines in a
 * queue, and copies text only when joining them.
 */
#include "tessaril-app/processi/coda.h"

#include "tessaril-library/testo.h"

#include <deque>

namespace tessaril::vorne {

namespace {

constexpr std::size_t RIGHE = 8;

} // namespace

std::string coda(std::string_view uscita) {
    std::deque<std::string_view> ultime;
    std::size_t inizio = 0;
    // With "a\n" a last pass at position 2 finds an empty rest, which is skipped, and `fine + 1`
    // ends the loop.
    while (inizio <= uscita.size()) {
        const std::size_t fine = std::min(uscita.find_first_of("\r\n", inizio), uscita.size());
        const std::string_view riga = testo::taglia(uscita.substr(inizio, fine - inizio));
        if (!riga.empty()) {
            ultime.push_back(riga);
            if (ultime.size() > RIGHE) ultime.pop_front();
        }
        inizio = fine + 1;
    }
    if (ultime.empty()) return "(nothing at all)";
    std::string testo;
    for (const auto riga : ultime) {
        if (!testo.empty()) testo += '\n';
        testo += riga;
    }
    return testo;
}

} // namespace tessaril::vorne
