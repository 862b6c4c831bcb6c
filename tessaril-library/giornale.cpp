#include "tessaril-library/giornale.h"

#include "tessaril-core/utf8.h"
#include "tessaril-library/elenchi.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/snapshot.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace tessaril::giornale {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view HEADER = "tessaril-journal 1";
// Same-second journals are told apart by a suffix; as many as snapshot ids allow.
constexpr int MAX_SUFFIX = 999;

// A slot number of a record; none past the last slot, which no write of ours ever names.
std::optional<slot::Slot> slot_di(std::string_view text) {
    const auto n = testo::senza_segno(text, slot::LAST);
    if (!n) return std::nullopt;
    return static_cast<slot::Slot>(*n);
}

// An "ok" record's value: the slot, then the save counter when the journal recorded one. None when
// either does not parse: a damaged record is not read.
struct Conferma {
    slot::Slot slot;
    std::optional<std::uint32_t> contatore;
};

std::optional<Conferma> conferma_di(std::string_view value) {
    const auto [number, counter] = testo::dividi(testo::taglia(value));
    const auto s = slot_di(number);
    if (!s) return std::nullopt;
    if (!counter) return Conferma{*s, std::nullopt};
    const auto n = testo::senza_segno(testo::taglia(*counter), UINT32_MAX);
    if (!n) return std::nullopt;
    return Conferma{*s, static_cast<std::uint32_t>(*n)};
}

struct Creato {
    fs::path path;
    int fd;
};

// Creates the journal file under the first free name: never opens one that exists.
Result<Creato, IoError> crea(const fs::path& folder, const std::string& stem) {
    for (int n = 1; n <= MAX_SUFFIX; ++n) {
        const fs::path path = folder / (n == 1 ? stem + ".txt" : stem + "-" + std::to_string(n) + ".txt");
        auto fd = atomic::file_ops().open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd) return Creato{path, *fd};
        if (fd.error().code != EEXIST) return fail(fd.error());
    }
    return fail(IoError::from_errno(EEXIST));
}

// A journal's whole records: everything up to its last line feed. What follows is a record whose
// writing was cut short, and is not read.
std::string_view intero(std::string_view text) {
    const std::size_t lf = text.rfind('\n');
    return lf == std::string_view::npos ? std::string_view{} : text.substr(0, lf + 1);
}

// Which of two journals is the later: by start, then by name (a suffixed name was opened after the
// plain one of the same second).
using Ordine = std::tuple<orologio::Istante, std::size_t, std::string>;

Ordine ordine(const Ripresa& r) {
    std::string name = r.path.filename().native();
    const std::size_t size = name.size();
    return {r.started, size, std::move(name)};
}

// A journal file read back, as listings remember it.
struct Letto {
    Lettura lettura;
    Ordine ordine;
    bool utf8 = false;
};

// Every readable journal with the extension "txt" in the journal folder, in listing order. A journal
// still being written grows, and is read again.
std::vector<std::shared_ptr<const Letto>> giornali(const snapshot::Libreria& libreria) {
    static elenchi::Memoria<Letto> letti;
    std::vector<std::shared_ptr<const Letto>> found;
    for (auto& letto :
         letti.elenca(cartella(libreria.base()), [](const fs::path& path, std::string_view text) {
             const std::string_view whole = intero(text);
             auto lettura = leggi(whole);
             if (!lettura) return std::shared_ptr<const Letto>();
             lettura->ripresa.path = path;
             Ordine o = ordine(lettura->ripresa);
             return std::make_shared<const Letto>(Letto{std::move(*lettura), std::move(o), testo::utf8_valido(whole)});
         }))
        if (letto) found.push_back(std::move(letto));
    return found;
}

} // namespace

fs::path cartella(const fs::path& base) {
    return base / "giornali";
}

Giornale::Giornale(fs::path path, std::string backup_id, std::uint64_t planned, int fd)
    : path_(std::move(path)), backup_id_(std::move(backup_id)), planned_(planned), fd_(fd) {}

