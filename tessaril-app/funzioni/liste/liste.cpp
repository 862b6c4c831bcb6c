/*
 * Turns the stored lists into the answer shown to the user, linking each entry to the slot where
 * the instrument now holds its sound. An entry carries a sound fingerprint and a name but no slot,
 * so suoni first takes a sorted picture of the instrument's programs and dove searches it. The
 * path through liste_leggi is fixed: find the unit's library, repair orphaned entries, load the
 * lists, then build the view from them. The to_json functions give the results their JSON form,
 * with null for whatever is absent.
 */
#include "tessaril-app/funzioni/liste/liste.h"

#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/luoghi/registro.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

namespace tessaril::liste {

namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& json, const VoceFuori& v) {
    json = nlohmann::ordered_json::object();
    json["slot"] = v.slot ? nlohmann::ordered_json(*v.slot) : nlohmann::ordered_json(nullptr);
    json["programma"] = v.programma;
    json["nome"] = v.nome;
    json["etichetta"] = v.etichetta;
    json["orfana"] = v.orfana;
}

// Empty positions are written as null and not skipped, so an index in voci is also the position in
// the list.
void to_json(nlohmann::ordered_json& json, const ListaFuori& l) {
    json = nlohmann::ordered_json::object();
    json["numero"] = l.numero;
    json["nome"] = l.nome;
    // The reference is used only until the next key is added: an ordered_json object keeps its
    // members in a vector, and adding one may move them.
    auto& voci = json["voci"] = nlohmann::ordered_json::array();
    for (const auto& v : l.voci)
        voci.push_back(v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr));
    json["quante"] = l.quante;
    json["prima_libera"] =
        l.prima_libera ? nlohmann::ordered_json(*l.prima_libera) : nlohmann::ordered_json(nullptr);
    json["capienza"] = l.capienza;
}

void to_json(nlohmann::ordered_json& json, const VoceRiparata& v) {
    json = nlohmann::ordered_json::object();
    json["etichetta"] = v.etichetta;
    json["nome"] = v.nome;
}

void to_json(nlohmann::ordered_json& json, const ListeFuori& l) {
    json = nlohmann::ordered_json::object();
    json["liste"] = l.liste;
    json["mai_lette"] = l.mai_lette;
    json["riparate"] = l.riparate;
}

Suoni suoni(stato::Stato& stato) {
    Suoni tutti;
    {
        // The block drops the handle on the target before the sort, which needs only the copied
        // values.
        auto target = stato.target();
        tutti.reserve(target->size());
        for (const auto& [s, programma] : *target)
            tutti.push_back({s, oggetti::impronta(programma.sound_bytes()), programma.name()});
    }
    // dove relies on this order: equal sounds stand together, and within them the lowest slot
    // comes first.
    std::sort(tutti.begin(), tutti.end(), [](const Suono& a, const Suono& b) {
        return std::tie(a.suono, a.slot) < std::tie(b.suono, b.slot);
    });
    return tutti;
}

Result<snapshot::Libreria, std::string> libreria(stato::Stato& stato) {
    // An empty series means that no instrument has been read yet, so there is no unit whose folder
    // could be looked up.
    std::string serie = *stato.serie();
    if (serie.empty()) return fail(std::string("read the instrument first, so we know which unit this is"));
    auto cartella = registro::cartella_della_serie(serie);
    if (!cartella) return fail(std::move(cartella).error());
    return snapshot::Libreria(luoghi::radice(stato), std::move(*cartella));
}

namespace {

// The search compares a record with a bare fingerprint in both directions, hence two overloads.
// They look at the sound only, the first key of the sort.
struct PerSuono {
    bool operator()(const Suono& s, const oggetti::ObjectId& id) const { return s.suono < id; }
    bool operator()(const oggetti::ObjectId& id, const Suono& s) const { return id < s.suono; }
};

} // namespace

// Expects the order made by suoni. With one sound in slot 3 as "A" and slot 7 as "B", an entry
// named "B" gives 7 and one named "C" gives 3.
std::optional<slot::Slot> dove(const Suoni& suoni, const Voce& voce) {
    const auto [da, a] = std::equal_range(suoni.begin(), suoni.end(), voce.suono, PerSuono{});
    if (da == a) return std::nullopt;
    // The sound's slots come in order: the first with the entry's name, else the first at all.
    const auto stesso_nome = std::find_if(da, a, [&](const Suono& s) { return s.nome == voce.nome; });
    return (stesso_nome == a ? da : stesso_nome)->slot;
}

