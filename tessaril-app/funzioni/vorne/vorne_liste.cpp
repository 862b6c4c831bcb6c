/*
 * Drives the maker's tool on a Set List file on disk and believes a change only once the tool has
 * described the list back. Both changes refuse bad input before the tool runs, let it edit the
 * file, then call `lista_descrivi`, whose output `leggi_descrizione` turns into a `ListaVorne` to
 * compare with what was asked. A rename also clears the rest of the name slot between the edit and
 * the check. The file on disk is the only state the steps share, so their order matters, and an
 * error after the edit can leave the file changed.
 */
#include "tessaril-app/funzioni/vorne/vorne_liste.h"

#include "tessaril-app/funzioni/vorne/vorne.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace tessaril::vorne {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view RIGA_NOME = "Setlist name:";
constexpr std::string_view RIGA_CONTENUTO = "Content:";

// The name on a name line: between the first and the last single quote when there are two.
std::string nome_da(std::string_view resto) {
    // Quotes inside the name survive because the outermost pair is used: 'Rock 'n' Roll' gives
    // Rock 'n' Roll. With a single quote both searches find the same place, and the whole trimmed
    // text is the name.
    resto = testo::taglia(resto);
    const auto prima = resto.find('\'');
    const auto ultima = resto.rfind('\'');
    if (prima != std::string_view::npos && ultima > prima)
        return std::string(resto.substr(prima + 1, ultima - prima - 1));
    return std::string(resto);
}

// Writes `bytes` to `percorso` opened with `flags`, whole, not through the atomic writer.
Result<void, atomic::IoError> scrivi_sul_posto(const fs::path& percorso, int flags,
                                               std::span<const std::uint8_t> bytes) {
    auto fd = atomic::file_ops().open(percorso, O_WRONLY | flags, 0666);
    if (!fd) return fail(fd.error());
    auto scritto = atomic::write_all(*fd, bytes);
    // Closed even when the write failed, so the descriptor does not leak. The write's error is
    // reported first; a failed close counts as a failure too, since data may not have reached the
    // disk.
    auto chiuso = atomic::file_ops().close(*fd);
    if (!scritto) return scritto;
    return chiuso;
}

std::string argomento(std::uint8_t n) {
    return std::to_string(n);
}

} // namespace

Result<ListaVorne, std::string> leggi_descrizione(std::string_view uscita) {
    std::string copia(uscita);
    // CR LF becomes two line ends, and the empty line this adds is skipped below.
    std::replace(copia.begin(), copia.end(), '\r', '\n');
    std::optional<std::string> nome;
    std::vector<std::uint16_t> numeri;
    bool contenuto = false;
    testo::Righe righe(copia);
    while (const auto grezza = righe.prossima()) {
        const std::string_view riga = testo::taglia(*grezza);
        if (riga.starts_with(RIGA_NOME)) {
            nome = nome_da(riga.substr(RIGA_NOME.size()));
        } else if (riga == RIGA_CONTENUTO) {
            contenuto = true;
        } else if (contenuto && !riga.empty()) {
            // A line that gives no number is skipped without an error of its own. One garbled
            // entry in 100 therefore leaves 99, which the count below refuses, so later entries
            // never shift into its place unnoticed.
            if (const auto numero = testo::senza_segno(riga, UINT16_MAX))
                numeri.push_back(static_cast<std::uint16_t>(*numero));
        }
    }
    if (!nome) return fail("the Kelv tool did not describe the Set List. It printed:\n" + coda(uscita));
    // The copy below fills a fixed array of this size, so the count must be exact before it.
    if (numeri.size() != VOCI_LISTA)
        return fail("the Kelv tool listed " + std::to_string(numeri.size()) +
                    " entries for this Set List instead of " + std::to_string(VOCI_LISTA) +
                    ": there is no guessing which ones are missing.\n" + coda(uscita));
    ListaVorne lista{*nome, {}};
    std::copy(numeri.begin(), numeri.end(), lista.programmi.begin());
    return lista;
}

Result<ListaVorne, std::string> lista_descrivi(const std::string& tool, const fs::path& file, std::uint8_t n,
                                               std::chrono::milliseconds limite) {
    auto uscita = esegui_su_file(tool, {"describe_setlist", come_testo(file), argomento(n)}, limite);
    if (!uscita) return fail(std::move(uscita).error());
    return leggi_descrizione(*uscita);
}

