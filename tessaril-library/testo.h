#pragma once
// The pieces every line-based file of the library is read with: lines split at line feeds (a carriage
// return before a line feed belongs to the line ending), "key value" splitting at the first blank, and
// the decimal numbers those files carry ("+12" is a number, " 12" and "1e3" are not).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tessaril::testo {

// Walks the lines of a text without copying it.
class Righe {
  public:
    // With `solo_intere`, a last line that no line feed ends is left out: in a file that is only ever
    // appended to, such a line is a record whose writing was cut short.
    explicit Righe(std::string_view text, bool solo_intere = false)
        : rest_(text), solo_intere_(solo_intere) {}

    // The next line, without its ending; none after the last.
    std::optional<std::string_view> prossima();

  private:
    std::string_view rest_;
    bool solo_intere_;
};

// The lines after the first of a settings or registry file: "a header line, then key value lines". None
// when the text is not UTF-8 or its first line, trimmed, is not `intestazione`.
std::optional<Righe> dopo_intestazione(std::string_view text, std::string_view intestazione);

// A value written on one line of such a file: every line feed becomes a blank.
std::string una_riga(std::string_view text);

// Splits at the first blank: the part before it, and the part after it (none when there is no blank).
std::pair<std::string_view, std::optional<std::string_view>> dividi(std::string_view line);

// An unsigned decimal number: an optional "+", then one digit or more, at most `max`.
std::optional<std::uint64_t> senza_segno(std::string_view text, std::uint64_t max = UINT64_MAX);

// A signed decimal 64-bit number: an optional "+" or "-", then one digit or more.
std::optional<std::int64_t> con_segno(std::string_view text);

// The text without the Unicode white space at its two ends.
std::string_view taglia(std::string_view text);
// The text without the Unicode white space at its end.
std::string_view taglia_fine(std::string_view text);

// The last of the words that white space separates; empty when there is none.
std::string_view ultima_parola(std::string_view text);

// The text in lower case by the Unicode tables of the C.UTF-8 locale (ASCII only where the system lacks
// it), so an order built on it does not depend on the user's locale. Bytes that are not UTF-8 count as
// U+FFFD.
std::u32string minuscole(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool utf8_valido(std::string_view bytes);

// True when no byte is an ASCII control character (below 0x20, or 0x7F).
bool senza_controlli(std::string_view text);

// True when the text shows on screen as it is written: no control character (U+0000 to U+001F, DEL, and
// U+0080 to U+009F) and no character that turns text around (the direction marks U+061C, U+200E and
// U+200F, the embeddings and overrides U+202A to U+202E, the isolates U+2066 to U+2069). Every name from
// the page or from a catalogue that becomes a path is checked with it. Bytes that are not UTF-8 are not
// judged here.
bool si_legge_com_e(std::string_view text);

// Why `nome`, given to a file or folder, would not show as written in a listing of its folder, in fixed
// words; none when it shows. Besides what `si_legge_com_e` refuses: a name that is empty once trimmed, one
// that begins with a dot (the system hides it) and one with white space at either end.
std::optional<std::string_view> nome_nascosto(std::string_view nome);

} // namespace tessaril::testo
