/*
 * Keeps numbered lists of named entries, each pointing to a stored program by fingerprint, as a
 * small line-based text in the library folder. Loading reads the whole file and parses it into a
 * `Liste`; text that cannot be read or has an unknown header gives empty lists instead of an
 * error. Saving writes the whole text again, under the version 2 header whatever version was read.
 * So `migra_voci` has to see a version 1 file before anything else saves it, or its old
 * fingerprints would pass for converted ones. `ripara_orfane` then works on the same two files,
 * relinking entries by name.
 */
#include "tessaril-library/liste.h"

#include "tessaril-core/program.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/snapshot.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace tessaril::liste {

namespace fs = std::filesystem;

namespace {

namespace tx = ::tessaril::testo;

// Both versions share one line layout and one parser. They differ in what the fingerprint covers:
// version 1 names the stored object, version 2 only the program's sound bytes.
constexpr std::string_view HEADER_1 = "tessaril-setlists 1";
constexpr std::string_view HEADER_2 = "tessaril-setlists 2";

// A file that cannot be read and one that is not UTF-8 both give none, so callers cannot tell them
// apart.
std::optional<std::string> leggi_testo(const fs::path& path) {
    auto bytes = atomic::leggi(path);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!tx::utf8_valido(text)) return std::nullopt;
    return text;
}

std::optional<std::string_view> prima_riga(std::string_view text) {
    return tx::Righe(text).prossima();
}

// Walks every entry of every list, in list and position order.
template <class L, class F> void per_ogni_voce(L& liste, F use) {
    // Numbers run from 1 to `QUANTE`, the range `lista` accepts, so the pointer is never null
    // here.
    for (std::uint8_t n = 1; n <= QUANTE; ++n) {
        auto& lista = *liste.lista(n);
        for (std::size_t i = 0; i < POSIZIONI; ++i)
            if (lista.voci[i]) use(lista, i, *lista.voci[i]);
    }
}

} // namespace

constexpr std::string_view LAVORO = "lavoro.";

std::string nome_di_lavoro() {
    return std::string(LAVORO) + std::to_string(::getpid()) + ".setlists";
}

// Undoes `nome_di_lavoro`: "lavoro.4242.setlists" hands "4242" to the parser. Something must
// follow the second dot, so "lavoro.4242" and "lavoro.4242." give none, but that ending is not
// compared with "setlists".
std::optional<pid_t> processo_di_lavoro(std::string_view nome) {
    if (!nome.starts_with(LAVORO)) return std::nullopt;
    const std::string_view resto = nome.substr(LAVORO.size());
    const auto punto = resto.find('.');
    if (punto == std::string_view::npos || punto + 1 == resto.size()) return std::nullopt;
    return atomic::pid_from_text(resto.substr(0, punto));
}

// Positions are stored from 0 and shown from 1: list 2, position 0 reads "L2:01".
std::string etichetta(std::uint8_t numero, std::size_t posizione) {
    char text[32];
    std::snprintf(text, sizeof text, "L%u:%02zu", static_cast<unsigned>(numero), posizione + 1);
    return text;
}

Liste::Liste() {
    for (std::uint8_t n = 1; n <= QUANTE; ++n)
        liste_[n - 1].numero = n;
}

Lista* Liste::lista(std::uint8_t numero) {
    return numero >= 1 && numero <= QUANTE ? &liste_[numero - 1] : nullptr;
}

const Lista* Liste::lista(std::uint8_t numero) const {
    return const_cast<Liste*>(this)->lista(numero);
}

Liste Liste::dal_testo(std::string_view text) {
    Liste liste;
    tx::Righe righe(text);
    const auto header = righe.prossima();
    if (header != HEADER_2 && header != HEADER_1) return liste;
    Lista* current = nullptr;
    while (auto line = righe.prossima()) {
        if (line->size() < 2) continue;
        if (line->starts_with("list ")) {
            const auto [number, name] = tx::dividi(line->substr(5));
            const auto n = tx::senza_segno(number, QUANTE);
            // A number out of range, 0 included, leaves no current list, so the entries below it
            // are dropped instead of landing in the list before.
            current = n ? liste.lista(static_cast<std::uint8_t>(*n)) : nullptr;
            if (current) current->nome = name.value_or("");
        } else if (line->starts_with("  ")) {
            const auto [index, rest] = tx::dividi(line->substr(2));
            const auto [fingerprint, label] = tx::dividi(rest.value_or(""));
            // The bound keeps the index inside `voci`. A bad index or fingerprint loses only its
            // own line, and a repeated index replaces the earlier entry.
            const auto i = tx::senza_segno(index, POSIZIONI - 1);
            const auto suono = oggetti::ObjectId::parse(fingerprint);
            if (current && i && suono) current->voci[*i] = Voce{std::string(label.value_or("")), *suono};
        }
    }
    return liste;
}

