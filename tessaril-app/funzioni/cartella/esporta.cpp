#include "tessaril-app/funzioni/cartella/esporta.h"

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/modello/modello.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/orologio.h"
#include "tessaril-library/testo.h"

#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <system_error>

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

// Why a folder the export would make on the way to `percorso` would not show under its name; none when
// each shows. Folders that are there already are the user's, named as the user named them. (The export's
// own folder is named by the time and the label, never hidden.)
std::optional<std::string> nascosta_sulla_via(const fs::path& percorso) {
    fs::path fin_qui;
    for (const fs::path& parte : cartella::componenti(percorso)) {
        fin_qui /= parte;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(fin_qui, ec))) continue;
        if (const auto perche = testo::nome_nascosto(parte.native()))
            return "\u201C" + parte.string() + "\u201D: " + std::string(*perche);
    }
    return std::nullopt;
}

} // namespace

Result<void, atomic::IoError> file_nuovo(const fs::path& file, std::span<const std::uint8_t> bytes) {
    auto& ops = atomic::file_ops();
    const auto fd = ops.open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (!fd) return fail(fd.error());
    auto scritto = atomic::write_all(*fd, bytes);
    const auto chiuso = ops.close(*fd);
    if (scritto && !chiuso) return fail(chiuso.error());
    return scritto;
}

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
    if (const auto perche = nascosta_sulla_via(destinazione))
        return fail(cartella::testo_di(destinazione) + " could not be created: " + *perche);
    const std::string ora = orologio::per_nome_file(orologio::adesso());
    const std::string nome = etichetta      ? *etichetta
                             : slot.empty() ? std::string("all")
                                            : std::to_string(slot.size()) + " selected";
    const std::string base = ora + " " + nome_di_file(nome);
    const fs::path prima = destinazione / base;
    const auto non_creata = [](const fs::path& p, const atomic::IoError& e) {
        return cartella::testo_di(p) + " could not be created: " + e.text;
    };
    if (auto fatta = atomic::create_folders(destinazione); !fatta)
        return fail(non_creata(prima, fatta.error()));
    // Built beside its place and moved there whole, so that a run stopped half-way leaves no folder the
    // user could take for an export; the start clears the staging folder away.
    auto staging = atomic::StagedDir::prepara(prima);
    if (!staging) return fail(non_creata(prima, staging.error()));

    Esportazione fatta{prima, 0, 0};
    std::set<std::string> scritti;
    for (const std::uint16_t numero : scelti) {
        const auto trovato = programmi.find(numero);
        if (trovato == programmi.end()) continue;
        if (modello::senza_nome(trovato->second)) {
            ++fatta.saltati;
            continue;
        }
        const std::string file = nome_del_file(numero, trovato->second);
        // A slot asked for twice counts twice; its file, the same bytes, is there already.
        if (!scritti.insert(file).second) {
            ++fatta.scritti;
            continue;
        }
        if (auto scritto = file_nuovo(staging->path() / file, trovato->second.bytes()); !scritto)
            return fail(cartella::testo_di(prima / file) + " could not be written: " + scritto.error().text);
        ++fatta.scritti;
    }
    // Two exports of one second (in this process or another) never end up in one folder.
    auto messa = std::move(*staging).commit_al_primo_libero(
        [&](unsigned n) { return destinazione / (base + " (" + std::to_string(n) + ")"); });
    if (!messa) return fail(non_creata(prima, messa.error()));
    fatta.cartella = *messa;
    return fatta;
}

} // namespace tessaril::esporta
