// Any bytes read as the programs-folder settings file: the reader answers a folder or none, never
// crashes; the folder it answers is a path the system can take as it reads (no NUL, no line break, nothing
// to trim), and the file the program writes for that folder reads back the same.
#include "fuzz/require.h"
#include "tessaril-app/funzioni/cartella/cartella.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace tessaril::cartella;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view testo(reinterpret_cast<const char*>(data), size);
    const auto percorso = scelta_nel_testo(testo);
    if (!percorso) return 0;
    const std::string& nome = percorso->native();
    require(!nome.empty() && nome.front() != ' ' && nome.back() != ' ');
    require(std::none_of(nome.begin(), nome.end(), [](char c) { return c == '\0' || c == '\n'; }));

    const std::string scritto = std::string(INTESTAZIONE) + "\ncartella " + nome + "\n";
    require(scelta_nel_testo(scritto) == percorso);
    return 0;
}