std::string Liste::testo() const {
    std::string text(HEADER_2);
    text += '\n';
    for (const Lista& lista : liste_) {
        const bool empty =
            std::none_of(lista.voci.begin(), lista.voci.end(), [](const auto& v) { return v; });
        // A list with a name but no entries is still written, so the name survives; one with
        // neither comes back empty from the constructor anyway.
        if (lista.nome.empty() && empty) continue;
        text += "list " + std::to_string(lista.numero) + " " + tx::una_riga(lista.nome) + "\n";
        for (std::size_t i = 0; i < POSIZIONI; ++i)
            if (const auto& voce = lista.voci[i])
                text += "  " + std::to_string(i) + " " + voce->suono.hex() + " " + tx::una_riga(voce->nome) +
                        "\n";
    }
    return text;
}

Liste Liste::carica(const snapshot::Libreria& libreria) {
    return carica_da(libreria, FILE_LIBRERIA);
}

Liste Liste::carica_da(const snapshot::Libreria& libreria, std::string_view nome_file) {
    const auto text = leggi_testo(libreria.base() / nome_file);
    return text ? dal_testo(*text) : Liste();
}

Result<void, atomic::IoError> Liste::salva(const snapshot::Libreria& libreria) const {
    return salva_in(libreria, FILE_LIBRERIA);
}

Result<void, atomic::IoError> Liste::salva_in(const snapshot::Libreria& libreria,
                                              std::string_view nome_file) const {
    // The library root is prepared before the file is written; if that fails, nothing is saved.
    if (auto root = migrazione::prepara_radice(libreria.root()); !root) return root;
    return atomic::scrivi(libreria.base() / nome_file, testo());
}

Conversione migra_voci(const snapshot::Libreria& libreria) {
    Conversione conversione;
    const oggetti::ObjectStore store = libreria.objects();
    for (std::string_view nome_file : {FILE_LIBRERIA, FILE_STRUMENTO}) {
        const auto text = leggi_testo(libreria.base() / nome_file);
        // Only version 1 files are converted, so running this again leaves converted ones alone.
        if (!text || prima_riga(*text) != HEADER_1) continue;
        Liste liste = Liste::dal_testo(*text);
        per_ogni_voce(liste, [&](Lista&, std::size_t, Voce& voce) {
            if (auto bytes = store.get(voce.suono, oggetti::contenuto))
                if (auto program = program::parse(*bytes)) {
                    voce.suono = oggetti::impronta(program->sound_bytes());
                    ++conversione.tradotte;
                    return;
                }
            // An entry whose object is missing or does not parse keeps its old fingerprint, and
            // still goes into the version 2 file.
            ++conversione.lasciate;
        });
        // Left in version 1 when it cannot be written: converted at the next start.
        (void)liste.salva_in(libreria, nome_file);
    }
    return conversione;
}

std::vector<Riparata> ripara_orfane(const snapshot::Libreria& libreria, const Orfana& orfana,
                                    const PerNome& per_nome) {
    struct Caricato {
        std::string_view nome_file;
        Liste liste;
    };
    std::vector<Caricato> files;
    for (std::string_view nome_file : {FILE_LIBRERIA, FILE_STRUMENTO}) {
        std::error_code ec;
        if (fs::exists(libreria.base() / nome_file, ec))
            files.push_back({nome_file, Liste::carica_da(libreria, nome_file)});
    }

    // The first entry met decides for every entry of its fingerprint, in both files.
    std::unordered_map<oggetti::ObjectId, oggetti::ObjectId> relinked;
    // Fingerprints whose first entry found no match by name. If "A" and "B" share one and "A"
    // finds nothing, "B" is not tried.
    std::unordered_set<oggetti::ObjectId> stuck;
    for (const Caricato& file : files)
        per_ogni_voce(file.liste, [&](const Lista&, std::size_t, const Voce& voce) {
            if (relinked.contains(voce.suono) || stuck.contains(voce.suono) || !orfana(voce.suono)) return;
            if (auto found = per_nome(voce.nome))
                relinked.emplace(voce.suono, *found);
            else
                stuck.insert(voce.suono);
        });
    // Nothing is changed until both files have been walked, so a match found in one also repairs
    // the other.
    if (relinked.empty()) return {};

    std::vector<Riparata> riparate;
    for (Caricato& file : files) {
        bool changed = false;
        per_ogni_voce(file.liste, [&](Lista& lista, std::size_t i, Voce& voce) {
            const auto to = relinked.find(voce.suono);
            if (to == relinked.end()) return;
            voce.suono = to->second;
            changed = true;
            // Repairs in the other file are made too, but not reported.
            if (file.nome_file == FILE_LIBRERIA) riparate.push_back({voce.nome, i, lista.numero});
        });
        if (changed) (void)file.liste.salva_in(libreria, file.nome_file);
    }
    return riparate;
}

} // namespace tessaril::liste