Giornale::Giornale(Giornale&& other) noexcept
    : path_(std::move(other.path_)), backup_id_(std::move(other.backup_id_)), planned_(other.planned_),
      fd_(std::exchange(other.fd_, -1)), intero_(other.intero_), spezzato_(other.spezzato_) {}

Giornale::~Giornale() {
    if (fd_ >= 0) (void)atomic::file_ops().close(fd_);
}

Result<Giornale, IoError> Giornale::apri(const snapshot::Libreria& libreria, std::string_view backup_id,
                                         std::uint64_t planned) {
    const orologio::Istante started = orologio::adesso();
    const fs::path folder = cartella(libreria.base());
    if (auto root = migrazione::prepara_radice(libreria.root()); !root) return fail(root.error());
    if (auto made = atomic::create_folders(folder); !made) return fail(made.error());
    auto created = crea(folder, orologio::per_nome_file(started));
    if (!created) return fail(created.error());

    Giornale journal(created->path, std::string(backup_id), planned, created->fd);
    std::string header(HEADER);
    header += "\ninstrument " + testo::una_riga(libreria.unit());
    header += "\nstarted " + std::to_string(started);
    header += "\nbackup " + testo::una_riga(backup_id);
    header += "\nplanned " + std::to_string(planned) + "\n";
    auto done = journal.aggiungi(std::move(header));
    // The file's name must survive a crash as much as its contents.
    if (done) done = atomic::flush_folder(folder);
    if (!done) {
        // No write starts without its journal, so a journal without a whole header is not left behind
        // to be taken for an interrupted write.
        (void)atomic::file_ops().close(std::exchange(journal.fd_, -1));
        (void)atomic::file_ops().unlink(journal.path_);
        return fail(done.error());
    }
    return journal;
}

Result<void, IoError> Giornale::aggiungi(std::string riga) {
    if (spezzato_) return fail(IoError::from_errno(EIO));
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(riga.data()), riga.size());
    if (auto written = atomic::write_all(fd_, bytes); !written) {
        // Part of the record may have reached the file; take it back so that the next record does
        // not start in the middle of a line. (The file layer has no truncation: this only ever
        // shortens the file back to whole records, so there is nothing for a test to fail.)
        struct stat st;
        if (::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != intero_)
            spezzato_ = ::ftruncate(fd_, static_cast<off_t>(intero_)) != 0;
        return written;
    }
    intero_ += riga.size();
    return atomic::flush(fd_);
}

Result<void, IoError> Giornale::pianifica(const std::map<slot::Slot, oggetti::ObjectId>& piano) {
    std::string righe;
    for (const auto& [s, id] : piano)
        righe += "plan " + slot::show(s) + " " + id.hex() + "\n";
    return aggiungi(std::move(righe));
}

Result<void, IoError> Giornale::in_invio(slot::Slot slot, const oggetti::ObjectId& id) {
    return aggiungi("sent " + slot::show(slot) + " " + id.hex() + "\n");
}

Result<void, IoError> Giornale::confermato(slot::Slot slot, std::uint32_t contatore) {
    return aggiungi("ok " + slot::show(slot) + " " + std::to_string(contatore) + "\n");
}

Result<void, IoError> Giornale::saltato(slot::Slot slot) {
    return aggiungi("skip " + slot::show(slot) + "\n");
}

Result<void, IoError> Giornale::fallito(slot::Slot slot, std::string_view perche) {
    // A text that is not UTF-8 would make the whole journal unreadable.
    return aggiungi("fail " + slot::show(slot) + " " + testo::una_riga(utf8::lossy(perche)) + "\n");
}

Result<void, IoError> Giornale::concludi() && {
    Giornale self(std::move(*this));
    auto done = self.aggiungi("finished " + std::to_string(orologio::adesso()) + "\n");
    (void)atomic::file_ops().close(std::exchange(self.fd_, -1));
    return done;
}

std::vector<slot::Slot> Ripresa::da_rifare(slot::Slot primo, slot::Slot ultimo) const {
    std::vector<slot::Slot> slots;
    for (std::uint32_t s = primo; s <= ultimo; ++s) {
        const auto slot = static_cast<slot::Slot>(s);
        if (sent.contains(slot) || (!ok.contains(slot) && !skipped.contains(slot))) slots.push_back(slot);
    }
    return slots;
}

