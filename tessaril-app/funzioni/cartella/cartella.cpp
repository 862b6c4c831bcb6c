#include "tessaril-app/funzioni/cartella/cartella.h"

#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/testo.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace tessaril::cartella {

namespace fs = std::filesystem;

namespace {

const std::string NON_CREATA = "That folder could not be created: ";
const std::string NON_RICORDATA = "That choice could not be remembered: ";
const std::string NELLA_LIBRERIA = "That folder is the library that keeps your backups, lies inside it or "
                                   "holds it: please choose a folder apart from the library.";

// The text of the system's error `codice`.
std::string errore_di(int codice) {
    return atomic::IoError::from_errno(codice).text;
}

// A path written in the settings file reads back only when it is one line with nothing to trim around it;
// a choice that would not read back is refused before anything is made.
bool si_rilegge(std::string_view percorso) {
    return !percorso.empty() && testo::taglia(percorso) == percorso;
}

// A file's identity on the system, the same through every path, link or bind mount that reaches it.
using Identita = std::pair<dev_t, ino_t>;

std::optional<Identita> identita_di(const fs::path& percorso) {
    struct stat st;
    if (::stat(percorso.c_str(), &st) != 0) return std::nullopt;
    return Identita{st.st_dev, st.st_ino};
}

// The nearest place along a path that exists, links followed.
struct Vicina {
    Identita identita;
    // Whether it is the path itself.
    bool e_il_percorso = false;
};

// The nearest place along `percorso` that exists, none when not even its first does; fails with the
// system's reason when a name on the way is too long or cannot be looked up.
Result<std::optional<Vicina>, atomic::IoError> piu_vicina(const fs::path& percorso) {
    const auto parti = componenti(percorso);
    std::optional<Vicina> vicina;
    fs::path fin_qui;
    bool oltre = false;
    for (std::size_t i = 0; i < parti.size(); ++i) {
        if (parti[i].native().size() > atomic::LONGEST_NAME)
            return fail(atomic::IoError::from_errno(ENAMETOOLONG));
        fin_qui /= parti[i];
        if (oltre) continue;
        struct stat st;
        if (::stat(fin_qui.c_str(), &st) == 0) {
            vicina = Vicina{{st.st_dev, st.st_ino}, i + 1 == parti.size()};
        } else if (errno == ENOENT) {
            oltre = true;
        } else {
            return fail(atomic::IoError::from_errno(errno));
        }
    }
    return vicina;
}

// The library's root and every folder inside it, never through a link. Its deepest folders are those inside
// a unit's "objects", which hold only files: nothing below them is listed, so the thousands of objects cost
// nothing.
std::set<Identita> cartelle_della_libreria(const fs::path& radice) {
    constexpr int PIU_IN_FONDO = 2;
    std::set<Identita> trovate;
    if (auto propria = identita_di(radice)) trovate.insert(*propria);
    std::error_code ec;
    for (fs::recursive_directory_iterator voce(radice, fs::directory_options::skip_permission_denied, ec),
         fine;
         !ec && voce != fine; voce.increment(ec)) {
        std::error_code ec_voce;
        if (voce->is_symlink(ec_voce) || !voce->is_directory(ec_voce)) continue;
        if (auto sua = identita_di(voce->path())) trovate.insert(*sua);
        if (voce.depth() >= PIU_IN_FONDO) voce.disable_recursion_pending();
    }
    return trovate;
}

// The folders that hold the library's root, as written and resolved.
std::set<Identita> sopra_la_libreria(const fs::path& radice) {
    std::set<Identita> trovate;
    std::error_code ec;
    for (const fs::path& via : {radice, fs::weakly_canonical(radice, ec)})
        for (fs::path sopra = via; sopra.has_relative_path(); sopra = sopra.parent_path())
            if (auto sua = identita_di(sopra.parent_path())) trovate.insert(*sua);
    return trovate;
}

// Whether `percorso` lies in the library (or, with `anche_sopra`, holds it), as written, resolved and by
// identity.
Result<bool, atomic::IoError> incontra_la_libreria(const fs::path& percorso, bool anche_sopra) {
    const auto incrocia = [anche_sopra](const fs::path& p, const fs::path& radice) {
        return dentro(p, radice) || (anche_sopra && dentro(radice, p));
    };
    const fs::path radice = luoghi::libreria_predefinita();
    if (incrocia(percorso, radice)) return true;
    const auto vicina = piu_vicina(percorso);
    if (!vicina) return fail(vicina.error());
    if (*vicina) {
        if (cartelle_della_libreria(radice).contains((*vicina)->identita)) return true;
        if (anche_sopra && (*vicina)->e_il_percorso &&
            sopra_la_libreria(radice).contains((*vicina)->identita))
            return true;
    }
    std::error_code ec;
    const fs::path vero = fs::weakly_canonical(percorso, ec);
    if (ec) return fail(atomic::IoError::from_errno(ec.value()));
    const fs::path vera_radice = fs::weakly_canonical(radice, ec);
    if (ec) return fail(atomic::IoError::from_errno(ec.value()));
    return incrocia(vero, vera_radice);
}

// Writes the probe file, never through a link or into anything that is there already, and removes it.
Result<void, atomic::IoError> prova_a_scrivere(const fs::path& cartella) {
    auto& ops = atomic::file_ops();
    const fs::path file = cartella / PROVA;
    // A leftover probe is replaced; whatever else has its name makes the exclusive open fail.
    (void)ops.unlink(file);
    const auto fd = ops.open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (!fd) return fail(fd.error());
    const std::uint8_t x = 'x';
    auto scritto = atomic::write_all(*fd, std::span(&x, 1));
    const auto chiuso = ops.close(*fd);
    if (scritto && !chiuso) scritto = fail(chiuso.error());
    (void)ops.unlink(file);
    return scritto;
}

} // namespace

