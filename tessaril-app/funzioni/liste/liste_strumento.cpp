/*
 * Fetches the instrument's Set Lists through the external tool and makes them the library's own. A
 * reading refuses early when the firmware version, the tool or the library is missing, then frees
 * the serial link, downloads into a work file and describes the lists one by one. The command at
 * the end holds the work file's mutex throughout, turns program numbers into name and sound pairs,
 * and saves them both as the library's lists and as the instrument copy. Two fingerprint files are
 * written last, from the raw numbers rather than from the converted lists, so that a later plan
 * can tell whether the instrument changed.
 */
#include "tessaril-app/funzioni/liste/liste_strumento.h"

#include "tessaril-app/funzioni/vorne/vorne.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/snapshot.h"
#include "tessaril-library/testo.h"

#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace tessaril::liste {

namespace fs = std::filesystem;

namespace {

// The program the instrument plays at a slot: the cache map's, else, for a slot never read, the target
// map's.
const program::Program* suonato(const SlotMap& cache, const SlotMap& target, slot::Slot s) {
    // The result points into one of the two maps, so it holds only while the caller keeps that map
    // unchanged.
    for (const SlotMap* mappa : {&cache, &target})
        if (const auto trovato = mappa->find(s); trovato != mappa->end()) return &trovato->second;
    return nullptr;
}

constexpr const char* ANCORA_CHIEDE = "Still asking this Tessaril which firmware it is running.";
constexpr const char* TROPPO_VECCHIO =
    "This firmware is older than 1.1.5, the oldest one this app supports, so it cannot read or write Set "
    "Lists. Update it from Instrument \xE2\x86\x92 Firmware Update\xE2\x80\xA6";

// Writes the file in place, never through a link.
bool scrivi_sul_posto(const fs::path& percorso, std::string_view testo) {
    auto& file = atomic::file_ops();
    // O_TRUNC empties the file before the first byte is written, so a write that fails can leave
    // it empty or cut short.
    auto fd = file.open(percorso, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (!fd) return false;
    const bool scritto = static_cast<bool>(
        atomic::write_all(*fd, std::span(reinterpret_cast<const std::uint8_t*>(testo.data()), testo.size())));
    // The close stands before `scritto` in the condition so that the descriptor is released after
    // a failed write too.
    return static_cast<bool>(file.close(*fd)) && scritto;
}

} // namespace

FileDiLavoro::~FileDiLavoro() {
    // A handle that was moved from has an empty path, so only the last holder removes the file.
    if (percorso_.empty()) return;
    std::error_code ignorato;
    // The overload with an error code reports instead of throwing, which a destructor must not do.
    fs::remove(percorso_, ignorato);
}

fs::path file_di_lavoro(const snapshot::Libreria& libreria) {
    return libreria.base() / CARTELLA_SETLISTS / nome_di_lavoro();
}

std::unique_lock<std::mutex> turno_del_file_di_lavoro() {
    // One mutex for the whole process. The caller must keep the returned lock in a variable,
    // because a discarded one unlocks at once.
    static std::mutex file;
    return std::unique_lock(file);
}

Result<Lettura, std::string> leggi_dallo_strumento(applicazione::App& app, stato::Stato& stato) {
    {
        const auto versione = *stato.versione_fw();
        if (!versione) return fail(std::string(ANCORA_CHIEDE));
        if (!*versione) return fail(std::string(TROPPO_VECCHIO));
    }
    const auto strumento = vorne::dove(app);
    if (!strumento) return fail(std::string(NESSUNO_STRUMENTO));
    auto lib = libreria(stato);
    if (!lib) return fail(std::move(lib).error());
    if (auto pronta = migrazione::prepara_radice(lib->root()); !pronta) return fail(pronta.error().text);
    const fs::path percorso = file_di_lavoro(*lib);
    std::error_code ec;
    fs::create_directories(percorso.parent_path(), ec);
    if (ec) return fail(ec.message());

    // The tool opens the port itself, and finds it busy while the program's own link holds it.
    stato.device()->reset();

    // Made before the tool runs, so that a partial download is removed as well when a return below
    // is taken.
    FileDiLavoro lavoro(percorso);
    auto bytes = vorne::lavoro::liste(*strumento, percorso);
    if (!bytes) return fail(std::move(bytes).error());
    std::array<vorne::ListaVorne, QUANTE> liste;
    // Lists count from 1 and the array from 0, so list 9 lands at index 8. One list that cannot be
    // described fails the whole reading.
    for (std::uint8_t n = 1; n <= QUANTE; ++n) {
        auto lista = vorne::lista_descrivi(*strumento, percorso, n);
        if (!lista) return fail(std::move(lista).error());
        liste[n - 1] = std::move(*lista);
    }
    // Moving `lavoro` empties the local handle's path, so the file stays until the returned
    // Lettura goes.
    return Lettura{std::move(*bytes), std::move(liste), std::move(lavoro)};
}

std::string nome_pulito(std::string_view nome) {
    std::string stampabili;
    // Bytes from 0x80 up fail the test whether char is signed or not, so a UTF-8 "é" loses both
    // its bytes. Trimming comes after this, since dropping a character can leave a space at the
    // edge.
    for (const char c : nome)
        if (c >= 0x20 && c <= 0x7E) stampabili += c;
    return std::string(testo::taglia(stampabili));
}

std::string impronta_del_contenuto(std::span<const vorne::ListaVorne> liste) {
    std::string bytes;
    for (const auto& lista : liste) {
        bytes += nome_pulito(lista.nome) + '\n';
        // The comma keeps neighbours apart: 1 then 12 gives "1,12," and 11 then 2 gives "11,2,".
        // The clean name cannot contain a line feed, so the line ends are unambiguous too.
        for (std::size_t e = 1; e < lista.programmi.size(); ++e)
            bytes += std::to_string(lista.programmi[e]) + ',';
        bytes += '\n';
    }
    return oggetti::impronta(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        .hex();
}

void scrivi_impronta(const snapshot::Libreria& libreria, const std::string& impronta) {
    (void)scrivi_sul_posto(libreria.base() / FILE_IMPRONTA, impronta);
}

Impronte impronte_delle_liste(std::span<const vorne::ListaVorne, QUANTE> liste) {
    Impronte impronte;
    for (std::size_t k = 0; k < QUANTE; ++k)
        impronte[k] = impronta_del_contenuto(liste.subspan(k, 1));
    return impronte;
}

std::optional<Impronte> leggi_impronte(const snapshot::Libreria& libreria) {
    auto bytes = atomic::leggi(libreria.base() / FILE_IMPRONTE);
    if (!bytes) return std::nullopt;
    std::string_view resto(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    Impronte impronte;
    for (auto& impronta : impronte) {
        const auto fine = resto.find('\n');
        if (fine == std::string_view::npos) return std::nullopt;
        const std::string_view riga = resto.substr(0, fine);
        if (riga.size() != 64 || riga.find_first_not_of("0123456789abcdef") != std::string_view::npos)
            return std::nullopt;
        impronta = riga;
        resto.remove_prefix(fine + 1);
    }
    // Anything after the ninth line makes the whole file unusable, just as a short or malformed
    // line does.
    if (!resto.empty()) return std::nullopt;
    return impronte;
}

void scrivi_impronte(const snapshot::Libreria& libreria, const Impronte& impronte) {
    std::string testo;
    for (const auto& impronta : impronte)
        testo += impronta + '\n';
    const fs::path percorso = libreria.base() / FILE_IMPRONTE;
    // A failed write may already have truncated the file, hence the removal below.
    if (scrivi_sul_posto(percorso, testo)) return;
    std::error_code ignorato;
    fs::remove(percorso, ignorato);
}

Lista in_libreria(const SlotMap& cache, const SlotMap& target, std::uint8_t numero,
                  const vorne::ListaVorne& lista) {
    Lista fatta;
    fatta.numero = numero;
    fatta.nome = nome_pulito(lista.nome);
    for (std::size_t p = 0; p < POSIZIONI; ++p) {
        const std::uint16_t numero_voce = lista.programmi[p + 1];
        // An entry above the highest program number leaves its position empty and the rest of the
        // list goes on.
        if (numero_voce > vorne::VOCE_MASSIMA) continue;
        const program::Program* programma = suonato(cache, target, numero_voce);
        if (!programma) continue;
        const std::string nome = programma->name();
        if (nome.empty()) continue;
        fatta.voci[p] = Voce{nome, oggetti::impronta(programma->sound_bytes())};
    }
    return fatta;
}

Result<ListeFuori, std::string> liste_dallo_strumento(stato::Stato& stato, applicazione::App& app) {
    const auto turno = turno_del_file_di_lavoro();
    std::array<vorne::ListaVorne, QUANTE> lette;
    {
        // The reading ends with this block, which removes the work file while the turn is still
        // held.
        auto lettura = leggi_dallo_strumento(app, stato);
        if (!lettura) return fail(std::move(lettura).error());
        lette = std::move(lettura->liste);
    }
    auto lib = libreria(stato);
    if (!lib) return fail(std::move(lib).error());
    Liste liste;
    {
        auto cache = stato.cache();
        auto target = stato.target();
        for (std::uint8_t n = 1; n <= QUANTE; ++n)
            *liste.lista(n) = in_libreria(*cache, *target, n, lette[n - 1]);
    }
    // The order matters on failure: if this save fails, the copy and the fingerprints stay as they
    // were. With both saved, the library and the instrument copy agree, so no list counts as
    // waiting to be written.
    if (auto salvato = liste.salva(*lib); !salvato) return fail(salvato.error().text);
    if (auto salvato = liste.salva_in(*lib, FILE_STRUMENTO); !salvato) return fail(salvato.error().text);
    scrivi_impronta(*lib, impronta_del_contenuto(lette));
    scrivi_impronte(*lib, impronte_delle_liste(lette));
    return liste_leggi(stato);
}

} // namespace tessaril::liste