std::uint64_t Ripresa::ancora_da_rifare() const {
    if (rinunciata) return 0;
    std::set<slot::Slot> done = ok;
    done.insert(skipped.begin(), skipped.end());
    done.insert(rinunciate.begin(), rinunciate.end());
    return planned > done.size() ? planned - done.size() : 0;
}

std::optional<std::map<slot::Slot, oggetti::ObjectId>> Ripresa::da_riprendere() const {
    if (rinunciata) return std::map<slot::Slot, oggetti::ObjectId>();
    if (piano.size() != planned) return std::nullopt;
    std::map<slot::Slot, oggetti::ObjectId> resto;
    for (const auto& [s, id] : piano)
        if (!ok.contains(s) && !skipped.contains(s) && !rinunciate.contains(s))
            resto.emplace_hint(resto.end(), s, id);
    return resto;
}

bool Ripresa::abbandonata() const {
    const auto resto = da_riprendere();
    return rinunciata || (!rinunciate.empty() && resto && resto->empty());
}

bool Ripresa::compiuta() const {
    // A journal that names no planned count (cut short, or made by hand) cannot say it is complete.
    return planned > 0 && ancora_da_rifare() == 0 && sent.empty();
}

std::string Ripresa::leggibile() const {
    return orologio::leggibile(started);
}

bool Scritta::nostra(const oggetti::ObjectId& id, std::uint32_t ora) const {
    return (confermata && (!contatore || *contatore == ora)) || (in_dubbio && *in_dubbio == id);
}

void Scritta::seguita_da(const Scritta& poi) {
    if (poi.confermata) {
        *this = poi;
    } else if (poi.in_dubbio) {
        in_dubbio = poi.in_dubbio;
        risolta = poi.risolta;
    }
}

std::optional<Lettura> leggi(std::string_view text) {
    testo::Righe righe(text, true);
    if (righe.prossima() != HEADER) return std::nullopt;
    Lettura lettura;
    Ripresa& r = lettura.ripresa;
    while (auto line = righe.prossima()) {
        const auto [key, rest] = testo::dividi(*line);
        const std::string_view value = rest.value_or("");
        if (key == "instrument") {
            r.instrument = value;
        } else if (key == "backup") {
            r.backup_id = value;
        } else if (key == "started") {
            r.started = testo::con_segno(value).value_or(0);
        } else if (key == "planned") {
            r.planned = testo::senza_segno(value).value_or(0);
        } else if (key == "plan") {
            const auto [number, id] = testo::dividi(value);
            const auto s = slot_di(number);
            const auto programma = oggetti::ObjectId::parse(id.value_or(""));
            if (s && programma) r.piano.insert_or_assign(*s, *programma);
        } else if (key == "sent") {
            const auto [number, id] = testo::dividi(value);
            if (auto s = slot_di(number)) {
                r.sent.insert(*s);
                Scritta& scritta = lettura.scritte[*s];
                scritta.in_dubbio = oggetti::ObjectId::parse(id.value_or(""));
                scritta.risolta = false;
            }
        } else if (key == "ok") {
            if (auto ok = conferma_di(value)) {
                r.sent.erase(ok->slot);
                r.ok.insert(ok->slot);
                Scritta& scritta = lettura.scritte[ok->slot];
                scritta = Scritta{std::nullopt, true, ok->contatore, scritta.in_dubbio};
            }
        } else if (key == "skip") {
            if (auto s = slot_di(testo::taglia(value))) {
                r.sent.erase(*s);
                r.skipped.insert(*s);
                if (auto scritta = lettura.scritte.find(*s); scritta != lettura.scritte.end())
                    scritta->second.risolta = true;
            }
        } else if (key == "fail") {
            const auto [number, why] = testo::dividi(value);
            if (auto s = slot_di(number)) {
                r.sent.erase(*s);
                r.failed[*s] = why.value_or("");
            }
        } else if (key == "rinuncia") {
            if (value.empty()) {
                r.rinunciata = true;
            } else if (auto s = slot_di(testo::taglia(value))) {
                r.rinunciate.insert(*s);
            }
        } else if (key == "finished") {
            lettura.finished = true;
            break;
        }
    }
    if (r.rinunciata)
        for (auto& voce : lettura.scritte)
            voce.second.risolta = true;
    return lettura;
}

