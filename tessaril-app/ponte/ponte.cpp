#include "tessaril-app/ponte/ponte.h"

#include "tessaril-app/aggiornatore/installazione.h"
#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/funzioni/cartella/esporta.h"
#include "tessaril-app/luoghi/luoghi.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaril::ponte {

std::string messaggio_risposta(const Json& id, tabella::Esito esito) {
    // Put together from its written pieces, so that a value already written goes in as it is: the bytes
    // are those of the whole message written at once.
    std::string m = R"({"t":"risposta","id":)" + tabella::testo(id);
    if (esito) {
        const std::string valore = std::move(*esito).testo();
        m.reserve(m.size() + valore.size() + 32);
        m += R"(,"ok":true,"valore":)";
        m += valore;
    } else {
        m += R"(,"ok":false,"errore":)";
        m += tabella::testo(esito.error());
    }
    m += '}';
    return m;
}

std::string messaggio_evento(std::string_view nome, const Json& payload) {
    return tabella::testo(Json{{"t", "evento"}, {"nome", nome}, {"payload", payload}});
}

namespace {

// A key given twice inside the call's arguments, with its place under them; none for one elsewhere.
std::optional<json_stretto::Difetto> sotto_args(std::optional<json_stretto::Difetto> doppione) {
    constexpr std::string_view ARGS = "/args/";
    if (!doppione || !doppione->dove.starts_with(ARGS)) return std::nullopt;
    doppione->dove.erase(0, ARGS.size() - 1);
    return doppione;
}

// A key given twice among the message's own members, or deeper inside one other than the arguments.
std::string messaggio_doppio(const json_stretto::Difetto& doppione) {
    const bool in_cima = doppione.dove.find('/', 1) == std::string::npos;
    return "invalid message: " + doppione.testo + (in_cima ? "" : " at " + doppione.dove);
}

} // namespace

void ricevi(std::string_view testo, tabella::Gestore& gestore, const Servizi& servizi,
            std::function<void(std::string)> invia) {
    auto [m, troppo_profondo, doppione] = tabella::leggi_json(testo);
    if (!m.is_object() || m.value("t", Json()) != "chiamata" || !m.contains("id")) return;
    // Left out where it passed the limit, a structured id would not be the caller's own any more.
    if (troppo_profondo && m["id"].is_structured()) return;
    const Json id = m["id"];
    const std::string nome = m.value("nome", Json()).is_string() ? m["nome"].get<std::string>() : "";
    Json argomenti = m.contains("args") ? std::move(m["args"]) : Json::object();
    tabella::Risposta risposta([id, invia = std::move(invia)](tabella::Esito esito) {
        invia(messaggio_risposta(id, std::move(esito)));
    });
    if (troppo_profondo) return risposta(fail(std::string(tabella::TROPPO_PROFONDO)));
    // The reader names only the first key given twice, and one may hide another after it: the call ends
    // at the first, wherever it lies.
    auto negli_args = sotto_args(doppione);
    if (doppione && !negli_args) return risposta(fail(messaggio_doppio(*doppione)));
    if (const auto servizio = servizi.find(nome); servizio != servizi.end()) {
        if (negli_args) return risposta(fail(tabella::argomenti_doppi(nome, *negli_args)));
        servizio->second(argomenti, std::move(risposta));
    } else if (nome.starts_with("guscio:")) {
        risposta(fail("Command " + nome + " not found"));
    } else {
        gestore.servi(nome, std::move(argomenti), std::move(risposta), std::move(negli_args));
    }
}

avvio::Migrazioni avvio_del_programma() {
    return {avvio::migra_libreria, avvio::migra_impronte, avvio::migra_voci_liste, [] {
                const std::filesystem::path programmi = cartella::in_uso();
                std::vector<std::filesystem::path> accanto{programmi / cartella::IMPORTS,
                                                           programmi / cartella::EXPORTS,
                                                           programmi / cartella::PACKS};
                // An install killed while it unpacked leaves its staging folder beside the program.
                if (auto installata = aggiornatore::installata(luoghi::cartella_del_programma()))
                    accanto.push_back(installata->parent_path());
                avvio::sgombera_avanzi(luoghi::libreria_predefinita(), accanto);
                // An export may be built in any folder the user picks: each one in progress is recorded.
                esporta::sgombera_esportazioni_interrotte();
            }};
}

} // namespace tessaril::ponte