Result<void, std::string> lista_rinomina(const std::string& tool, const fs::path& file, std::uint8_t n,
                                         const std::string& nome, std::chrono::milliseconds limite) {
    // Counted in characters for the message. Once the ASCII check below has passed too, bytes and
    // characters are the same number, so `nome.size()` is at most 16 and can serve as an offset in
    // the slot.
    const std::size_t caratteri = utf8::decode_lossy(nome).size();
    if (caratteri > NOME_LISTA)
        return fail("“" + nome + "” is " + std::to_string(caratteri) + " characters: a Set List name holds " +
                    std::to_string(NOME_LISTA) + ".");
    if (std::any_of(nome.begin(), nome.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return fail("“" + nome + "” has characters the instrument cannot store.");
    if (nome.starts_with('-'))
        return fail("“" + nome +
                    "” begins with “-”, which the Kelv tool would take for an option: a Set List name cannot "
                    "begin with it.");

    if (auto corsa = esegui_su_file(tool, {"rename_setlist", come_testo(file), argomento(n), nome}, limite);
        !corsa)
        return fail(std::move(corsa).error());

    auto bytes = atomic::leggi(file);
    if (!bytes) return fail("The file could not be reopened: " + bytes.error().text);
    // List 3 has its slot at bytes 48 to 63, so the file must hold at least 64. A 5-letter name
    // there has bytes 53 to 63 cleared; a 16-letter one leaves nothing to clear.
    const std::size_t posto = NOME_LISTA * n;
    if (bytes->size() < posto + NOME_LISTA)
        return fail(std::string("the Set List file is too short to hold the names"));
    // The tool may leave the tail of a longer old name behind its new one.
    std::fill(bytes->begin() + static_cast<std::ptrdiff_t>(posto + nome.size()),
              bytes->begin() + static_cast<std::ptrdiff_t>(posto + NOME_LISTA), 0);
    // Without O_CREAT, a file that has gone missing is an error and is not made anew.
    if (auto scritto = scrivi_sul_posto(file, O_TRUNC, *bytes); !scritto)
        return fail("The file could not be rewritten: " + scritto.error().text);

    auto riletta = lista_descrivi(tool, file, n, limite);
    if (!riletta) return fail(std::move(riletta).error());
    // Blanks at the end do not count as a difference.
    if (testo::taglia_fine(riletta->nome) != testo::taglia_fine(nome))
        return fail("the name did not take: “" + nome + "” was asked for, and reading it back gives “" +
                    riletta->nome + "”. Nothing was sent to the instrument.");
    return {};
}

Result<void, std::string> lista_sostituisci(const std::string& tool, const fs::path& file, std::uint8_t n,
                                            std::span<const std::uint16_t> programmi,
                                            std::chrono::milliseconds limite) {
    // Checked first because the comparison at the end indexes `programmi` up to this count.
    if (programmi.size() != VOCI_LISTA)
        return fail("a Set List is written " + std::to_string(VOCI_LISTA) +
                    " entries at a time, and there are " + std::to_string(programmi.size()) + ".");
    // 499 passes and 500 is refused; the message names the first number that is too high.
    const auto oltre =
        std::find_if(programmi.begin(), programmi.end(), [](std::uint16_t p) { return p > VOCE_MASSIMA; });
    if (oltre != programmi.end()) {
        char testo[128];
        std::snprintf(testo, sizeof testo,
                      "%03u cannot go in a Set List: the highest a Set List entry reaches is %03u.",
                      static_cast<unsigned>(*oltre), static_cast<unsigned>(VOCE_MASSIMA));
        return fail(std::string(testo));
    }
    // The numbers file's path is made from the file's: a NUL there would send it somewhere else.
    const std::string file_testo = come_testo(file);
    if (auto pronti = controlla_argomenti(tool, {"replace_setlist", file_testo, argomento(n)}); !pronti)
        return fail(std::move(pronti).error());

    // One decimal number per line, without padding: 7 and 120 become "7", line end, "120", line
    // end.
    std::string righe;
    for (const std::uint16_t p : programmi)
        righe += std::to_string(p) + "\n";
    const fs::path numeri = file_dei_numeri(file_testo, n);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(righe.data()), righe.size());
    // O_NOFOLLOW makes the open fail if the name is a symbolic link, so its target is not
    // overwritten. An ordinary file left there is emptied and reused. After a failure the partial
    // file is removed, and the write's error is the one reported.
    if (auto scritto = scrivi_sul_posto(numeri, O_CREAT | O_TRUNC | O_NOFOLLOW, bytes); !scritto) {
        (void)atomic::file_ops().unlink(numeri);
        return fail("The list of numbers for the Kelv tool could not be written: " + scritto.error().text);
    }
    // The outcome is looked at only after the numbers file is removed, so a failed run does not
    // leave it behind.
    auto corsa = esegui_su_file(
        tool, {"replace_setlist", file_testo, argomento(n), utf8::lossy(numeri.string())}, limite);
    (void)atomic::file_ops().unlink(numeri);
    if (!corsa) return fail(std::move(corsa).error());

    auto riletta = lista_descrivi(tool, file, n, limite);
    if (!riletta) return fail(std::move(riletta).error());
    std::size_t diverse = 0;
    for (std::size_t i = 0; i < VOCI_LISTA; ++i)
        diverse += riletta->programmi[i] != programmi[i];
    if (diverse > 0)
        return fail("Set List " + argomento(n) + " did not take: " + std::to_string(diverse) + " of the " +
                    std::to_string(VOCI_LISTA) +
                    " entries read back different from what I asked. Nothing was sent to the instrument.");
    return {};
}

fs::path file_dei_numeri(const fs::path& file, std::uint8_t n) {
    fs::path numeri = file;
    // The process number keeps two running programs from sharing a numbers file, and the list
    // number keeps two lists apart.
    return numeri.replace_extension("lista" + argomento(n) + "." + std::to_string(::getpid()) + ".txt");
}

} // namespace tessaril::vorne
