#include "tessaril-app/funzioni/cartella/esporta.h"

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/modello/modello.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/orologio.h"
#include "tessaril-library/testo.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>

namespace tessaril::esporta {

namespace fs = std::filesystem;

namespace {

const std::string NELLA_LIBRERIA = "That folder is the library that keeps your backups or lies inside it: "
                                   "please export to a folder apart from the library.";

// "000_Warm Pad.tessaril", or "000.tessaril" when the name leaves nothing.
std::string nome_del_file(slot::Slot numero, const program::Program& programma) {
    char cifre[8];
    std::snprintf(cifre, sizeof cifre, "%03u", unsigned(numero));
    const std::string nome = nome_di_file(programma.name());
    return std::string(cifre) + (nome.empty() ? "" : "_" + nome) + ".tessaril";
}

// Makes the first free folder of "{base}", "{base} (2)", "{base} (3)", … in `dove`. Each try is one mkdir,
// so two exports of the same second (in this process or another) never end up in one folder.
Result<fs::path, std::string> nuova_cartella(const fs::path& dove, const std::string& base) {
    const fs::path prima = dove / base;
    const auto errore = [](const fs::path& p, const std::string& perche) {
        return cartella::testo_di(p) + " could not be created: " + perche;
    };
    if (auto fatta = atomic::create_folders(dove); !fatta) return fail(errore(prima, fatta.error().text));
    for (unsigned n = 1;; ++n) {
        const fs::path candidata = n == 1 ? prima : dove / (base + " (" + std::to_string(n) + ")");
        const auto fatta = atomic::file_ops().mkdir(candidata, 0777);
        if (fatta) return candidata;
        if (fatta.error().code != EEXIST) return fail(errore(candidata, fatta.error().text));
    }
}

// Writes one program file, creating or replacing it, never through a link.
Result<void, atomic::IoError> scrivi_file(const fs::path& file, const program::Program& programma) {
    auto& ops = atomic::file_ops();
    const auto fd = ops.open(file, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (!fd) return fail(fd.error());
    auto scritto = atomic::write_all(*fd, programma.bytes());
    const auto chiuso = ops.close(*fd);
    if (scritto && !chiuso) return fail(chiuso.error());
    return scritto;
}

} // namespace

std::string nome_di_file(std::string_view nome) {
    std::string fuori;
    for (const char32_t c : utf8::decode_lossy(nome)) {
        const bool tiene =
            c >= 0x21 && c <= 0x7E && std::string_view("/\\:*?\"<>|").find(char(c)) == std::string_view::npos;
        fuori.push_back(tiene ? char(c) : ' ');
    }
    const auto inizio = fuori.find_first_not_of(' ');
    if (inizio == std::string::npos) return {};
    return fuori.substr(inizio, fuori.find_last_not_of(' ') - inizio + 1);
}

fs::path cartella_export() {
    return cartella::in_uso() / cartella::EXPORTS;
}

fs::path cartella_import() {
    return cartella::in_uso() / cartella::IMPORTS;
}

std::string cartella_program() {
    return cartella::testo_di(cartella_export());
}

void to_json(nlohmann::ordered_json& json, const Esportazione& e) {
    json = nlohmann::ordered_json::object();
    json["cartella"] = cartella::testo_di(e.cartella);
    json["scritti"] = e.scritti;
    json["saltati"] = e.saltati;
}

Result<Esportazione, std::string> esporta(stato::Stato& stato, const std::vector<std::uint16_t>& slot,
                                          const std::optional<std::string>& dove,
                                          const std::optional<std::string>& etichetta) {
    const SlotMap programmi = *stato.target();
    if (programmi.empty())
        return fail(std::string("nothing has been read yet, so there is nothing to export"));
    std::vector<std::uint16_t> scelti = slot;
    if (scelti.empty())
        for (const auto& [numero, _] : programmi)
            scelti.push_back(numero);

    fs::path destinazione = cartella_export();
    if (dove) {
        // The folder is made where the text shows, and under a name that shows as it is.
        const auto percorso = cartella::percorso_pieno(*dove);
        if (!percorso) return fail(*dove + " could not be created: " + std::string(cartella::NON_PIENO));
        if (!testo::si_legge_com_e(*dove))
            return fail(*dove + " could not be created: " + std::string(cartella::NON_LEGGIBILE));
        destinazione = *percorso;
    }
    // The library's folders are its own: an export there would sit among a unit's backups.
    if (cartella::nella_libreria(destinazione)) return fail(NELLA_LIBRERIA);
    const std::string ora = orologio::per_nome_file(orologio::adesso());
    const std::string nome = etichetta      ? *etichetta
                             : slot.empty() ? std::string("all")
                                            : std::to_string(slot.size()) + " selected";
    auto cartella = nuova_cartella(destinazione, ora + " " + nome_di_file(nome));
    if (!cartella) return fail(std::move(cartella).error());

    Esportazione fatta{*cartella, 0, 0};
    for (const std::uint16_t numero : scelti) {
        const auto trovato = programmi.find(numero);
        if (trovato == programmi.end()) continue;
        if (modello::senza_nome(trovato->second)) {
            ++fatta.saltati;
            continue;
        }
        const fs::path file = *cartella / nome_del_file(numero, trovato->second);
        if (auto scritto = scrivi_file(file, trovato->second); !scritto)
            return fail(cartella::testo_di(file) + " could not be written: " + scritto.error().text);
        ++fatta.scritti;
    }
    return fatta;
}

} // namespace tessaril::esporta
