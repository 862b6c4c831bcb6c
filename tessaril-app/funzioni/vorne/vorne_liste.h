#pragma once
// The instrument's Set List file as the maker's tool edits it on disk, without the instrument: one list
// described, renamed or refilled, each change checked by describing the list again. The program never
// reads the entries from the file itself; it touches only the name slots, the 16 bytes at 16·n for
// list n. None of these reaches the instrument.

#include "tessaril-app/processi/figlio.h"
#include "tessaril-core/result.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tessaril::vorne {

inline constexpr std::size_t VOCI_LISTA = 100;
// The longest name the instrument stores, in ASCII characters: the name slot's size.
inline constexpr std::size_t NOME_LISTA = 16;
inline constexpr std::uint16_t VOCE_MASSIMA = 499;

// One Set List as the tool describes it. A description takes any number to 65535; a replacement takes
// only program numbers up to 499.
struct ListaVorne {
    std::string nome;
    std::array<std::uint16_t, VOCI_LISTA> programmi{};

    bool operator==(const ListaVorne&) const = default;
};

// Reads what "describe_setlist" printed: the name from the last "Setlist name:" line (between its first
// and last single quote when it has two), then one number per line after the line "Content:". Lines
// ending in CR LF or a lone CR read as with LF. Exactly 100 numbers, or an error ending with the tail of
// the output.
Result<ListaVorne, std::string> leggi_descrizione(std::string_view uscita);

// List `n` of `file`, as the tool describes it.
Result<ListaVorne, std::string> lista_descrivi(const std::string& tool, const std::filesystem::path& file,
                                               std::uint8_t n,
                                               std::chrono::milliseconds limite = LIMITE_SU_FILE);

// Names list `n` of `file` `nome` (at most 16 ASCII characters, possibly none, never beginning with "-"
// which the tool would read as an option), clears the rest of its name slot, and checks the name the
// tool then describes. The file is rewritten in place.
Result<void, std::string> lista_rinomina(const std::string& tool, const std::filesystem::path& file,
                                         std::uint8_t n, const std::string& nome,
                                         std::chrono::milliseconds limite = LIMITE_SU_FILE);

// Puts the 100 program numbers `programmi` in list `n` of `file` through a numbers file beside it, and
// checks every entry the tool then describes. The numbers file is gone when the call returns.
Result<void, std::string> lista_sostituisci(const std::string& tool, const std::filesystem::path& file,
                                            std::uint8_t n, std::span<const std::uint16_t> programmi,
                                            std::chrono::milliseconds limite = LIMITE_SU_FILE);

// The numbers file for list `n` of `file` in this process: work.setlists gives work.lista3.<pid>.txt.
std::filesystem::path file_dei_numeri(const std::filesystem::path& file, std::uint8_t n);

} // namespace tessaril::vorne