// Hashes every program again on each call; for many entries, take the picture once and use the
// other overload.
std::optional<slot::Slot> dove(stato::Stato& stato, const Voce& voce) {
    return dove(suoni(stato), voce);
}

ListaFuori fuori(const Suoni& suoni, const Lista& lista) {
    ListaFuori l;
    l.numero = lista.numero;
    l.nome = lista.nome;
    std::optional<std::size_t> vuota;
    std::optional<std::size_t> su_uno;
    for (std::size_t i = 0; i < POSIZIONI; ++i) {
        const auto& voce = lista.voci[i];
        if (!voce) {
            if (!vuota) vuota = i;
            continue;
        }
        ++l.quante;
        const std::optional<slot::Slot> s = dove(suoni, *voce);
        // An entry without a slot compares unequal here, so orphans do not count as standing on
        // slot 1.
        if (s == slot::Slot{1} && !su_uno) su_uno = i;
        l.voci[i] =
            VoceFuori{s, s ? "P" + slot::show(*s) : "\xE2\x80\x94", voce->nome, lista.etichetta(i), !s};
    }
    // An empty position wins even if it comes later: with slot 1's sound at index 4 and a gap at
    // index 9, the result is 9. In a full list it is 4, and none if no entry leads to slot 1.
    l.prima_libera = vuota ? vuota : su_uno;
    return l;
}

namespace {

// What the repair asks of the target map: which sounds named programs carry, and which sound a name
// stands for when it stands for one only.
struct Indice {
    std::set<oggetti::ObjectId> suoni;
    // None for a name carried by programs of different sounds.
    std::map<std::string, std::optional<oggetti::ObjectId>, std::less<>> per_nome;

    explicit Indice(const Suoni& tutti) {
        for (const Suono& s : tutti) {
            // Unnamed programs stay out of both tables, so a sound carried only by them counts as
            // missing for the repair, although dove would still find it.
            if (s.nome.empty()) continue;
            suoni.insert(s.suono);
            auto [dove, nuovo] = per_nome.try_emplace(s.nome, s.suono);
            // Once cleared, a name stays cleared: for sounds A, B, A under one name, B empties the
            // entry and the last A differs from the empty value, so it is not put back.
            if (!nuovo && dove->second != s.suono) dove->second.reset();
        }
    }
};

} // namespace

Result<ListeFuori, std::string> liste_leggi(stato::Stato& stato) {
    auto lib = libreria(stato);
    if (!lib) return fail(std::move(lib).error());

    // Built on first need and then shared by the repair and the view, so each sound is hashed once.
    std::optional<Suoni> tutti;
    auto presi = [&]() -> const Suoni& {
        if (!tutti) tutti = suoni(stato);
        return *tutti;
    };
    std::optional<Indice> indice;
    auto indicizzato = [&]() -> const Indice& {
        if (!indice) indice.emplace(presi());
        return *indice;
    };

    ListeFuori risposta;
    // The repair calls back only when it needs an answer, so the index is not built unless it
    // asks.
    const std::vector<Riparata> riparate = ripara_orfane(
        *lib, [&](const oggetti::ObjectId& suono) { return !indicizzato().suoni.contains(suono); },
        [&](std::string_view nome) -> std::optional<oggetti::ObjectId> {
            if (nome.empty()) return std::nullopt;
            const Indice& i = indicizzato();
            const auto trovato = i.per_nome.find(nome);
            return trovato == i.per_nome.end() ? std::nullopt : trovato->second;
        });
    for (const Riparata& r : riparate)
        risposta.riparate.push_back({etichetta(r.lista, r.posizione), r.nome});

    // Loaded after the repair, so that the view shows the repaired entries.
    const Liste liste = Liste::carica(*lib);
    for (std::size_t n = 0; n < QUANTE; ++n)
        risposta.liste[n] = fuori(presi(), liste.tutte()[n]);

    std::error_code errore;
    // The error code keeps exists from throwing; a place that cannot be examined counts as never
    // read.
    risposta.mai_lette = !fs::exists(lib->base() / FILE_STRUMENTO, errore) || errore;
    return risposta;
}

} // namespace tessaril::liste
