#pragma once
// The unit's nine Set Lists, kept by the library so that each entry follows its sound while programs
// move between slots. An entry names a sound by the fingerprint of the program's sound bytes, with the
// program's name at the time as its label; it never names a slot.
//
//   tessaril-setlists 2
//   list 1 Live Set
//     0 <64 hex> Warm Pad
//     5 <64 hex> Bass 1

#include "tessaril-core/result.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/oggetti.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tessaril::snapshot {
class Libreria;
}

namespace tessaril::liste {

inline constexpr std::size_t POSIZIONI = 99;
inline constexpr std::uint8_t QUANTE = 9;

// The library's Set Lists, and the instrument's as last read from or written to it.
inline constexpr std::string_view FILE_LIBRERIA = "setlists.txt";
inline constexpr std::string_view FILE_STRUMENTO = "setlists-strumento.txt";
// The unit's folder of Set List files in the instrument's own format.
inline constexpr std::string_view CARTELLA_SETLISTS = "setlists";

// The instrument's Set List file that the maker's tool works on in this process, in that folder:
// "lavoro.{pid}.setlists".
std::string nome_di_lavoro();
// The process a work file is named after, or a file made beside it under the same "lavoro.{pid}." (the
// numbers file); none for any other name.
std::optional<pid_t> processo_di_lavoro(std::string_view nome);

struct Voce {
    // The label: the program's name when the entry was made.
    std::string nome;
    // The fingerprint of the program's sound bytes.
    oggetti::ObjectId suono;

    bool operator==(const Voce&) const = default;
};

// "L3:07": the list number and the position counted from 1, at least two digits.
std::string etichetta(std::uint8_t numero, std::size_t posizione);

struct Lista {
    std::string nome;
    std::array<std::optional<Voce>, POSIZIONI> voci;
    std::uint8_t numero = 1;

    std::string etichetta(std::size_t posizione) const { return liste::etichetta(numero, posizione); }

    bool operator==(const Lista&) const = default;
};

// An entry re-linked to a sound by its label.
struct Riparata {
    std::string nome;
    std::size_t posizione;
    std::uint8_t lista;

    bool operator==(const Riparata&) const = default;
};

// The nine lists of a unit, numbered 1 to 9, always all nine.
class Liste {
  public:
    // Nine empty lists.
    Liste();

    // Never fails: a text without a known header gives nine empty lists, lines that do not parse are
    // passed over.
    static Liste dal_testo(std::string_view testo);
    // The version-2 text.
    std::string testo() const;

    // The unit's "setlists.txt"; nine empty lists when it is missing, unreadable or not UTF-8.
    static Liste carica(const snapshot::Libreria& libreria);
    // The same for another file of the unit folder.
    static Liste carica_da(const snapshot::Libreria& libreria, std::string_view nome_file);

    // Replaces "setlists.txt" whole.
    Result<void, atomic::IoError> salva(const snapshot::Libreria& libreria) const;
    Result<void, atomic::IoError> salva_in(const snapshot::Libreria& libreria,
                                           std::string_view nome_file) const;

    // The list with that number, to change in place; none for a number outside 1 to 9.
    Lista* lista(std::uint8_t numero);
    const Lista* lista(std::uint8_t numero) const;

    const std::array<Lista, QUANTE>& tutte() const { return liste_; }

    bool operator==(const Liste&) const = default;

  private:
    std::array<Lista, QUANTE> liste_;
};

struct Conversione {
    std::size_t tradotte = 0;
    std::size_t lasciate = 0;
};

// Turns the unit's version-1 files (entries naming program contents) into version 2 (entries naming
// sounds). Entries whose program cannot be read are kept as they were.
Conversione migra_voci(const snapshot::Libreria& libreria);

// Does this fingerprint name a sound that no current program carries?
using Orfana = std::function<bool(const oggetti::ObjectId&)>;
// The one sound of the current programs that bear exactly this name, or none.
using PerNome = std::function<std::optional<oggetti::ObjectId>(std::string_view)>;

// Re-links entries whose sound no longer exists to the sound now bearing their label, in both files;
// answers the entries re-linked in "setlists.txt".
std::vector<Riparata> ripara_orfane(const snapshot::Libreria& libreria, const Orfana& orfana,
                                    const PerNome& per_nome);

} // namespace tessaril::liste
