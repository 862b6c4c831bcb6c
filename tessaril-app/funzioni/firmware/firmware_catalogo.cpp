/*
 * Fetches the list of published firmware images and turns its JSON into `Voce` records, refusing
 * whatever does not fit. `firmware_disponibili` picks the address and hands it to
 * `scarica_catalogo`, which downloads the text and passes it to `leggi_catalogo`; that in turn
 * reads each entry with `leggi_voce`. Faults travel back up the same way, gaining a position in
 * the text and then a sentence for the user. No state is shared between calls.
 */
#include "tessaril-app/funzioni/firmware/firmware_catalogo.h"

#include "tessaril-app/avvio/configurazione.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/rete/http.h"

#include <optional>
#include <utility>

namespace tessaril::firmware {

namespace {

using json_stretto::Difetto;
using Json = nlohmann::ordered_json;

// The positions of the keys in the list given to `Record::apri` in `leggi_voce`. Both must keep
// the same order, or a value would land in the wrong field.
enum Campo : std::size_t { VERSIONE, NOME_FILE, URL, SHA256, BYTE, RECORD, BLOCCHI, SECONDI, NOTE };

} // namespace

// Writes the same key names that `leggi_voce` accepts, so an entry sent to the page can be read
// back.
void to_json(Json& json, const Voce& v) {
    json = Json{{"versione", v.versione}, {"file", v.file},
                {"url", v.url},           {"sha256", v.sha256},
                {"byte", v.byte},         {"record", v.record},
                {"blocchi", v.blocchi},   {"secondi_stimati", v.secondi_stimati},
                {"note", v.note}};
}

Result<Voce, Difetto> leggi_voce(const Json& json, std::string dove) {
    // `NOTE` is 8, the number of keys ahead of the only optional one.
    auto record = json_stretto::Record::apri(
        json, std::move(dove), "struct Voce",
        {"versione", "file", "url", "sha256", "byte", "record", "blocchi", "secondi_stimati", "note"}, NOTE);
    if (!record) return fail(std::move(record).error());
    const auto& r = *record;
    Voce v;
    for (const std::size_t campo : r.presenti()) {
        // Made anew for each field: the two helpers below either store the value or leave its
        // fault here, and the check after the switch ends the reading at the first fault.
        std::optional<Difetto> difetto;
        const auto testo = [&](std::string& dentro) {
            auto t = r.testo(campo);
            if (t)
                dentro = std::move(*t);
            else
                difetto = std::move(t).error();
        };
        const auto numero = [&](std::uint64_t& dentro) {
            auto n = r.u64(campo);
            if (n)
                dentro = *n;
            else
                difetto = std::move(n).error();
        };
        switch (campo) {
        case VERSIONE:
            testo(v.versione);
            break;
        case NOME_FILE:
            testo(v.file);
            break;
        case URL:
            testo(v.url);
            break;
        case SHA256:
            testo(v.sha256);
            break;
        case BYTE:
            numero(v.byte);
            break;
        case RECORD:
            numero(v.record);
            break;
        case BLOCCHI:
            numero(v.blocchi);
            break;
        case SECONDI:
            if (auto s = r.f64(campo))
                v.secondi_stimati = *s;
            else
                difetto = std::move(s).error();
            break;
        // Only `NOTE` is left for this branch. When the key is absent the loop never gets here and
        // the note stays empty.
        default:
            testo(v.note);
        }
        if (difetto) return fail(std::move(*difetto));
    }
    // Missing keys are looked for after the values, so a bad value is reported ahead of a missing
    // one.
    if (auto completo = r.completo(); !completo) return fail(std::move(completo).error());
    return v;
}

Result<Catalogo, std::string> leggi_catalogo(std::string_view testo) {
    auto json = json_stretto::leggi(testo);
    if (!json) return fail(std::move(json).error());
    // A `Difetto` knows only which value is at fault; the original text is needed to say where
    // that is. Faults from `json_stretto::leggi` above are already text and skip this step.
    const auto difetto = [&](const Difetto& d) { return fail(json_stretto::con_posizione(testo, d)); };
    auto documento = json_stretto::Record::apri(*json, "", "struct Catalogo", {"firmware"}, 1);
    if (!documento) return difetto(documento.error());
    if (auto completo = documento->completo(); !completo) return difetto(completo.error());
    // Index 0 is `firmware`, the only key asked for, and `completo` has just established that it
    // is there.
    const Json& lista = documento->valore(0);
    const std::string dove = documento->dove(0);
    if (!lista.is_array()) return difetto(Difetto{json_stretto::tipo_errato(lista, "a sequence"), dove});
    Catalogo catalogo;
    catalogo.firmware.reserve(lista.size());
    for (std::size_t i = 0; i < lista.size(); ++i) {
        auto voce = leggi_voce(lista[i], json_stretto::sotto(dove, std::to_string(i)));
        if (!voce) return difetto(voce.error());
        catalogo.firmware.push_back(std::move(*voce));
    }
    return catalogo;
}

std::string indirizzo_catalogo() {
    if (auto scelto = luoghi::catalogo_firmware()) return std::move(*scelto);
    return configurazione::sul_host_aggiornamenti(PERCORSO_CATALOGO);
}

Result<std::vector<Voce>, std::string> scarica_catalogo(const std::string& indirizzo,
                                                        std::chrono::milliseconds limite) {
    http::Richiesta richiesta;
    richiesta.url = indirizzo;
    richiesta.limite = limite;
    // 8 << 20 is 8,388,608 bytes.
    richiesta.tetto = TETTO_CATALOGO;
    richiesta.file_ca = luoghi::file_ca();
    richiesta.senza_risposta = "The firmware list could not be reached";
    richiesta.stato = "the firmware list answered";
    richiesta.interrotta = "The firmware list download stopped";
    auto risposta = http::esegui(richiesta);
    if (!risposta) return fail(std::move(risposta).error().testo);
    auto catalogo = leggi_catalogo(risposta->corpo);
    // A single bad entry also ends here, since `leggi_catalogo` refuses the whole document; the
    // text in brackets says what was wrong.
    if (!catalogo)
        return fail("the firmware list is not readable (" + catalogo.error() + "). The server answered " +
                    std::to_string(risposta->corpo.size()) +
                    " bytes that are not a catalogue — most likely an error page.");
    return std::move(catalogo->firmware);
}

Result<std::vector<Voce>, std::string> firmware_disponibili() {
    return scarica_catalogo(indirizzo_catalogo());
}

} // namespace tessaril::firmware
