/*
 * Takes a call from its JSON text to its answer. `leggi_json` parses the message, `Gestore::servi`
 * looks the name up in the table from `comandi`, `prepara` turns the arguments into a job, and
 * `esegui` runs it and hands the outcome to the `Risposta`. Commands of the mode `chiamata` run on
 * the caller's thread, the others on one of two thread pools, so an answer may come from another
 * thread. Unknown names, bad arguments and standard exceptions thrown by a job become error
 * answers, and a `Risposta` delivers at most one of them.
 */
#include "tessaril-app/ponte/tabella.h"

#include "tessaril-app/funzioni/aggiornamenti/aggiornamenti.h"
#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/funzioni/cartella/esporta.h"
#include "tessaril-app/funzioni/cartella/importa.h"
#include "tessaril-app/funzioni/cartella/pacchi.h"
#include "tessaril-app/funzioni/cartella/sfoglia.h"
#include "tessaril-app/funzioni/firmware/calibrazione.h"
#include "tessaril-app/funzioni/firmware/firmware_catalogo.h"
#include "tessaril-app/funzioni/firmware/firmware_flash.h"
#include "tessaril-app/funzioni/firmware/firmware_liste.h"
#include "tessaril-app/funzioni/firmware/firmware_modo.h"
#include "tessaril-app/funzioni/firmware/firmware_scarica.h"
#include "tessaril-app/funzioni/firmware/firmware_verifica.h"
#include "tessaril-app/funzioni/firmware/invio_curve.h"
#include "tessaril-app/funzioni/liste/liste.h"
#include "tessaril-app/funzioni/liste/liste_modifica.h"
#include "tessaril-app/funzioni/liste/liste_piano.h"
#include "tessaril-app/funzioni/liste/liste_scrivi.h"
#include "tessaril-app/funzioni/liste/liste_strumento.h"
#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/copie.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/funzioni/strumento/informazioni.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/funzioni/strumento/unita.h"
#include "tessaril-app/funzioni/vorne/vorne.h"
#include "tessaril-app/rete/json_stretto.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cmath>
#include <exception>
#include <memory>