// ---- The settings file -----------------------------------------------------------------------------------

std::optional<fs::path> scelta_nel_testo(std::string_view testo) {
    auto righe = testo::dopo_intestazione(testo, INTESTAZIONE);
    if (!righe) return std::nullopt;
    constexpr std::string_view CHIAVE = "cartella ";
    while (const auto riga = righe->prossima()) {
        const std::string_view pulita = testo::taglia(*riga);
        if (!pulita.starts_with(CHIAVE)) continue;
        const std::string_view percorso = testo::taglia(pulita.substr(CHIAVE.size()));
        // The system would read the path only up to a NUL, as another folder than the one written.
        if (percorso.find('\0') != std::string_view::npos) return std::nullopt;
        return fs::path(std::string(percorso));
    }
    return std::nullopt;
}

std::optional<fs::path> scelta() {
    const auto bytes = atomic::leggi(luoghi::impostazioni());
    if (!bytes) return std::nullopt;
    auto percorso =
        scelta_nel_testo(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    std::error_code ec;
    if (!percorso || !fs::is_directory(*percorso, ec)) return std::nullopt;
    // A folder chosen apart from the library may since have become a link into it; used, it would put
    // files among the library's own.
    if (const auto tocca = tocca_la_libreria(*percorso); !tocca || *tocca) return std::nullopt;
    return percorso;
}

fs::path proposta() {
    return luoghi::casa() / "Documents" / "Kelv" / "Tessaril Librarian" / "programs";
}

fs::path in_uso() {
    auto chosen = scelta();
    return chosen ? std::move(*chosen) : proposta();
}

// ---- Paths as the page sends them ------------------------------------------------------------------------

std::optional<fs::path> percorso_di(std::string_view testo) {
    if (testo.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path percorso{std::string(testo)};
    // A relative path would be taken from wherever the program happens to run.
    if (!percorso.is_absolute()) return std::nullopt;
    return percorso;
}

std::optional<fs::path> percorso_pieno(std::string_view testo) {
    auto percorso = percorso_di(testo);
    if (!percorso) return std::nullopt;
    for (const fs::path& parte : *percorso)
        if (parte == "." || parte == "..") return std::nullopt;
    return percorso;
}

std::vector<fs::path> componenti(const fs::path& percorso) {
    std::vector<fs::path> parti;
    for (const fs::path& parte : percorso)
        if (!parte.empty() && parte != ".") parti.push_back(parte);
    return parti;
}

std::optional<std::vector<fs::path>> dentro(const fs::path& percorso, const fs::path& radice) {
    auto parti = componenti(percorso);
    const auto base = componenti(radice);
    if (parti.size() < base.size() || !std::equal(base.begin(), base.end(), parti.begin()))
        return std::nullopt;
    parti.erase(parti.begin(), parti.begin() + static_cast<std::ptrdiff_t>(base.size()));
    return parti;
}

Result<bool, atomic::IoError> nella_libreria(const fs::path& percorso) {
    return incontra_la_libreria(percorso, false);
}

Result<bool, atomic::IoError> tocca_la_libreria(const fs::path& percorso) {
    return incontra_la_libreria(percorso, true);
}

std::string testo_di(const fs::path& percorso) {
    return utf8::lossy(percorso.string());
}

// ---- Commands --------------------------------------------------------------------------------------------

void to_json(nlohmann::ordered_json& json, const Cartella& c) {
    json = nlohmann::ordered_json::object();
    json["radice"] = testo_di(c.radice);
    json["exports"] = testo_di(c.exports);
    json["imports"] = testo_di(c.imports);
    json["packs"] = testo_di(c.packs);
}

void to_json(nlohmann::ordered_json& json, const StatoCartella& s) {
    json = nlohmann::ordered_json::object();
    json["scelta"] = s.scelta ? nlohmann::ordered_json(*s.scelta) : nlohmann::ordered_json();
    json["proposta"] = testo_di(s.proposta);
}

StatoCartella cartella_stato() {
    StatoCartella stato{std::nullopt, proposta()};
    if (auto radice = scelta())
        stato.scelta = Cartella{*radice, *radice / EXPORTS, *radice / IMPORTS, *radice / PACKS};
    return stato;
}

Result<StatoCartella, std::string> cartella_scegli(const std::string& percorso) {
    if (!si_rilegge(percorso)) return fail(NON_CREATA + "a folder path cannot begin or end with blanks");
    if (!testo::si_legge_com_e(percorso)) return fail(NON_CREATA + std::string(NON_LEGGIBILE));
    // A relative path would be made wherever the program happens to run.
    const auto radice = percorso_pieno(percorso);
    if (!radice) return fail(NON_CREATA + std::string(NON_PIENO));
    const auto tocca = tocca_la_libreria(*radice);
    if (!tocca) return fail(NON_CREATA + tocca.error().text);
    if (*tocca) return fail(NELLA_LIBRERIA);
    // The settings file lives in the library root: the root is made first, with its format marker, so that
    // the file never leaves a root that the next start would convert.
    if (auto pronta = migrazione::prepara_radice(luoghi::libreria_predefinita()); !pronta)
        return fail(NON_RICORDATA + pronta.error().text);
    for (const std::string_view nome : {EXPORTS, IMPORTS, PACKS})
        if (auto fatta = atomic::create_folders(*radice / nome); !fatta)
            return fail(NON_CREATA + fatta.error().text);
    if (auto scritto = prova_a_scrivere(*radice / EXPORTS); !scritto)
        return fail("That folder can be created, but not written in: " + scritto.error().text);
    const std::string contenuto = std::string(INTESTAZIONE) + "\ncartella " + percorso + "\n";
    if (auto ricordata = atomic::scrivi(luoghi::impostazioni(), contenuto); !ricordata)
        return fail(NON_RICORDATA + ricordata.error().text);
    return cartella_stato();
}

Result<std::string, std::string> rinomina_cartella(const std::string& percorso_testo,
                                                   const std::string& nome_testo) {
    const auto radice = scelta();
    if (!radice) return fail(std::string("no working folder has been chosen yet"));
    const std::string nome(testo::taglia(nome_testo));
    if (nome == "." || nome == ".." || nome.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        return fail(std::string("that is a path, not a name: use a plain folder name"));
    if (const auto perche = testo::nome_nascosto(nome)) return fail(std::string(*perche));
    const auto percorso = percorso_pieno(percorso_testo);
    if (!percorso) return fail(errore_di(EINVAL));
    std::error_code ec;
    const fs::path vero = fs::canonical(*percorso, ec);
    if (ec) return fail(ec.message());
    const fs::path vera_radice = fs::canonical(*radice, ec);
    if (ec) return fail(ec.message());
    // Inside as written too: a link elsewhere that leads into the folder is not one of its folders. Inside
    // both ways, it is nothing of the library either, as the user folder is not (`scelta`).
    if (!dentro(vero, vera_radice) || !dentro(*percorso, *radice))
        return fail(std::string("Only folders inside the working folder can be renamed"));
    // The path as written, less trailing separators: with one, the system would follow a link at its end.
    const auto parti = componenti(*percorso);
    fs::path tale;
    for (const fs::path& parte : parti)
        tale /= parte;
    // The rename takes the last component as it is: a link there would be renamed, not its folder.
    if (!fs::is_directory(fs::symlink_status(tale, ec))) return fail(percorso_testo + " is not a folder");
    if (parti.empty() || (parti.size() == 1 && parti.front().has_root_directory()))
        return fail(std::string("that folder has no parent"));
    const fs::path nuovo = tale.parent_path() / nome;
    if (componenti(nuovo) == componenti(*percorso)) return testo_di(nuovo);
    const std::string esiste = "\u00AB" + nome + "\u00BB already exists here";
    if (fs::exists(nuovo, ec)) return fail(esiste);
    // Never over anything that appeared meanwhile, nor over a link that leads nowhere.
    if (auto fatto = atomic::file_ops().rename_noreplace(tale, nuovo); !fatto)
        return fail(fatto.error().code == EEXIST ? esiste : fatto.error().text);
    return testo_di(nuovo);
}

Result<void, std::string> mostra_nel_finder(applicazione::App& app, const std::string& percorso_testo) {
    const auto percorso = percorso_di(percorso_testo);
    std::error_code ec;
    // Only full paths are taken, so a path can never begin with "-" and be read as an option by whatever
    // shows it.
    if (!percorso || !fs::exists(*percorso, ec)) return fail(percorso_testo + " is no longer there");
    return app.mostra(*percorso);
}

Result<void, std::string> apri_manuale(applicazione::App& app) {
    if (auto aperto = app.apri_indirizzo(std::string(MANUALE)); !aperto)
        return fail("the browser did not open the manual: " + aperto.error());
    return {};
}

} // namespace tessaril::cartella
