/*
 * Answers the page's two update commands: is there a newer version, and install it. Both build
 * their own Aggiornatore through ottieni and query the endpoint again, so neither needs the other
 * to have run first. The check turns the offer into a Disponibile with its date as text, while the
 * install goes on through download, installation and restart, stopping at the first step that
 * fails and handing back its error.
 */
#include "tessaril-app/funzioni/aggiornamenti/aggiornamenti.h"

#include "tessaril-app/aggiornatore/aggiornatore.h"
#include "tessaril-app/aggiornatore/installazione.h"
#include "tessaril-app/avvio/configurazione.h"
#include "tessaril-app/luoghi/luoghi.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tessaril::aggiornamenti {

namespace {

using aggiornatore::Aggiornatore;

// The updater for this program: its endpoint (which the environment may replace), the key it was
// built with (or the shell's), and the running version.
Result<Aggiornatore, std::string> ottieni(const applicazione::App& app) {
    const auto& c = configurazione::configurazione();
    return Aggiornatore::ottieni({
        luoghi::indirizzo_aggiornamenti().value_or(c.aggiornamenti),
        app.chiave_aggiornamenti(),
        c.versione,
        luoghi::file_ca(),
    });
}

} // namespace

void to_json(nlohmann::ordered_json& json, const Disponibile& d) {
    // An absent note or date is written as null, so the four keys are there in every answer.
    json = nlohmann::ordered_json{
        {"versione", d.versione},
        {"versione_attuale", d.versione_attuale},
        {"note", d.note ? nlohmann::ordered_json(*d.note) : nlohmann::ordered_json(nullptr)},
        {"pubblicato", d.pubblicato ? nlohmann::ordered_json(*d.pubblicato) : nlohmann::ordered_json(nullptr)},
    };
}

std::string pubblicato(const aggiornatore::Data& d) {
    char frazione[16];
    // Padding to nine digits keeps the zeros that give the fraction its value: 120000000 trims to
    // "12", while 1 stays "000000001".
    std::snprintf(frazione, sizeof frazione, "%09u", static_cast<unsigned>(d.nanosecondi));
    std::string cifre = frazione;
    while (cifre.size() > 1 && cifre.back() == '0') cifre.pop_back();
    // The fields come from the absolute value and the sign from the original, or each field could
    // carry its own minus: -19800 seconds gives '-' and 05:30:00.
    const int scarto = std::abs(d.scarto_secondi);
    char testo[96];
    std::snprintf(testo, sizeof testo, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:%02d", d.anno, d.mese, d.giorno,
                  d.ora, d.minuti, d.secondi, cifre.c_str(), d.scarto_secondi < 0 ? '-' : '+', scarto / 3600,
                  scarto / 60 % 60, scarto % 60);
    return testo;
}

Result<std::optional<Disponibile>, std::string> controlla_aggiornamento(applicazione::App& app) {
    const std::string attuale = configurazione::configurazione().versione;
    auto aggiornatore = ottieni(app);
    if (!aggiornatore) return fail(std::move(aggiornatore).error());
    auto offerta = aggiornatore->controlla();
    if (!offerta) return fail(std::move(offerta).error());
    if (!*offerta) return std::optional<Disponibile>();
    auto& o = **offerta;
    return std::optional<Disponibile>(Disponibile{
        std::move(o.versione),
        attuale,
        std::move(o.note),
        o.pubblicato ? std::optional<std::string>(pubblicato(*o.pubblicato)) : std::nullopt,
    });
}

Result<void, std::string> installa_aggiornamento(stato::Stato& stato, applicazione::App& app) {
    // This refusal and the next come before ottieni, so neither contacts the update host.
    if (*stato.occupato()) return fail(std::string(IN_SCRITTURA));
    const auto installata = app.installazione();
    if (!installata) return fail(std::string(DA_BUILD));
    auto aggiornatore = ottieni(app);
    if (!aggiornatore) return fail(std::move(aggiornatore).error());
    // The offer the page showed is not reused: it may have been withdrawn since.
    auto offerta = aggiornatore->controlla();
    if (!offerta) return fail(std::move(offerta).error());
    if (!*offerta) return fail(std::string(NESSUNO));
    auto pacchetto = aggiornatore->scarica(**offerta);
    if (!pacchetto) return fail(std::move(pacchetto).error());
    auto nuovo = aggiornatore::installa(*pacchetto, *installata);
    if (!nuovo) return fail(std::move(nuovo).error());
    return app.riavvia(*nuovo);
}

} // namespace tessaril::aggiornamenti