std::vector<Ripresa> interrotti(const snapshot::Libreria& libreria) {
    std::vector<std::shared_ptr<const Letto>> unfinished;
    const Ordine* last_finished = nullptr;
    const auto letti = giornali(libreria);
    for (const auto& letto : letti) {
        if (!letto->utf8) continue;
        const Ripresa& r = letto->lettura.ripresa;
        if (!letto->lettura.finished && !r.compiuta() && !r.abbandonata())
            unfinished.push_back(letto);
        else if (!last_finished || letto->ordine > *last_finished)
            last_finished = &letto->ordine;
    }
    std::erase_if(unfinished, [&](const auto& l) { return last_finished && l->ordine < *last_finished; });
    std::sort(unfinished.begin(), unfinished.end(),
              [](const auto& a, const auto& b) { return a->ordine > b->ordine; });
    std::vector<Ripresa> riprese;
    riprese.reserve(unfinished.size());
    for (const auto& l : unfinished)
        riprese.push_back(l->lettura.ripresa);
    return riprese;
}

Result<void, IoError> rinuncia(const fs::path& giornale, const std::optional<std::set<slot::Slot>>& slot) {
    std::string righe;
    if (!slot)
        righe = "rinuncia\n";
    else
        for (const slot::Slot s : *slot)
            righe += "rinuncia " + slot::show(s) + "\n";
    if (righe.empty()) return {};
    auto fd = atomic::file_ops().open(giornale, O_RDWR | O_APPEND | O_NOFOLLOW, 0);
    if (!fd) return fail(fd.error());
    auto fatto = [&]() -> Result<void, IoError> {
        auto letto = atomic::leggi_tutto(*fd);
        if (!letto) return fail(letto.error());
        // A record its dying writer cut short is not read; glued to what follows it would be.
        const std::string_view testo(reinterpret_cast<const char*>(letto->data()), letto->size());
        const std::size_t fino_a = intero(testo).size();
        if (fino_a != testo.size() && ::ftruncate(*fd, static_cast<off_t>(fino_a)) != 0)
            return fail(IoError::from_errno(errno));
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(righe.data()), righe.size());
        if (auto scritto = atomic::write_all(*fd, bytes); !scritto) return scritto;
        return atomic::flush(*fd);
    }();
    (void)atomic::file_ops().close(*fd);
    return fatto;
}

std::map<slot::Slot, Scritta> scritte_dopo(const snapshot::Libreria& libreria, orologio::Istante dopo,
                                           std::string_view backup) {
    auto letti = giornali(libreria);
    std::erase_if(letti, [&](const auto& l) {
        const Ripresa& r = l->lettura.ripresa;
        return r.started < dopo && (backup.empty() || r.backup_id != backup);
    });
    std::sort(letti.begin(), letti.end(), [](const auto& a, const auto& b) { return a->ordine < b->ordine; });
    // Followed through in a table by slot, then put in order once: a unit may have a thousand journals.
    std::size_t fino_a = 0;
    for (const auto& letto : letti)
        if (!letto->lettura.scritte.empty())
            fino_a = std::max<std::size_t>(fino_a, letto->lettura.scritte.rbegin()->first + 1u);
    std::vector<std::optional<Scritta>> per_slot(fino_a);
    for (const auto& letto : letti)
        for (const auto& [s, scritta] : letto->lettura.scritte) {
            auto& qui = per_slot[s];
            if (!qui) qui.emplace();
            qui->seguita_da(scritta);
        }
    std::map<slot::Slot, Scritta> scritte;
    for (std::size_t s = 0; s < per_slot.size(); ++s)
        if (per_slot[s]) scritte.emplace_hint(scritte.end(), static_cast<slot::Slot>(s), *per_slot[s]);
    return scritte;
}

} // namespace tessaril::giornale
