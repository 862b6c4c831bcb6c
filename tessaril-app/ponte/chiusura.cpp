#include "tessaril-app/ponte/chiusura.h"

#include "tessaril-app/funzioni/liste/liste_piano.h"
#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/ponte/menu.h"

namespace tessaril::chiusura {

void to_json(nlohmann::ordered_json& json, const Sospeso& sospeso) {
    json = nlohmann::ordered_json::object();
    json["da_scrivere"] = sospeso.da_scrivere;
    json["in_scrittura"] = sospeso.in_scrittura;
    json["liste"] = sospeso.liste;
}

std::optional<Sospeso> in_sospeso(stato::Stato& stato) {
    const bool in_scrittura = *stato.occupato();
    // Nothing read or restored yet: there is nothing to write either.
    const auto bilancio = comandi::bilancio(stato);
    const std::size_t da_scrivere = bilancio ? bilancio->da_scrivere : 0;
    // Set Lists changed here stay in the library, and the next start keeps them: alone they lose nothing.
    if (!in_scrittura && da_scrivere == 0) return std::nullopt;
    // Without a unit known there are no lists of its to name.
    auto liste = liste::liste_da_scrivere(stato);
    return Sospeso{da_scrivere, in_scrittura, liste ? std::move(*liste) : std::vector<std::uint8_t>{}};
}

bool Chiusura::chiedi(stato::Stato& stato, eventi::Eventi& eventi) {
    {
        std::lock_guard presa(lock_);
        if (in_attesa_) return true;
    }
    if (!in_sospeso(stato)) return true;
    {
        std::lock_guard presa(lock_);
        in_attesa_ = true;
    }
    eventi::manda(eventi, menu::EVENTO, ID_ESCI);
    return false;
}

void Chiusura::sentita() {
    std::lock_guard presa(lock_);
    in_attesa_ = false;
}

std::optional<Sospeso> esci(stato::Stato& stato, applicazione::App& app, Chiusura& chiusura, bool forza) {
    chiusura.sentita();
    const auto sospeso = in_sospeso(stato);
    if (sospeso && !forza) return sospeso;
    app.esci(sospeso && sospeso->in_scrittura);
    return std::nullopt;
}

} // namespace tessaril::chiusura
