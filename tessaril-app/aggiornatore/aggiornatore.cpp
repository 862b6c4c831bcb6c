/*
 * Fetches a release manifest, decides whether it offers something newer than the running version,
 * and downloads the offered package. Both requests go through one helper that turns an HTTP answer
 * into its body or an error text. The factory checks the settings before it builds an object, and
 * the other two methods rely on that. A caller asks for an offer first, then passes it to the
 * download, which checks the signature before returning the bytes. Nothing is remembered between
 * calls.
 */
#include "tessaril-app/aggiornatore/aggiornatore.h"

#include "tessaril-app/rete/http.h"

#include <chrono>
#include <cstddef>
#include <utility>

namespace tessaril::aggiornatore {

namespace {

using namespace std::chrono_literals;

// A manifest is a few hundred bytes; a package is the whole program with its resources.
constexpr std::size_t TETTO_MANIFESTO = std::size_t{8} << 20;
constexpr std::size_t TETTO_PACCHETTO = std::size_t{512} << 20;

constexpr std::string_view HTTPS = "https://";

// The answer's body, or the failure as one sentence.
Result<std::string, std::string> prendi(const http::Richiesta& richiesta) {
    auto risposta = http::esegui(richiesta);
    if (!risposta) return fail(std::move(risposta).error().testo);
    return std::move(risposta->corpo);
}

} // namespace

Aggiornatore::Aggiornatore(Impostazioni impostazioni, ChiavePubblica chiave)
    : impostazioni_(std::move(impostazioni)), chiave_(chiave) {}

Result<Aggiornatore, std::string> Aggiornatore::ottieni(const Impostazioni& impostazioni) {
    if (!impostazioni.indirizzo.starts_with(HTTPS))
        return fail(std::string("updater: the address of the update list must begin with https://"));
    if (impostazioni.chiave.empty()) return fail(std::string(SENZA_CHIAVE));
    auto chiave = chiave_da_base64(impostazioni.chiave);
    if (!chiave) return fail("updater: " + chiave.error());
    // Comparing the version with itself is a validity test: the comparison has no value when the
    // text is not a semantic version.
    if (!confronta(impostazioni.versione, impostazioni.versione))
        return fail("updater: the running version \"" + impostazioni.versione +
                    "\" is not a semantic version");
    return Aggiornatore(impostazioni, *chiave);
}

Result<std::optional<Offerta>, std::string> Aggiornatore::controlla() const {
    http::Richiesta richiesta;
    richiesta.url = impostazioni_.indirizzo;
    richiesta.limite = 20s;
    richiesta.tetto = TETTO_MANIFESTO;
    richiesta.file_ca = impostazioni_.file_ca;
    richiesta.senza_risposta = "the update list could not be reached";
    richiesta.stato = "the update list answered";
    richiesta.interrotta = "the update list could not be read";
    auto testo = prendi(richiesta);
    if (!testo) return fail(std::move(testo).error());
    auto offerta = leggi(*testo, piattaforma());
    if (!offerta) return fail("the update list could not be used: " + offerta.error());
    // Both versions were checked to be semantic versions, so they always compare.
    if (confronta(offerta->versione, impostazioni_.versione).value_or(0) <= 0)
        return std::optional<Offerta>();
    // With 1.9.0 running, an offered 1.10.0 gets here, while 1.9.0 and 1.8.5 end above as an empty
    // optional, which is a success and not an error.
    return std::optional(std::move(*offerta));
}

Result<std::string, std::string> Aggiornatore::scarica(const Offerta& offerta) const {
    // The offer arrives from the caller as plain data, so its scheme is checked here whatever
    // produced it.
    if (!offerta.indirizzo.starts_with(HTTPS))
        return fail(std::string("the update can only be downloaded over https"));
    http::Richiesta richiesta;
    richiesta.url = offerta.indirizzo;
    richiesta.limite = 300s;
    richiesta.tetto = TETTO_PACCHETTO;
    richiesta.file_ca = impostazioni_.file_ca;
    richiesta.senza_risposta = "the update could not be downloaded";
    richiesta.stato = "the update's download answered";
    richiesta.interrotta = "the update could not be downloaded";
    auto pacchetto = prendi(richiesta);
    if (!pacchetto) return fail(std::move(pacchetto).error());
    // Not one byte is handed on before the signature is known to be good.
    if (auto firmato = verifica(*pacchetto, offerta.firma, chiave_); !firmato) return fail(firmato.error());
    // Without the move, the dereferenced result would be copied, and the package can be large.
    return std::move(*pacchetto);
}

} // namespace tessaril::aggiornatore
