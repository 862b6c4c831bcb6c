#include "tessaril-app/ponte/ponte.h"

#include <optional>
#include <string_view>
#include <utility>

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

// A key given twice inside the call's arguments, with its place under them. One given twice among the
// message's own members is not about the arguments: there the last one counts.
std::optional<json_stretto::Difetto> sotto_args(std::optional<json_stretto::Difetto> doppione) {
    constexpr std::string_view ARGS = "/args/";
    if (!doppione || !doppione->dove.starts_with(ARGS)) return std::nullopt;
    doppione->dove.erase(0, ARGS.size() - 1);
    return doppione;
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
    if (const auto servizio = servizi.find(nome); servizio != servizi.end())
        servizio->second(argomenti, std::move(risposta));
    else if (nome.starts_with("guscio:"))
        risposta(fail("Command " + nome + " not found"));
    else
        gestore.servi(nome, std::move(argomenti), std::move(risposta), sotto_args(std::move(doppione)));
}

} // namespace tessaril::ponte
