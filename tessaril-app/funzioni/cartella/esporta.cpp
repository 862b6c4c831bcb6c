#include "tessaril-app/funzioni/cartella/esporta.h"

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/modello/modello.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/orologio.h"
#include "tessaril-library/testo.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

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

// Whether a name on the way to `percorso` is longer than the system takes: refused before anything is made,
// as the system would refuse it only once the folders before it were made.
bool troppo_lungo(const fs::path& percorso) {
    for (const fs::path& parte : cartella::componenti(percorso))
        if (parte.native().size() > atomic::LONGEST_NAME) return true;
    return false;
}

// The process id in the name of an export's record, "{pid}.{n}"; none for any other name.
std::optional<pid_t> processo_del_cantiere(std::string_view nome) {
    const auto punto = nome.find('.');
    if (punto == std::string_view::npos || !atomic::pid_from_text(nome.substr(punto + 1)))
        return std::nullopt;
    return atomic::pid_from_text(nome.substr(0, punto));
}

// An export being built, recorded with the folder it is built in from before its staging folder is made
// until it has ended, whichever way: killed part-way, it is cleared away at the next start.
class Cantiere {
  public:
    static Result<Cantiere, atomic::IoError> apri(const fs::path& destinazione) {
        static std::atomic<unsigned> contati{0};
        const fs::path file =
            luoghi::esportazioni_in_corso() / (std::to_string(::getpid()) + "." + std::to_string(++contati));
        if (auto scritto = atomic::scrivi(file, std::string_view(destinazione.native())); !scritto)
            return fail(scritto.error());
        return Cantiere(file);
    }
    Cantiere(Cantiere&& altro) noexcept : file_(std::exchange(altro.file_, fs::path())) {}
    Cantiere(const Cantiere&) = delete;
    Cantiere& operator=(const Cantiere&) = delete;
    Cantiere& operator=(Cantiere&&) = delete;
    ~Cantiere() {
        if (!file_.empty()) (void)atomic::file_ops().unlink(file_);
    }

  private:
    explicit Cantiere(fs::path file) : file_(std::move(file)) {}
    fs::path file_;
};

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
    const auto nella = cartella::nella_libreria(destinazione);
    if (!nella)
        return fail(cartella::testo_di(destinazione) + " could not be created: " + nella.error().text);
    if (*nella) return fail(NELLA_LIBRERIA);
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
    if (troppo_lungo(prima)) return fail(non_creata(prima, atomic::IoError::from_errno(ENAMETOOLONG)));
    if (auto fatta = atomic::create_folders(destinazione); !fatta)
        return fail(non_creata(prima, fatta.error()));
    // Built beside its place and moved there whole, so that a run stopped half-way leaves no folder the
    // user could take for an export; the start clears the staging folder away, wherever it was.
    auto cantiere = Cantiere::apri(destinazione);
    if (!cantiere) return fail(non_creata(prima, cantiere.error()));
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

void sgombera_esportazioni_interrotte() {
    const fs::path registro = luoghi::esportazioni_in_corso();
    atomic::remove_abandoned_temporaries(registro);
    for (const fs::path& voce : atomic::abandoned_entries(registro, processo_del_cantiere)) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(voce, ec))) continue;
        if (auto cartella = atomic::leggi(voce); cartella && !cartella->empty())
            atomic::remove_abandoned_in_user_folder(std::string(cartella->begin(), cartella->end()));
        (void)atomic::file_ops().unlink(voce);
    }
}

} // namespace tessaril::esporta
