#include "tessaril-app/funzioni/liste/liste_scrivi.h"

#include "tessaril-app/funzioni/liste/liste_piano.h"
#include "tessaril-app/funzioni/vorne/vorne.h"
#include "tessaril-library/snapshot.h"

#include <algorithm>
#include <optional>

namespace tessaril::liste {

namespace {

using Lette = std::array<vorne::ListaVorne, QUANTE>;

constexpr const char* CAMBIATE = "The Set Lists on this Tessaril changed since the plan above was drawn up. "
                                 "Nothing was written. Look at it again.";

const ListaCambio* cambio_di(const Piano& p, std::size_t k) {
    const auto c = std::find_if(p.risposta.cambi.begin(), p.risposta.cambi.end(),
                                [&](const ListaCambio& c) { return c.numero == k + 1; });
    return c == p.risposta.cambi.end() ? nullptr : &*c;
}

bool ferma(const Piano& p, std::size_t k) {
    return std::any_of(p.risposta.ferme.begin(), p.risposta.ferme.end(),
                       [&](const ListaFerma& f) { return f.numero == k + 1; });
}

// The name list k should come back with.
std::string nome_previsto(const Piano& p, std::size_t k) {
    const ListaCambio* c = cambio_di(p, k);
    return c ? c->nome_dopo : nome_pulito(p.strumento[k].nome);
}

// The first difference between what came back and the plan, as the user's sentence.
std::optional<std::string> differenza(const Piano& p, const Lette& lette) {
    for (std::size_t k = 0; k < QUANTE; ++k) {
        std::size_t diverse = 0;
        for (std::size_t e = 0; e < vorne::VOCI_LISTA; ++e)
            diverse += lette[k].programmi[e] != p.previste[k][e];
        if (diverse > 0)
            return "Set List " + std::to_string(k + 1) + " came back with " + std::to_string(diverse) +
                   " entries different from what was sent. The copy taken before the update still has the "
                   "old ones.";
    }
    for (const ListaCambio& c : p.risposta.cambi) {
        const vorne::ListaVorne& letta = lette[c.numero - 1];
        if (c.nome_cambia && nome_pulito(letta.nome) != c.nome_dopo)
            return "Set List " + std::to_string(c.numero) + " came back named \xE2\x80\x9C" + letta.nome +
                   "\xE2\x80\x9D instead of \xE2\x80\x9C" + c.nome_dopo + "\xE2\x80\x9D.";
    }
    return std::nullopt;
}

// Records what the instrument holds now, list by list: the library's list when it came back as planned
// (the copy's own for a list the plan stopped, which was not written), the copy's own when it came back
// as it was before the write, and otherwise the list as read back.
//
// The fingerprint files then take what came back. A list that kept the copy's own keeps its own last
// fingerprint too: it may be the one changed on the panel, and a new fingerprint would hide the change
// from every later plan. The one fingerprint of all nine lists cannot keep one list's, so it is not
// taken when a list kept the copy's own while the plan found the lists changed since it was; nor is a
// fingerprint per list then started, as nothing tells which list was changed.
Result<void, std::string> registra(stato::Stato& stato, const Piano& p, const Lette& lette) {
    auto lib = libreria(stato);
    if (!lib) return fail(std::move(lib).error());
    const Liste prima = Liste::carica_da(*lib, FILE_STRUMENTO);
    Liste copia;
    Impronte impronte = impronte_delle_liste(lette);
    bool tenuta = false;
    {
        auto cache = stato.cache();
        auto target = stato.target();
        for (std::size_t k = 0; k < QUANTE; ++k) {
            const std::uint8_t numero = static_cast<std::uint8_t>(k + 1);
            const std::string nome = nome_pulito(lette[k].nome);
            const bool come_previsto = lette[k].programmi == p.previste[k] && nome == nome_previsto(p, k);
            const bool come_prima =
                lette[k].programmi == p.strumento[k].programmi && nome == nome_pulito(p.strumento[k].nome);
            if (come_previsto && !ferma(p, k)) {
                *copia.lista(numero) = *p.libreria.lista(numero);
            } else if (come_previsto || come_prima) {
                *copia.lista(numero) = *prima.lista(numero);
                if (p.impronte) impronte[k] = (*p.impronte)[k];
                tenuta = true;
            } else {
                *copia.lista(numero) = in_libreria(*cache, *target, numero, lette[k]);
            }
        }
    }
    if (auto salvato = copia.salva_in(*lib, FILE_STRUMENTO); !salvato) return fail(salvato.error().text);
    const bool nascosta = tenuta && p.impronta_diversa;
    if (!nascosta) scrivi_impronta(*lib, impronta_del_contenuto(lette));
    if (p.impronte || !nascosta) scrivi_impronte(*lib, impronte);
    return {};
}

} // namespace

void to_json(nlohmann::ordered_json& json, const EsitoScrittura& e) {
    json = nlohmann::ordered_json::object();
    json["liste_scritte"] = e.liste_scritte;
    json["voci_scritte"] = e.voci_scritte;
    json["nomi_scritti"] = e.nomi_scritti;
    json["ferme"] = e.ferme;
}

Result<EsitoScrittura, std::string> liste_scrivi(stato::Stato& stato, applicazione::App& app,
                                                 const std::string& impronta) {
    const auto strumento = vorne::dove(app);
    if (!strumento) return fail(std::string(NESSUNO_STRUMENTO));
    const auto turno = turno_del_file_di_lavoro();
    auto p = piano(app, stato);
    if (!p) return fail(std::move(p).error());
    if (p->risposta.impronta != impronta) return fail(std::string(CAMBIATE));

    EsitoScrittura esito;
    for (const ListaFerma& f : p->risposta.ferme)
        esito.ferme.push_back(f.numero);
    if (p->risposta.cambi.empty()) return esito;

    const auto& file = p->lavoro.percorso();
    for (const ListaCambio& c : p->risposta.cambi) {
        if (c.nome_cambia) {
            if (auto fatto = vorne::lista_rinomina(*strumento, file, c.numero, c.nome_dopo); !fatto)
                return fail(std::move(fatto).error());
            ++esito.nomi_scritti;
        }
        if (!c.voci.empty()) {
            if (auto fatto = vorne::lista_sostituisci(*strumento, file, c.numero, p->previste[c.numero - 1]);
                !fatto)
                return fail(std::move(fatto).error());
            esito.voci_scritte += c.voci.size();
        }
        ++esito.liste_scritte;
    }

    if (auto caricato = vorne::lavoro::liste_carica(*strumento, file); !caricato) {
        // The instrument may hold part of the upload: what it holds is recorded when it can be read.
        if (auto riletta = leggi_dallo_strumento(app, stato)) (void)registra(stato, *p, riletta->liste);
        return fail(std::move(caricato).error());
    }
    auto riletta = leggi_dallo_strumento(app, stato);
    if (!riletta) return fail(std::move(riletta).error());
    const auto diversa = differenza(*p, riletta->liste);
    auto registrata = registra(stato, *p, riletta->liste);
    if (diversa) return fail(*diversa);
    if (!registrata) return fail(std::move(registrata).error());
    return esito;
}

} // namespace tessaril::liste
