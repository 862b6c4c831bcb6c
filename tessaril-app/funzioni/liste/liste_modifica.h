#pragma once
// The edits of the library's nine Set Lists: rename a list, put slots' sounds into it, swap, empty,
// add at the first free position, and fill a list from a tag. Each reads setlists.txt whole, changes one
// list, writes the file whole through the atomic writer and answers the view `liste_leggi` gives. A
// failure leaves the file as it was. Nothing here reaches the instrument.

#include "tessaril-app/funzioni/liste/liste.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaril::liste {

using Vista = Result<ListeFuori, std::string>;

// The name trimmed of white space at both ends; any length, empty allowed (the write plan stops names
// the instrument cannot take).
Vista lista_nome(stato::Stato& stato, std::uint8_t numero, const std::string& nome);
// The sounds of `slot`, in that order, at `indice`, `indice` + 1, … over what is there.
Vista lista_metti(stato::Stato& stato, std::uint8_t numero, std::size_t indice,
                  const std::vector<std::uint16_t>& slot);
// Swaps two positions, empty ones included.
Vista lista_muovi(stato::Stato& stato, std::uint8_t numero, std::size_t da, std::size_t a);
// Empties one position; the others keep their places.
Vista lista_togli(stato::Stato& stato, std::uint8_t numero, std::size_t indice);
// The slot's sound at the list's first free position, as the view's "prima_libera" names it.
Vista lista_aggiungi(stato::Stato& stato, std::uint8_t numero, std::uint16_t slot);
// The list becomes the named programs that carry tag `bit`, in slot order, at most 99; its name stays.
Vista lista_da_tag(stato::Stato& stato, std::uint8_t numero, std::uint8_t bit);

} // namespace tessaril::liste
