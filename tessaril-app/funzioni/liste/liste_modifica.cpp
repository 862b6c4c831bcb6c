#include "tessaril-app/funzioni/liste/liste_modifica.h"

#include "tessaril-library/oggetti.h"
#include "tessaril-library/testo.h"

#include <functional>
#include <utility>

namespace tessaril::liste {

namespace {

constexpr const char* NESSUNA_POSIZIONE = "no slot there";

// One list changed in memory: done, or the sentence that stops the edit before anything is saved.
using Cambio = std::function<Result<void, std::string>(Lista&)>;

// The steps every edit shares: the unit's library, its lists read afresh, the one list changed, the file
// written whole, the view read back from disk.
Vista modifica(stato::Stato& stato, std::uint8_t numero, const Cambio& cambia) {
    auto lib = libreria(stato);
    if (!lib) return fail(std::move(lib).error());
    Liste liste = Liste::carica(*lib);
    Lista* lista = liste.lista(numero);
    if (!lista) return fail(std::string("no such list"));
    if (auto fatto = cambia(*lista); !fatto) return fail(std::move(fatto).error());
    if (auto salvato = liste.salva(*lib); !salvato) return fail(atomic::to_string(salvato.error()));
    return liste_leggi(stato);
}

// The entry a slot's program makes: its name, and the sound it will follow. The caller holds the map.
Result<Voce, std::string> voce_da(const SlotMap& mappa, std::uint16_t s) {
    const auto trovato = mappa.find(s);
    if (trovato == mappa.end()) return fail(std::string("that slot has not been read yet"));
    std::string nome = trovato->second.name();
    if (nome.empty())
        return fail(std::string("that slot is empty: there is no sound for the list to follow"));
    return Voce{std::move(nome), oggetti::impronta(trovato->second.sound_bytes())};
}

} // namespace

Vista lista_nome(stato::Stato& stato, std::uint8_t numero, const std::string& nome) {
    return modifica(stato, numero, [&](Lista& lista) -> Result<void, std::string> {
        lista.nome = std::string(testo::taglia(nome));
        return {};
    });
}

Vista lista_metti(stato::Stato& stato, std::uint8_t numero, std::size_t indice,
                  const std::vector<std::uint16_t>& slot) {
    std::vector<Voce> voci;
    {
        auto target = stato.target();
        for (const std::uint16_t s : slot) {
            auto voce = voce_da(*target, s);
            if (!voce) return fail(std::move(voce).error());
            voci.push_back(std::move(*voce));
        }
    }
    return modifica(stato, numero, [&](Lista& lista) -> Result<void, std::string> {
        // Written so that no sum can wrap, whatever `indice` the page sends.
        const std::size_t entrano = indice < POSIZIONI ? POSIZIONI - indice : 0;
        if (voci.size() > entrano)
            return fail("the list ends at " + std::to_string(POSIZIONI) + ": the last " +
                        std::to_string(voci.size() - entrano) + " would fall outside");
        for (std::size_t k = 0; k < voci.size(); ++k)
            lista.voci[indice + k] = std::move(voci[k]);
        return {};
    });
}

Vista lista_muovi(stato::Stato& stato, std::uint8_t numero, std::size_t da, std::size_t a) {
    return modifica(stato, numero, [&](Lista& lista) -> Result<void, std::string> {
        if (da >= POSIZIONI || a >= POSIZIONI) return fail(std::string(NESSUNA_POSIZIONE));
        std::swap(lista.voci[da], lista.voci[a]);
        return {};
    });
}

Vista lista_togli(stato::Stato& stato, std::uint8_t numero, std::size_t indice) {
    return modifica(stato, numero, [&](Lista& lista) -> Result<void, std::string> {
        if (indice >= POSIZIONI) return fail(std::string(NESSUNA_POSIZIONE));
        lista.voci[indice].reset();
        return {};
    });
}

Vista lista_aggiungi(stato::Stato& stato, std::uint8_t numero, std::uint16_t slot) {
    Result<Voce, std::string> voce = voce_da(*stato.target(), slot);
    if (!voce) return fail(std::move(voce).error());
    return modifica(stato, numero, [&](Lista& lista) -> Result<void, std::string> {
        // The view's own rule, so the entry lands where the page showed the next one would.
        const std::optional<std::size_t> dove = fuori(suoni(stato), lista).prima_libera;
        if (!dove)
            return fail("list " + std::to_string(numero) + " is full: " + std::to_string(POSIZIONI) +
                        " slots is the limit");
        lista.voci[*dove] = std::move(*voce);
        return {};
    });
}

Vista lista_da_tag(stato::Stato& stato, std::uint8_t numero, std::uint8_t bit) {
    if (bit >= 64) return fail(std::string("that tag does not exist"));
    std::vector<Voce> voci;
    {
        auto target = stato.target();
        for (const auto& [s, programma] : *target) {
            if (voci.size() == POSIZIONI) break;
            if (!((programma.tags() >> bit) & 1U)) continue;
            // An unnamed program is an empty slot, whatever its tag bits say.
            if (auto voce = voce_da(*target, s)) voci.push_back(std::move(*voce));
        }
    }
    if (voci.empty()) return fail(std::string("no Program carries that tag"));
    return modifica(stato, numero, [&](Lista& lista) -> Result<void, std::string> {
        lista.voci = {};
        for (std::size_t k = 0; k < voci.size(); ++k)
            lista.voci[k] = std::move(voci[k]);
        return {};
    });
}

} // namespace tessaril::liste
