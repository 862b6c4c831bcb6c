// Any bytes read as a Set Lists file: the reader never crashes, always gives the nine lists, and what
// it gives is written and read back unchanged.
#include "fuzz/require.h"
#include "tessaril-library/liste.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace tessaril::liste;

namespace {

// A carriage return at the end of a line belongs to the line ending, so a name or label ending in one
// cannot come back the same.
bool ends_in_cr(const std::string& s) {
    return !s.empty() && s.back() == '\r';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Liste liste = Liste::dal_testo(text);

    bool stable = true;
    for (std::uint8_t n = 1; n <= QUANTE; ++n) {
        const Lista* lista = liste.lista(n);
        require(lista && lista->numero == n);
        stable = stable && !ends_in_cr(lista->nome);
        for (std::size_t i = 0; i < POSIZIONI; ++i)
            if (lista->voci[i]) stable = stable && !ends_in_cr(lista->voci[i]->nome);
    }
    require(!liste.lista(0) && !liste.lista(QUANTE + 1));
    if (!text.starts_with("tessaril-setlists ")) require(liste == Liste());

    const std::string written = liste.testo();
    require(written.starts_with("tessaril-setlists 2\n"));
    if (stable) require(Liste::dal_testo(written) == liste);
    return 0;
}