namespace tessaril::tabella {

// Writes compact JSON. Bytes that are not valid UTF-8, as a file name may hold, are replaced with
// U+FFFD; the default handler would throw instead and the answer would be lost.
std::string testo(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Keeps text that is already JSON, so that a large value is not built as a tree only to be written
// again. The text is not checked here: it must be one complete JSON value, because it goes into
// the answer as it is.
Valore Valore::scritto(std::string testo) {
    Valore valore;
    valore.scritto_ = std::move(testo);
    return valore;
}

// A written value is parsed anew on each call, so `testo` is the cheaper way when only the text is
// needed.
Json Valore::json() const {
    return scritto_ ? Json::parse(*scritto_) : json_;
}

std::string Valore::testo() const& {
    return scritto_ ? *scritto_ : tabella::testo(json_);
}

// Chosen for a value about to be discarded, as in `std::move(*esito).testo()`: the written text is
// moved out and not copied. The value must not be read afterwards.
std::string Valore::testo() && {
    return scritto_ ? std::move(*scritto_) : tabella::testo(json_);
}

void to_json(Json& json, const Valore& valore) {
    json = valore.json();
}

JsonLetto leggi_json(std::string_view testo) {
    JsonLetto letto;
    // The last argument turns exceptions off: malformed text gives a discarded value, which is not
    // an object, so `ricevi` drops the message.
    letto.json = Json::parse(
        testo,
        [&letto](int profondita, Json::parse_event_t evento, Json&) {
            // Depth counts the containers already open, so the outermost one starts at 0 and as
            // many as PROFONDITA_MASSIMA may nest. Only the start of an object or array is tested:
            // a plain value inside the deepest permitted container is still kept.
            const bool oltre =
                profondita >= PROFONDITA_MASSIMA &&
                (evento == Json::parse_event_t::object_start || evento == Json::parse_event_t::array_start);
            letto.troppo_profondo = letto.troppo_profondo || oltre;
            // A value left out at its start is never built, and neither is anything inside it.
            return !oltre;
        },
        false);
    // The parser keeps a single value for a key given twice and reports nothing, so the text is
    // read a second time to find such keys. Malformed text and text nested too deep skip this,
    // since `ricevi` drops or refuses them without looking at `doppione`.
    if (!letto.json.is_discarded() && !letto.troppo_profondo) letto.doppione = json_stretto::doppione(testo);
    return letto;
}

// A command that lets its `Risposta` go without using it still produces an answer, so the page is
// not left waiting for that id.
Risposta::~Risposta() {
    if (consegna_) consegna_(fail(std::string("the command ended without an answer")));
}

void Risposta::operator()(Esito esito) {
    if (!consegna_) return;
    // The callback is taken out before it is called. A second answer, even one given from inside
    // the callback, then finds nothing to call, and the destructor stays silent.
    std::exchange(consegna_, nullptr)(std::move(esito));
}

// The readers convert nothing between JSON types: the number 5 is refused where a string is
// wanted, just as 0 or "true" is refused for a boolean.
Result<std::string, std::string> Lettore<std::string>::leggi(const Json& v) {
    if (!v.is_string()) return fail(tipo_errato(v, "a string"));
    return v.get<std::string>();
}

Result<bool, std::string> Lettore<bool>::leggi(const Json& v) {
    if (!v.is_boolean()) return fail(tipo_errato(v, "a boolean"));
    return v.get<bool>();
}

// Takes integers as well as fractions, so 1 and 1.0 read the same. The value passes through double
// and is rounded to the nearest float, so 0.1 does not keep its double precision.
Result<float, std::string> Lettore<float>::leggi(const Json& v) {
    if (!v.is_number()) return fail(tipo_errato(v, "f32"));
    return static_cast<float>(v.get<double>());
}

// For the key "slot" of the command "rinomina" the text begins "invalid args `slot` for command
// `rinomina`: " and ends with the reason.
std::string argomenti_errati(std::string_view chiave, std::string_view comando, std::string_view perche) {
    return "invalid args `" + std::string(chiave) + "` for command `" + std::string(comando) +
           "`: " + std::string(perche);
}

// Expects the place relative to the arguments and starting with '/', as `sotto_args` leaves it.
// "/slot" names the argument `slot` and adds no place; "/voce/nome" names `voce` and adds " at
// /nome".
std::string argomenti_doppi(std::string_view comando, const json_stretto::Difetto& doppione) {
    const auto fine = doppione.dove.find('/', 1);
    // Read as a JSON pointer so that escapes are undone: a key written "a~1b" in the place is
    // shown as "a/b". The pointer's constructor throws on text that is not empty and does not
    // start with '/'.
    const std::string chiave = Json::json_pointer(doppione.dove.substr(0, fine)).back();
    return argomenti_errati(chiave, comando,
                            fine == std::string::npos ? doppione.testo
                                                      : doppione.testo + " at " + doppione.dove.substr(fine));
}

// A pack entry comes back from the page as the catalogue gave it, read by the catalogue's rules.
template <> struct Lettore<pacchi::Voce> {
    // Only the outer shape is tested here, which gives the same kind of message as the other
    // readers; the fields are left to `voce_da_json`, whose error is passed on unchanged.
    static Result<pacchi::Voce, std::string> leggi(const Json& v) {
        if (!v.is_object()) return fail(tipo_errato(v, "a map"));
        return pacchi::voce_da_json(v);
    }
};

// A firmware entry comes back from the page as the catalogue gave it, a map or a sequence of its values,
// read by the catalogue's rules.
template <> struct Lettore<firmware::Voce> {
    static Result<firmware::Voce, std::string> leggi(const Json& v) {
        // An array is let through as well, because `leggi_voce` takes both forms; anything else
        // gets the type error here.
        if (!v.is_object() && !v.is_array()) return fail(tipo_errato(v, "a map"));
        auto letta = firmware::leggi_voce(v);
        if (!letta) {
            // The error comes in two parts, the reason and the place. The place is added only when
            // there is one, so a fault of the entry as a whole does not end in a bare " at ".
            const auto& [perche, dove] = letta.error();
            return fail(dove.empty() ? perche : perche + " at " + dove);
        }
        return std::move(*letta);
    }
};

namespace {

// The shell's own command: how many Set Lists the instrument has.
std::uint8_t liste_quante() {
    return 9;
}

Esito esegui(const Lavoro& lavoro) {
    // A command that throws would end the whole program from a worker: its call fails instead.
    try {
        return lavoro();
    } catch (const std::exception& e) {
        // The prefix tells an exception apart from an error the command returned itself, which
        // passes through with its own text.
        return fail("internal error: " + std::string(e.what()));
    }
}

} // namespace

// The names are what the page sends as `nome`, and the strings after a function are the keys of
// its arguments in the order of its parameters, so changing either breaks the page's calls.
// Parameters that come from the program itself have no key: `chiusura::esci` takes the state, the
// application and the pending request besides `forza`, and only "forza" is listed. The wrapper
// around the function settles where it runs.
const Comandi& comandi() {
    // Built on the first call and constant from then on, so the worker threads can read it without
    // a lock.
    static const Comandi tabella = {
        // The instrument, units and information.
        {"cerca", chiamata(strumento::cerca)},
        {"tassonomia", chiamata(informazioni::tassonomia)},
        {"limiti", chiamata(informazioni::limiti)},
        {"scheda_build", chiamata(informazioni::scheda_build)},
        {"ricorda_unita", chiamata(unita::ricorda_unita, "serie")},
        {"unita_stato", chiamata(unita::unita_stato)},
        {"unita_registra", chiamata(unita::unita_registra, "nome", "seriale", "unisciA")},
        // Reading, writing and backups.
        {"leggi", task(strumento::leggi)},
        {"carica_cache", chiamata(strumento::carica_cache)},
        {"prepara_sync", chiamata(scrittura::prepara_sync)},
        {"copia_adesso", task(copie::copia_adesso)},
        {"sincronizza", task(scrittura::sincronizza, "forza")},
        {"copie", chiamata(copie::copie)},
        {"copia_dettaglio", chiamata(copie::copia_dettaglio, "id")},
        {"carica_copia", chiamata(copie::carica_copia, "id")},
        // Editing.
        {"elenco", chiamata(comandi::elenco)},
        {"metti", chiamata(comandi::metti, "destinazione", "sorgente")},
        {"metti_molti", chiamata(comandi::metti_molti, "destinazione", "sorgenti")},
        {"inserisci", chiamata(comandi::inserisci, "destinazione", "sorgente")},
        {"inserisci_molti", chiamata(comandi::inserisci_molti, "destinazione", "sorgenti")},
        {"quanto_scorre", chiamata(comandi::quanto_scorre, "destinazione", "quanti")},
        {"sposta", chiamata(comandi::sposta, "da", "a", "inserisci")},
        {"sposta_molti", chiamata(comandi::sposta_molti, "da", "a")},
        {"rinomina", chiamata(comandi::rinomina, "slot", "nome")},
        {"imposta_tag", chiamata(comandi::imposta_tag, "slot", "bit", "acceso")},
        {"scarta", chiamata(scrittura::scarta, "slot")},
        {"annulla", chiamata(scrittura::annulla)},
        {"rifai", chiamata(comandi::rifai)},
        {"bilancio", chiamata(comandi::bilancio)},
        // Set Lists.
        {"liste_leggi", chiamata(liste::liste_leggi)},
        {"lista_nome", chiamata(liste::lista_nome, "numero", "nome")},
        {"lista_metti", chiamata(liste::lista_metti, "numero", "indice", "slot")},
        {"lista_muovi", chiamata(liste::lista_muovi, "numero", "da", "a")},
        {"lista_togli", chiamata(liste::lista_togli, "numero", "indice")},
        {"lista_aggiungi", chiamata(liste::lista_aggiungi, "numero", "slot")},
        {"lista_da_tag", chiamata(liste::lista_da_tag, "numero", "bit")},
        {"liste_dallo_strumento", task_pool(liste::liste_dallo_strumento)},
        {"liste_piano", task_pool(liste::liste_piano)},
        {"liste_da_scrivere", chiamata(liste::liste_da_scrivere)},
        {"liste_scrivi", task_pool(liste::liste_scrivi, "impronta")},
        // The programs folder, its view, export and import.
        {"cartella_stato", chiamata(cartella::cartella_stato)},
        {"cartella_scegli", chiamata(cartella::cartella_scegli, "percorso")},
        {"rinomina_cartella", chiamata(cartella::rinomina_cartella, "percorso", "nome")},
        {"mostra_nel_finder", chiamata(cartella::mostra_nel_finder, "percorso")},
        {"apri_manuale", chiamata(cartella::apri_manuale)},
        {"apri_cartella", chiamata(sfoglia::apri_cartella, "percorso")},
        {"cartella_program", chiamata(esporta::cartella_program)},
        {"esporta", chiamata(esporta::esporta, "slot", "dove", "etichetta")},
        {"importa_file", chiamata(importa::importa_file, "percorsi")},
        // The maker's tool.
        {"programma_cambia", task_pool(vorne::programma_cambia, "slot")},
        {"programma_corrente", task_pool(vorne::programma_corrente)},
        {"firmware_chiedi_versione", task_pool(vorne::firmware_chiedi_versione, "rileggi")},
        // The firmware update.
        {"leggi_curve", task(firmware::leggi_curve)},
        {"firmware_liste", task_pool(firmware::firmware_liste, "fotografia")},
        {"firmware_spedisci", task_pool(firmware::firmware_spedisci, "percorso")},
        {"firmware_situazione", chiamata(firmware::firmware_situazione)},
        {"firmware_riconnetti", chiamata(firmware::firmware_riconnetti)},
        {"firmware_annota", chiamata(firmware::firmware_annota, "versione", "sha256")},
        {"firmware_verifica", task(firmware::firmware_verifica, "fotografia", "curvePrima", "curveDopo")},
        // Firmware images.
        {"firmware_disponibili", task_pool(firmware::firmware_disponibili)},
        {"cartella_firmware", chiamata(firmware::cartella_firmware)},
        {"firmware_scarica", task_pool(firmware::firmware_scarica, "voce", "cartella")},
        // Program packs.
        {"pacchi_disponibili", task_pool(pacchi::pacchi_disponibili)},
        {"pacco_scarica", task_pool(pacchi::pacco_scarica, "voce")},
        // The calibration upload.
        {"invia_curve", task_pool(invio::invia_curve, "improntaCurve", "durata")},
        // The program's own updates.
        {"controlla_aggiornamento", task_pool(aggiornamenti::controlla_aggiornamento)},
        {"installa_aggiornamento", task_pool(aggiornamenti::installa_aggiornamento)},
        // The shell's own.
        {"aggiorna_undo", chiamata(menu::aggiorna_undo, "descrizione", "rifai")},
        {"liste_quante", chiamata(liste_quante)},
        {"esci", chiamata(chiusura::esci, "forza")},
    };
    return tabella;
}

// At most 4 jobs run at once in `lavoratori` and 8 in `bloccanti`; further ones wait in the queue
// of their pool. As the two share no threads, commands that fill one pool do not hold up those of
// the other.
struct Gestore::Pool {
    boost::asio::thread_pool lavoratori{4};
    boost::asio::thread_pool bloccanti{8};
};

// Defined here and not in the header because creating and destroying the `unique_ptr` needs the
// complete `Pool`, which only this source knows.
Gestore::Gestore(const Comandi& comandi, Contesto contesto)
    : comandi_(comandi), contesto_(contesto), pool_(std::make_unique<Pool>()) {}

// Waits until the queued and running jobs have finished, since they use this object and what
// `contesto_` gives them; both must still exist until then. Without the joins the pools' own
// destructors would stop them and abandon jobs still in the queue. A long command therefore delays
// the end of the `Gestore`.
Gestore::~Gestore() {
    pool_->lavoratori.join();
    pool_->bloccanti.join();
}

// For the mode `chiamata` the answer is given before this returns, on the caller's thread, so a
// slow command there holds up whatever that thread serves. For the other modes it returns once the
// job is queued, and the answer follows from a worker.
void Gestore::servi(std::string_view nome, Json argomenti, Risposta risposta,
                    std::optional<json_stretto::Difetto> doppione) {
    const auto trovato = comandi_.find(nome);
    if (trovato == comandi_.end()) {
        // An unknown name is answered before the arguments are looked at, so a key given twice in
        // such a call is not mentioned.
        risposta(fail("Command " + std::string(nome) + " not found"));
        return;
    }
    const Comando& comando = trovato->second;
    if (comando.modo == Modo::chiamata) {
        auto lavoro = prepara(comando, nome, argomenti, doppione);
        // The error is wrapped in an `Esito` so that both branches of the conditional have the
        // same type.
        risposta(lavoro ? esegui(*lavoro) : Esito(fail(lavoro.error())));
        return;
    }
    esegui_task(comando, std::string(nome), std::move(argomenti), std::move(doppione), std::move(risposta));
}

// Shared by both ways of running a command, so bad arguments give the same error text whichever
// thread reads them.
Result<Lavoro, std::string> Gestore::prepara(const Comando& comando, std::string_view nome,
                                             const Json& argomenti,
                                             const std::optional<json_stretto::Difetto>& doppione) {
    // Comes before the arguments are read: the parsed JSON holds just one of the two values, and
    // the command would otherwise run with it as if the call were clear.
    if (doppione) return fail(argomenti_doppi(nome, *doppione));
    return comando.prepara(nome, argomenti, contesto_);
}

void Gestore::esegui_task(const Comando& comando, std::string nome, Json argomenti,
                          std::optional<json_stretto::Difetto> doppione, Risposta risposta) {
    // `servi` has already dealt with `chiamata`, so whatever is not `task` here belongs to the
    // pool for blocking work.
    auto& pool = comando.modo == Modo::task ? pool_->lavoratori : pool_->bloccanti;
    // The job owns its name, arguments and answer, because the caller's message may be gone before
    // a worker starts. The command is held by reference and `this` by pointer, which holds good
    // because the destructor waits for the pools. `mutable` lets the job use its own `risposta`,
    // which a constant closure would hold as const.
    boost::asio::post(pool, [this, &comando, nome = std::move(nome), argomenti = std::move(argomenti),
                             doppione = std::move(doppione), risposta = std::move(risposta)]() mutable {
        // A task reads its arguments itself, so even a reading failure is answered from the task.
        auto lavoro = prepara(comando, nome, argomenti, doppione);
        risposta(lavoro ? esegui(*lavoro) : Esito(fail(lavoro.error())));
    });
}

} // namespace tessaril::tabella
