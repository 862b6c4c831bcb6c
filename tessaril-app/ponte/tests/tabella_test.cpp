/*
 * Drives the page's commands, and the dispatcher that runs them, comparing answers as text. The
 * first half sets comandi() beside a hand-written table of modes and arguments, then sends wrong,
 * missing and repeated input through Gestore::servi or ponte::ricevi and checks which complaint
 * wins. The second half uses a small table made here, prova(), to pin down on which thread work
 * runs, when it answers, and what becomes of errors, deep JSON and forgotten answers. Tests that
 * need a Gestore build a Banco first, so the gestore is destroyed before the state it works on.
 */
#include "tessaril-app/ponte/ponte.h"
#include "tessaril-app/ponte/tabella.h"
#include "tessaril-app/tests/annidato.h"
#include "tessaril-app/tests/app_finta.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace tessaril::tabella {
namespace {

// Stands in for a menu item and keeps just the last label and state it was given, so a test reads
// what the menu would show now.
class VoceFinta : public menu::VoceMenu {
  public:
    void imposta(const std::string& e, bool a) override {
        etichetta = e;
        attiva = a;
    }
    std::string etichetta;
    bool attiva = false;
};

// The surroundings a Gestore needs, without a window. The commands work on these very objects: a
// test may change stato after building the gestore, or read undo and rifai after a call. The bench
// must therefore outlive the gestore made from contesto().
struct Banco {
    Banco() {
        // Ties the two fake items to the objects the commands use. undo and rifai are declared
        // before voce and voce_rifai, so they are also destroyed after them.
        voce.tieni(undo);
        voce_rifai.tieni(rifai);
    }
    stato::Stato stato;
    test::AppFinta app{"/nessuna"};
    VoceFinta undo, rifai;
    menu::VoceUndo voce;
    menu::VoceRifai voce_rifai;
    chiusura::Chiusura chiusura;
    Contesto contesto() { return {stato, app, voce, voce_rifai, chiusura}; }
};

// Serves one call and waits for its answer, from whichever thread it comes.
Esito chiama(Gestore& gestore, std::string_view nome, const Json& argomenti) {
    // The callback holds the promise by reference, so it is the wait in get() that keeps it alive
    // until the answer comes. There is no time limit: a command that never answers hangs the test.
    std::promise<Esito> promessa;
    auto esito = promessa.get_future();
    gestore.servi(nome, argomenti, Risposta([&](Esito e) { promessa.set_value(std::move(e)); }));
    return esito.get();
}

// The answer as the page would see it: the JSON text, or the error text.
std::string risposta(const Esito& e) {
    // Values and errors share one string but stay apart for text: a string value keeps its JSON
    // quotes, as in "Pad@12", while an error comes bare.
    return e ? testo(*e) : e.error();
}

// ---- The commands as the page knows them: name, how each runs, and its JSON arguments in order. ----

struct Argomento {
    // The member's name in the page's JSON, which is also the name that error texts quote.
    std::string chiave;
    // Steers the tests by its spelling: a leading "opt" marks an argument that may be absent, and
    // the last word picks the good and wrong values.
    std::string tipo; // "text", "bool", "u8", "u16", "u32", "size", "f32", "list u16", "list text",
                      // "opt text", "opt bool", "opt u16", "record", "firmware record"
};

// The arguments stand in the order in which the command reads them. The tests rely on it, since
// the first bad argument is the one reported.
struct Previsto {
    Modo modo;
    std::vector<Argomento> argomenti;
};

// Written by hand rather than derived from comandi(), so a changed mode, key or argument order
// shows up as a difference. The tests look rows up by registered name, so each registered command
// needs one.
const std::map<std::string, Previsto>& previsti() {
    const Modo C = Modo::chiamata, T = Modo::task, P = Modo::task_pool;
    static const std::map<std::string, Previsto> tutti = {
        {"cerca", {C, {}}},
        {"tassonomia", {C, {}}},
        {"limiti", {C, {}}},
        {"scheda_build", {C, {}}},
        {"ricorda_unita", {C, {{"serie", "text"}}}},
        {"unita_stato", {C, {}}},
        {"unita_registra", {C, {{"nome", "text"}, {"seriale", "text"}, {"unisciA", "opt text"}}}},
        {"leggi", {T, {}}},
        {"carica_cache", {C, {}}},
        {"prepara_sync", {C, {}}},
        {"copia_adesso", {T, {}}},
        {"sincronizza", {T, {{"forza", "bool"}}}},
        {"copie", {C, {}}},
        {"copia_dettaglio", {C, {{"id", "text"}}}},
        {"carica_copia", {C, {{"id", "text"}}}},
        {"elenco", {C, {}}},
        {"metti", {C, {{"destinazione", "u16"}, {"sorgente", "u16"}}}},
        {"metti_molti", {C, {{"destinazione", "u16"}, {"sorgenti", "list u16"}}}},
        {"inserisci", {C, {{"destinazione", "u16"}, {"sorgente", "u16"}}}},
        {"inserisci_molti", {C, {{"destinazione", "u16"}, {"sorgenti", "list u16"}}}},
        {"quanto_scorre", {C, {{"destinazione", "u16"}, {"quanti", "u16"}}}},
        {"sposta", {C, {{"da", "u16"}, {"a", "u16"}, {"inserisci", "bool"}}}},
        {"sposta_molti", {C, {{"da", "list u16"}, {"a", "u16"}}}},
        {"rinomina", {C, {{"slot", "u16"}, {"nome", "text"}}}},
        {"imposta_tag", {C, {{"slot", "u16"}, {"bit", "u8"}, {"acceso", "bool"}}}},
        {"scarta", {C, {{"slot", "opt u16"}}}},
        {"annulla", {C, {}}},
        {"rifai", {C, {}}},
        {"bilancio", {C, {}}},
        {"aggiorna_undo", {C, {{"descrizione", "opt text"}, {"rifai", "opt text"}}}},
        {"liste_quante", {C, {}}},
        {"esci", {C, {{"forza", "bool"}}}},
        {"liste_leggi", {C, {}}},
        {"firmware_situazione", {C, {}}},
        {"firmware_riconnetti", {C, {}}},
        {"firmware_annota", {C, {{"versione", "text"}, {"sha256", "text"}}}},
        {"cartella_firmware", {C, {}}},
        {"programma_cambia", {P, {{"slot", "u16"}}}},
        {"programma_corrente", {P, {}}},
        {"firmware_chiedi_versione", {P, {{"rileggi", "opt bool"}}}},
        {"firmware_verifica",
         {T, {{"fotografia", "text"}, {"curvePrima", "opt text"}, {"curveDopo", "opt text"}}}},
        {"firmware_spedisci", {P, {{"percorso", "text"}}}},
        {"firmware_liste", {P, {{"fotografia", "text"}}}},
        {"leggi_curve", {T, {}}},
        {"firmware_scarica", {P, {{"voce", "firmware record"}, {"cartella", "text"}}}},
        {"firmware_disponibili", {P, {}}},
        {"controlla_aggiornamento", {P, {}}},
        {"installa_aggiornamento", {P, {}}},
        {"liste_leggi", {C, {}}},
        {"lista_nome", {C, {{"numero", "u8"}, {"nome", "text"}}}},
        {"lista_metti", {C, {{"numero", "u8"}, {"indice", "size"}, {"slot", "list u16"}}}},
        {"lista_muovi", {C, {{"numero", "u8"}, {"da", "size"}, {"a", "size"}}}},
        {"lista_togli", {C, {{"numero", "u8"}, {"indice", "size"}}}},
        {"lista_aggiungi", {C, {{"numero", "u8"}, {"slot", "u16"}}}},
        {"lista_da_tag", {C, {{"numero", "u8"}, {"bit", "u8"}}}},
        {"liste_da_scrivere", {C, {}}},
        {"liste_scrivi", {P, {{"impronta", "text"}}}},
        {"liste_piano", {P, {}}},
        {"liste_dallo_strumento", {P, {}}},
        {"apri_cartella", {C, {{"percorso", "text"}}}},
        {"importa_file", {C, {{"percorsi", "list text"}}}},
        {"esporta", {C, {{"slot", "list u16"}, {"dove", "opt text"}, {"etichetta", "opt text"}}}},
        {"cartella_program", {C, {}}},
        {"cartella_stato", {C, {}}},
        {"cartella_scegli", {C, {{"percorso", "text"}}}},
        {"rinomina_cartella", {C, {{"percorso", "text"}, {"nome", "text"}}}},
        {"mostra_nel_finder", {C, {{"percorso", "text"}}}},
        {"apri_manuale", {C, {}}},
        {"pacchi_disponibili", {P, {}}},
        {"pacco_scarica", {P, {{"voce", "record"}}}},
        {"invia_curve", {P, {{"improntaCurve", "text"}, {"durata", "f32"}}}},
    };
    return tutti;
}

// Values of the wrong kind for a type, each with the reader's words for it.
std::vector<std::pair<Json, std::string>> sbagliati(const std::string& tipo) {
    // Keeps the last word: "opt u16" gives "u16". For plain "u16" rfind returns npos, and adding 1
    // wraps to 0, so the whole word stays.
    const std::string intero = tipo.substr(tipo.rfind(' ') + 1);
    // Optional types share the cases of the required ones. Null is not among them, because for an
    // optional argument it counts as absent.
    if (tipo == "text" || tipo == "opt text")
        return {{Json(3), "invalid type: integer `3`, expected a string"},
                {Json::array(), "invalid type: sequence, expected a string"}};
    if (tipo == "bool" || tipo == "opt bool")
        return {{Json("true"), "invalid type: string \"true\", expected a boolean"},
                {Json(1), "invalid type: integer `1`, expected a boolean"}};
    if (tipo == "f32") return {{Json("1.5"), "invalid type: string \"1.5\", expected f32"}};
    // An element's fault names its position counted from 0. 70000 is of the right type but above
    // 65535, so it is an invalid value, whereas "2" is an invalid type.
    if (tipo == "list u16")
        return {{Json(5), "invalid type: integer `5`, expected a sequence"},
                {Json::parse("[1, \"2\"]"), "invalid type: string \"2\", expected u16 at element 1"},
                {Json::parse("[1, 70000]"), "invalid value: integer `70000`, expected u16 at element 1"}};
    if (tipo == "list text")
        return {{Json("a"), "invalid type: string \"a\", expected a sequence"},
                {Json::parse("[\"a\", null]"), "invalid type: null, expected a string at element 1"}};
    // Matches both "record" and "firmware record". Faults inside the firmware record have a test
    // of their own further down.
    if (tipo.ends_with("record")) return {{Json("x"), "invalid type: string \"x\", expected a map"}};
    // Numbers just past the range, or well past it for u16: 256 is 2^8, 4294967296 is 2^32, and
    // 70000 exceeds 65535.
    const std::map<std::string, std::string> oltre = {
        {"u8", "256"}, {"u16", "70000"}, {"u32", "4294967296"}, {"size", ""}};
    // The reader's messages call this type usize, not by the short word used in the table.
    const std::string nome = intero == "size" ? "usize" : intero;
    // A negative integer is refused for its value; a fraction, a string and a boolean are refused
    // for their type, even when the string holds digits.
    std::vector<std::pair<Json, std::string>> casi = {
        {Json(-1), "invalid value: integer `-1`, expected " + nome},
        {Json(2.5), "invalid type: floating point `2.5`, expected " + nome},
        {Json("3"), "invalid type: string \"3\", expected " + nome},
        {Json(true), "invalid type: boolean `true`, expected " + nome},
    };
    // Value and message are made from the same digits, so they cannot disagree. at() throws for a
    // type word that the map does not know, which exposes a misspelt row.
    if (!oltre.at(intero).empty())
        casi.push_back({Json::parse(oltre.at(intero)),
                        "invalid value: integer `" + oltre.at(intero) + "`, expected " + nome});
    return casi;
}

// An acceptable value for an argument that comes before the one under test. The suffix checks
// cover the plain, optional and list forms together, and what is left over gets the number 1.
Json buono(const std::string& tipo) {
    if (tipo.ends_with("text")) return tipo.starts_with("list") ? Json::array({"x"}) : Json("x");
    if (tipo.ends_with("bool")) return false;
    if (tipo == "f32") return 1.5;
    if (tipo == "list u16") return Json::array({1});
    // firmware_scarica reads "cartella" after this record, so the record has to be complete for
    // the complaint to reach "cartella".
    if (tipo == "firmware record")
        return {{"versione", "1.0.0"}, {"file", "a.bin"},     {"url", "https://127.0.0.1:1/a"},
                {"sha256", "ab"},      {"byte", 1},           {"record", 1},
                {"blocchi", 1},        {"secondi_stimati", 1}};
    return 1;
}

TEST(Tabella, OgniComandoRegistratoCorrispondeAllaSuaRiga) {
    for (const auto& [nome, comando] : comandi()) {
        SCOPED_TRACE(nome);
        // Has to stop the test, because at() on the next line would throw for a name without a
        // row.
        ASSERT_TRUE(previsti().contains(nome)) << "not one of the page's commands";
        EXPECT_EQ(comando.modo, previsti().at(nome).modo);
    }
}

// Takes each argument of each command in turn. For rinomina the second round sends {"slot":1},
// expects "nome" to be reported missing, then sets it to 3 and to an array. Each call carries
// something bad, so no command gets as far as its work.
TEST(Tabella, UnArgomentoMancanteOSbagliatoFermaLaChiamataConIlSuoTesto) {
    Banco banco;
    Gestore gestore(comandi(), banco.contesto());
    for (const auto& [nome, comando] : comandi()) {
        const auto& argomenti = previsti().at(nome).argomenti;
        for (std::size_t i = 0; i < argomenti.size(); ++i) {
            const auto& [chiave, tipo] = argomenti[i];
            SCOPED_TRACE(nome + " " + chiave);
            // Every argument before this one is good, so the text can only be about this one.
            Json args = Json::object();
            // Stops before i, and later arguments are left out altogether. Reading must end at
            // argument i for the text to match.
            for (std::size_t j = 0; j < i; ++j)
                args[argomenti[j].chiave] = buono(argomenti[j].tipo);
            const std::string inizio = "invalid args `" + chiave + "` for command `" + nome + "`: ";
            // Leaving out an optional argument is no error: the call could go through and the
            // command would really run.
            if (!tipo.starts_with("opt")) {
                EXPECT_EQ(risposta(chiama(gestore, nome, args)),
                          inizio + "command " + nome + " missing required key " + chiave);
            }
            for (const auto& [valore, perche] : sbagliati(tipo)) {
                // Overwrites the same key on each round, so the good values before it stay in
                // place.
                args[chiave] = valore;
                EXPECT_EQ(risposta(chiama(gestore, nome, args)), inizio + perche);
            }
        }
    }
}

// With each argument wrong at once, the text must be about the first in the command's own order.
// The page's order plays no part, as the row decides which key is expected.
TEST(Tabella, QuandoSonoSbagliatiTuttiIlTestoParlaDelPrimo) {
    Banco banco;
    Gestore gestore(comandi(), banco.contesto());
    for (const auto& [nome, comando] : comandi()) {
        const auto& argomenti = previsti().at(nome).argomenti;
        // With a single argument there is no order to check.
        if (argomenti.size() < 2) continue;
        SCOPED_TRACE(nome);
        Json args = Json::object();
        for (const auto& a : argomenti)
            args[a.chiave] = sbagliati(a.tipo).front().first;
        // Only the beginning is compared: which argument is blamed matters here, while the reason
        // was checked in the test before.
        EXPECT_TRUE(risposta(chiama(gestore, nome, args))
                        .starts_with("invalid args `" + argomenti.front().chiave + "` for command `" + nome));
    }
}

// The missing flag must not be taken for false: the call ends while the arguments are read, and
// the busy mark in the state stays unset.
TEST(Tabella, SincronizzaSenzaForzaNonTocca) {
    Banco banco;
    Gestore gestore(comandi(), banco.contesto());
    EXPECT_EQ(
        risposta(chiama(gestore, "sincronizza", Json::object())),
        "invalid args `forza` for command `sincronizza`: command sincronizza missing required key forza");
    EXPECT_FALSE(*banco.stato.occupato());
}

// A key given twice in a call's arguments ends the call before any work, as the same entry given twice
// in a catalogue is refused: the message's text is what the page sent, read as the window reads it.
TEST(Tabella, UnaChiaveDataDueVolteNegliArgomentiFermaLaChiamata) {
    Banco banco;
    Gestore gestore(comandi(), banco.contesto());
    // messaggio leaves out the type and the id, which the loop adds; risposta is the value's JSON
    // text or the bare error.
    struct Caso {
        std::string cosa;
        std::string messaggio;
        std::string risposta;
    };
    // The fault is placed by argument, then by a path that starts inside it: in
    // {"x/y":{"a":[{"b":1,"b":2}]}} the argument is x/y and the path /a/0/b. Equal keys in
    // separate objects are no repetition, so that call answers 9. An unknown command is reported
    // before its arguments are looked at.
    const std::vector<Caso> casi = {
        {"an argument", R"({"nome":"rinomina","args":{"slot":1,"nome":"a","nome":"b"}})",
         "invalid args `nome` for command `rinomina`: duplicate field `nome`"},
        {"an optional argument, null the second time", R"({"nome":"scarta","args":{"slot":1,"slot":null}})",
         "invalid args `slot` for command `scarta`: duplicate field `slot`"},
        {"a task's argument", R"({"nome":"sincronizza","args":{"forza":false,"forza":true}})",
         "invalid args `forza` for command `sincronizza`: duplicate field `forza`"},
        {"a member no argument asks for", R"({"nome":"liste_quante","args":{"x":1,"x":1}})",
         "invalid args `x` for command `liste_quante`: duplicate field `x`"},
        {"inside a record",
         R"({"nome":"pacco_scarica","args":{"voce":{"id":"a","url":"https://a","url":"https://b"}}})",
         "invalid args `voce` for command `pacco_scarica`: duplicate field `url` at /url"},
        {"deeper, under a key holding a slash",
         R"({"nome":"liste_quante","args":{"x/y":{"a":[{"b":1,"b":2}]}}})",
         "invalid args `x/y` for command `liste_quante`: duplicate field `b` at /a/0/b"},
        {"the same key in two objects", R"({"nome":"liste_quante","args":{"a":{"x":1},"b":{"x":1}}})", "9"},
        {"no such command", R"({"nome":"nessuno","args":{"a":1,"a":2}})", "Command nessuno not found"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.cosa);
        // A promise takes one value only, so each message gets a new one.
        std::promise<std::string> promessa;
        auto risposta = promessa.get_future();
        // substr(1) drops the opening brace, so {"nome":"scarta",...} becomes
        // {"t":"chiamata","id":7,"nome":"scarta",...}. Here ricevi gets the raw text, since a
        // parsed Json object could no longer show a key given twice.
        ponte::ricevi(R"({"t":"chiamata","id":7,)" + caso.messaggio.substr(1), gestore, {},
                      [&](std::string m) { promessa.set_value(std::move(m)); });
        const Json m = Json::parse(risposta.get());
        EXPECT_EQ(m["id"], 7);
        // Same convention as risposta(): a value as JSON text, an error as it is.
        EXPECT_EQ(m["ok"] ? testo(m["valore"]) : m["errore"].get<std::string>(), caso.risposta);
    }
    EXPECT_FALSE(*banco.stato.occupato()) << "the write never started";
}

// A key given twice anywhere in a message ends the call, whichever comes first: one early in the message
// never lets a later one through.
TEST(Tabella, UnaChiaveDataDueVolteOvunqueNelMessaggioFermaLaChiamata) {
    Banco banco;
    Gestore gestore(comandi(), banco.contesto());
    // One service that answers at once with a fixed folder. It shows that calls handled outside
    // the gestore go through the same check on repeated keys.
    const ponte::Servizi servizi = {
        {ponte::SCEGLI_CARTELLA, [](const Json&, Risposta risposta) { risposta(Valore(Json("/scelta"))); }}};
    struct Caso {
        std::string cosa;
        std::string messaggio;
        std::string risposta;
    };
    // The first repetition in the order of the text decides. Outside the arguments it gives
    // "invalid message", with a path from the message's root such as /altro/a/0/b; inside them it
    // names the argument and the path within it, such as /y under a. The last case reuses the
    // message's own key names at a deeper level, where they do not clash.
    const std::vector<Caso> casi = {
        {"the type twice, then an argument twice",
         R"({"t":"chiamata","t":"chiamata","id":7,"nome":"liste_quante","args":{"x":1,"x":2}})",
         "invalid message: duplicate field `t`"},
        {"the type twice", R"({"t":"chiamata","t":"chiamata","id":7,"nome":"liste_quante","args":{}})",
         "invalid message: duplicate field `t`"},
        {"the id twice", R"({"t":"chiamata","id":7,"id":7,"nome":"liste_quante"})",
         "invalid message: duplicate field `id`"},
        {"the name twice", R"({"t":"chiamata","id":7,"nome":"scarta","nome":"liste_quante","args":{}})",
         "invalid message: duplicate field `nome`"},
        {"the arguments twice", R"({"t":"chiamata","id":7,"nome":"liste_quante","args":{},"args":{}})",
         "invalid message: duplicate field `args`"},
        {"deep in a member that is not the arguments",
         R"({"t":"chiamata","id":7,"nome":"liste_quante","altro":{"a":[{"b":1,"b":2}]},"args":{"x":1,"x":2}})",
         "invalid message: duplicate field `b` at /altro/a/0/b"},
        {"an argument twice before the type twice",
         R"({"t":"chiamata","id":7,"nome":"liste_quante","args":{"x":1,"x":2},"t":"chiamata"})",
         "invalid args `x` for command `liste_quante`: duplicate field `x`"},
        {"deep in an argument before an argument twice",
         R"({"t":"chiamata","id":7,"nome":"liste_quante","args":{"a":{"y":1,"y":2},"x":1,"x":2}})",
         "invalid args `a` for command `liste_quante`: duplicate field `y` at /y"},
        {"an argument of the shell's own service twice",
         R"({"t":"chiamata","id":7,"nome":"guscio:scegli_cartella","args":{"options":{"title":"a","title":"b"}}})",
         "invalid args `options` for command `guscio:scegli_cartella`: duplicate field `title` at /title"},
        {"the shell's own service", R"({"t":"chiamata","id":7,"nome":"guscio:scegli_cartella","args":{}})",
         R"("/scelta")"},
        {"the message's keys again inside the arguments",
         R"({"t":"chiamata","id":7,"nome":"liste_quante","args":{"t":1,"id":2,"args":{"nome":3}}})", "9"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.cosa);
        std::promise<std::string> promessa;
        auto risposta = promessa.get_future();
        ponte::ricevi(caso.messaggio, gestore, servizi,
                      [&](std::string m) { promessa.set_value(std::move(m)); });
        const Json m = Json::parse(risposta.get());
        // A refused message is still answered under its id, which lets the page match the refusal
        // to its call.
        EXPECT_EQ(m["id"], 7);
        EXPECT_EQ(m["ok"] ? testo(m["valore"]) : m["errore"].get<std::string>(), caso.risposta);
    }
    EXPECT_FALSE(*banco.stato.occupato());
}

// Names match whole and exactly: a prefix, another case, a trailing space or a doubled name is
// unknown. The text repeats the name as it came, a line break included.
TEST(Tabella, UnNomeSconosciutoNonETrovato) {
    Banco banco;
    Gestore gestore(comandi(), banco.contesto());
    for (std::string nome :
         {"copia", "Leggi", "Liste_quante", "liste_quante ", "", "a\nb", "aggiorna_undo_aggiorna_undo"})
        EXPECT_EQ(risposta(chiama(gestore, nome, Json::object())), "Command " + nome + " not found");
}

// The Set Lists view answers its record, keys in order, once the unit is known.
TEST(Tabella, ListeLeggi) {
    Banco banco;
    test::TempDir dir;
    Gestore gestore(comandi(), banco.contesto());
    // Asked before the state has a serial, the command refuses. The two assignments that follow
    // supply the serial and an empty library folder, through the same state the gestore works on.
    EXPECT_EQ(risposta(chiama(gestore, "liste_leggi", Json::object())),
              "read the instrument first, so we know which unit this is");
    *banco.stato.serie() = "SER1";
    *banco.stato.radice() = dir.path();
    const std::string vista = risposta(chiama(gestore, "liste_leggi", Json::object()));
    // Only the two ends of the answer are compared: the first list's start and the last list's
    // totals with the closing members. The long run of null entries between them is left out.
    const std::string inizio = R"({"liste":[{"numero":1,"nome":"","voci":[null,)";
    const std::string fine =
        R"(,null],"quante":0,"prima_libera":0,"capienza":99}],"mai_lette":true,"riparate":[]})";
    EXPECT_EQ(vista.substr(0, inizio.size()), inizio);
    // min keeps the start of substr from wrapping below zero when the answer is shorter than the
    // expected ending; the comparison then fails instead of throwing.
    EXPECT_EQ(vista.substr(vista.size() - std::min(vista.size(), fine.size())), fine);
}

// The catalogue entry the page hands back is read by the catalogue's rules before anything is fetched.
TEST(Tabella, FirmwareScaricaLeggeLaVoceComeIlCatalogo) {
    Banco banco;
    Gestore gestore(comandi(), banco.contesto());
    // Well formed as a record, yet its file name climbs out of the folder. It passes the reading
    // and is stopped by the next check, before a download.
    const Json buona = {{"versione", "1.0.0"},
                        {"file", "../fuori.bin"},
                        {"url", "http://127.0.0.1:1/x"},
                        {"sha256", "ab"},
                        {"byte", 1},
                        {"record", 1},
                        {"blocchi", 1},
                        {"secondi_stimati", 1}};
    const std::string inizio = "invalid args `voce` for command `firmware_scarica`: ";
    struct Caso {
        Json voce;
        std::string atteso;
    };
    Json frazione = buona;
    frazione["byte"] = 1.5;
    Json nota_nulla = buona;
    nota_nulla["note"] = nullptr;
    // Faults of shape come first, with the path of the field at fault. An array is read as the
    // fields in order: eight are required and the note may make a ninth, so two elements are too
    // few.
    const std::vector<Caso> casi = {
        {Json::object(), inizio + "missing field `versione`"},
        {frazione, inizio + "invalid type: floating point `1.5`, expected u64 at /byte"},
        {nota_nulla, inizio + "invalid type: null, expected a string at /note"},
        {Json::array({"1.0.0", "f"}), inizio + "invalid length 2, expected struct Voce with 8 or 9 elements"},
        {buona,
         "“../fuori.bin” is not a plain file name, so the image cannot be stored under it. Nothing was "
         "downloaded or written."},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(testo(caso.voce));
        EXPECT_EQ(risposta(chiama(gestore, "firmware_scarica",
                                  Json{{"voce", caso.voce}, {"cartella", "/nessuna"}})),
                  caso.atteso);
        // The entry is the first argument read: a bad one is told before a folder that is missing.
        const bool voce_sbagliata = caso.atteso.starts_with(inizio);
        // The same entry without a folder shows the order of the checks: reading the entry, then
        // the folder argument, and only then the file name, whose complaint gives way here to the
        // missing key.
        EXPECT_EQ(risposta(chiama(gestore, "firmware_scarica", Json{{"voce", caso.voce}})),
                  voce_sbagliata ? caso.atteso
                                 : "invalid args `cartella` for command `firmware_scarica`: command "
                                   "firmware_scarica missing required key cartella");
    }
    EXPECT_EQ(risposta(chiama(gestore, "cartella_firmware", Json::object())),
              "read the instrument first, so we know which unit this is");
}

TEST(Tabella, ComandiDelGuscio) {
    Banco banco;
    Gestore gestore(comandi(), banco.contesto());
    // Answers on an untouched state, with no instrument read, so the count does not depend on one.
    EXPECT_EQ(risposta(chiama(gestore, "liste_quante", Json::object())), "9");
    // Members no argument asks for, even ones named like the shell's values, change nothing.
    EXPECT_EQ(risposta(chiama(gestore, "liste_quante", Json{{"stato", 1}, {"app", "x"}})), "9");

    struct Caso {
        Json argomenti;
        std::string undo;
        bool undo_attiva;
        std::string rifai;
        bool rifai_attiva;
    };
    // Absent and null mean the same: the bare label, switched off. An empty string still counts as
    // a description, so it gives "Undo — " and switches the item on. The cases run on one bench,
    // so the third must also turn off the Undo that the second turned on.
    const std::vector<Caso> casi = {
        {Json::object(), "Undo", false, "Redo", false},
        {{{"descrizione", "rename 001 Pad_1"}, {"rifai", nullptr}},
         "Undo — rename 001 Pad_1",
         true,
         "Redo",
         false},
        {{{"descrizione", nullptr}, {"rifai", "move 004 to 010"}},
         "Undo",
         false,
         "Redo — move 004 to 010",
         true},
        {{{"descrizione", ""}, {"rifai", ""}}, "Undo — ", true, "Redo — ", true},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(testo(caso.argomenti));
        auto esito = chiama(gestore, "aggiorna_undo", caso.argomenti);
        ASSERT_TRUE(esito);
        // A command that returns nothing answers null, and that is a success.
        EXPECT_TRUE(esito->json().is_null());
        EXPECT_EQ(banco.undo.etichetta, caso.undo);
        EXPECT_EQ(banco.undo.attiva, caso.undo_attiva);
        EXPECT_EQ(banco.rifai.etichetta, caso.rifai);
        EXPECT_EQ(banco.rifai.attiva, caso.rifai_attiva);
    }
}

// ---- The mechanism, on commands made for the test. ----

struct Registro {
    // Counts runs of scrivi. Atomic because the runs happen on workers as well as on the test's
    // thread.
    std::atomic<int> volte{0};
    // Thread of the latest run. It needs no lock as the tests use it: it is written before the
    // answer is given and read after the future has delivered it.
    std::thread::id dove;
};

// Shared by the tests of this program, so a test that counts must first set volte back to 0.
Registro registro;

// Both arguments show in the result: slot 12 and "Pad" give "Pad@12", so swapped or lost arguments
// would be seen.
Result<std::string, std::string> scrivi(std::uint16_t slot, const std::string& nome) {
    ++registro.volte;
    registro.dove = std::this_thread::get_id();
    return nome + "@" + std::to_string(slot);
}

// Line breaks, an empty line and bars, all of which must reach the page unchanged.
Result<void, std::string> rifiuta() {
    return fail(std::string("first line\nsecond line\n\nSCOSTAMENTO|3|012"));
}

struct Coppia {
    std::uint16_t a;
    std::string b;
};
// The keys differ from the field names and are not in alphabetical order, so an answer that sorted
// them would be noticed. The library finds this function by the type's namespace, so it must stay
// beside Coppia.
void to_json(nlohmann::ordered_json& j, const Coppia& c) {
    j = {{"zeta", c.a}, {"alfa", c.b}};
}

// Holds the blocking work of the test's commands until the test opens it.
struct Cancello {
    std::mutex m;
    std::condition_variable cv;
    // Nothing sets it back to false: once the gate is open, later waits return at once.
    bool aperto = false;
    void apri() {
        {
            // The flag changes under the lock, so a waiter cannot check it, miss the change and
            // then sleep through the notification.
            std::lock_guard lock(m);
            aperto = true;
        }
        cv.notify_all();
    }
    void aspetta() {
        std::unique_lock lock(m);
        // The condition covers both a wake-up without cause and a task that arrives after apri()
        // has already run.
        cv.wait(lock, [&] { return aperto; });
    }
};

Cancello cancello;

// scrivi is registered under all three modes, so that differences come from the mode alone. The
// strings name the JSON keys in the order of the parameters. In testo_vista the first parameter is
// the state: it comes from the context and has no key, so "t" belongs to the second.
const Comandi& prova() {
    static const Comandi t = {
        {"scrivi", chiamata(scrivi, "slot", "nome")},
        {"scrivi_task", task(scrivi, "slot", "nome")},
        {"scrivi_pool", task_pool(scrivi, "slot", "nome")},
        {"rifiuta", chiamata(rifiuta)},
        {"blocca", task_pool([]() -> Result<void, std::string> {
             // Waits on its thread until the test opens the gate, like work held up by a slow
             // device or network.
             cancello.aspetta();
             return {};
         })},
        {"lancia", task([]() -> int { throw std::runtime_error("boom"); })},
        {"coppie", chiamata(
                       [](std::optional<std::uint16_t> n) {
                           std::vector<std::optional<Coppia>> v{Coppia{7, "x"}, std::nullopt};
                           // Without n the two elements stay, one of them empty and written as
                           // null; with n equal to 0 the list is empty.
                           if (n) v.resize(*n);
                           return v;
                       },
                       "n")},
        {"testo_vista",
         chiamata([](stato::Stato&, std::string_view t) { return std::string(t) + "!"; }, "t")},
    };
    return t;
}

TEST(Gestore, LaLetturaFallitaNonFaPartireIlLavoro) {
    Banco banco;
    Gestore gestore(prova(), banco.contesto());
    // Other tests raise the same counter, so it starts again from 0 here.
    registro.volte = 0;
    for (std::string nome : {"scrivi", "scrivi_task", "scrivi_pool"}) {
        EXPECT_EQ(risposta(chiama(gestore, nome, {{"slot", 3}})), "invalid args `nome` for command `" + nome +
                                                                      "`: command " + nome +
                                                                      " missing required key nome");
        // The key before the missing one is tested too: 70000 does not fit 16 bits and is refused,
        // not cut down to 4464.
        EXPECT_EQ(risposta(chiama(gestore, nome, {{"slot", 70000}, {"nome", "x"}})),
                  "invalid args `slot` for command `" + nome +
                      "`: invalid value: integer `70000`, expected u16");
    }
    // Six calls, two for each mode, and none of them reached scrivi.
    EXPECT_EQ(registro.volte, 0);
}

TEST(Gestore, SincroniSulChiamanteTaskSuiLavoratori) {
    Banco banco;
    Gestore gestore(prova(), banco.contesto());
    const auto io = std::this_thread::get_id();
    for (std::string nome : {"scrivi", "scrivi_task", "scrivi_pool"}) {
        // "altro" is a key that scrivi does not ask for; it is ignored.
        auto esito = chiama(gestore, nome, {{"slot", 12}, {"nome", "Pad"}, {"altro", 1}});
        ASSERT_TRUE(esito) << esito.error();
        EXPECT_EQ(testo(*esito), "\"Pad@12\"");
        // Only the plain call runs on the thread that called servi; the other two modes must run
        // elsewhere.
        EXPECT_EQ(registro.dove == io, nome == "scrivi") << nome;
    }
}

// More blocking tasks than there are workers, none of which ends until the test says so: they take no
// worker, so a task is answered meanwhile, and each of them answers once let go.
TEST(Gestore, IlLavoroBloccanteNonTieneILavoratori) {
    using namespace std::chrono_literals;
    Banco banco;
    Gestore gestore(prova(), banco.contesto());
    std::vector<std::future<Esito>> bloccati;
    for (int i = 0; i < 6; ++i) {
        // Shared with the callback because the answers come long after this round of the loop has
        // ended.
        auto promessa = std::make_shared<std::promise<Esito>>();
        bloccati.push_back(promessa->get_future());
        gestore.servi("blocca", Json::object(),
                      Risposta([promessa](Esito e) { promessa->set_value(std::move(e)); }));
    }
    std::promise<Esito> promessa;
    auto task = promessa.get_future();
    gestore.servi("scrivi_task", {{"slot", 2}, {"nome", "x"}},
                  Risposta([&](Esito e) { promessa.set_value(std::move(e)); }));
    // Only a guard against a hang: the task waits for nothing.
    EXPECT_EQ(task.wait_for(2min), std::future_status::ready) << "the task waited behind the blocking work";
    // Must come before the get() calls below and must be reached even if the expectation above
    // failed, or the blocked tasks would never end. That is why the check above does not stop the
    // test.
    cancello.apri();
    EXPECT_EQ(risposta(task.get()), "\"x@2\"");
    for (auto& b : bloccati)
        EXPECT_EQ(risposta(b.get()), "null");
}

TEST(Gestore, UnTaskRispondeDopoCheIlChiamanteERitornato) {
    Banco banco;
    Gestore gestore(prova(), banco.contesto());
    // Set only once servi has returned. The callback waits for it, so a servi that ran the task
    // itself would never come back and the test would hang.
    std::promise<void> via;
    std::promise<Esito> esito;
    // The task must not reach its answer while servi is still running.
    gestore.servi("scrivi_task", {{"slot", 1}, {"nome", "x"}}, Risposta([&](Esito e) {
                      via.get_future().wait();
                      esito.set_value(std::move(e));
                  }));
    via.set_value();
    EXPECT_TRUE(esito.get_future().get());
}

TEST(Gestore, TestiDiErroreIntatti) {
    Banco banco;
    Gestore gestore(prova(), banco.contesto());
    EXPECT_EQ(risposta(chiama(gestore, "rifiuta", Json::object())),
              "first line\nsecond line\n\nSCOSTAMENTO|3|012");
    // An exception thrown by a command does not escape the worker: its message becomes the error
    // text behind "internal error: ".
    EXPECT_EQ(risposta(chiama(gestore, "lancia", Json::object())), "internal error: boom");
}

TEST(Gestore, RisposteInJson) {
    Banco banco;
    Gestore gestore(prova(), banco.contesto());
    // zeta stays before alfa, as to_json gives them, and the empty optional is written as null.
    EXPECT_EQ(risposta(chiama(gestore, "coppie", Json::object())), R"([{"zeta":7,"alfa":"x"},null])");
    // An explicit null reads the same as the missing key in the call before.
    EXPECT_EQ(risposta(chiama(gestore, "coppie", {{"n", nullptr}})), R"([{"zeta":7,"alfa":"x"},null])");
    EXPECT_EQ(risposta(chiama(gestore, "coppie", {{"n", 0}})), "[]");
    EXPECT_EQ(risposta(chiama(gestore, "testo_vista", {{"t", "ciao"}})), "\"ciao!\"");
    // Bytes that are not UTF-8 (a path, say) are replaced when written, never a failure.
    EXPECT_EQ(testo(Json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

// ---- JSON nested too deep ----

using test::annidato;

TEST(LeggiJson, NienteOltreIl64esimoLivelloVieneCostruito) {
    struct Caso {
        std::string cosa;
        std::string testo;
        // Whether the text is valid JSON as a whole, judged separately from its depth.
        bool json;
        bool troppo_profondo;
    };
    // 64 levels is the last depth kept whole and 65 the first refused, for arrays and objects
    // alike. The last two cases show that the flags are independent: broken text may or may not be
    // too deep as well.
    const std::vector<Caso> casi = {
        {"64 levels of [", annidato(64, "[", "]"), true, false},
        {"64 levels of {\"a\":", annidato(64, R"({"a":)", "}"), true, false},
        {"65 levels of [", annidato(65, "[", "]"), true, true},
        {"65 levels of {\"a\":", annidato(65, R"({"a":)", "}"), true, true},
        {"100,000 levels of [", annidato(100000, "[", "]"), true, true},
        {"100,000 levels of {\"a\":", annidato(100000, R"({"a":)", "}"), true, true},
        {"deep inside a shallow value", R"({"t":"chiamata","args":)" + annidato(100000, "[", "]") + "}", true,
         true},
        {"not JSON", "[[1]", false, false},
        {"not JSON, and deep", std::string(100000, '['), false, true},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.cosa);
        const auto letto = leggi_json(caso.testo);
        EXPECT_EQ(!letto.json.is_discarded(), caso.json);
        EXPECT_EQ(letto.troppo_profondo, caso.troppo_profondo);
        // A discarded value has no content to compare.
        if (!caso.json) continue;
        // Within the limit the value is whole; past it, only the shallow part was ever built.
        if (caso.troppo_profondo)
            EXPECT_LT(testo(letto.json).size(), 1000u);
        else
            EXPECT_EQ(testo(letto.json), caso.testo);
    }
}

TEST(Gestore, GliArgomentiVannoAlTaskSenzaCopia) {
    Banco banco;
    Gestore gestore(prova(), banco.contesto());
    // Built here without a parser's limit: copying it on its way to a task would run the stack out.
    Json profondo = Json::array();
    // Points at the innermost array and moves one level down each round. Each array receives a
    // single element, so it does not grow again and the pointer stays valid.
    Json* fondo = &profondo;
    for (int i = 0; i < 100000; ++i)
        fondo = &fondo->emplace_back(Json::array());
    // The deep member last: the members of an object are copied when their storage grows.
    Json argomenti = {{"nome", "x"}};
    // Moved in, as a copy would go down through all the levels by recursion.
    argomenti["slot"] = std::move(profondo);
    std::promise<Esito> esito;
    // argomenti is given away here and must not be read afterwards.
    gestore.servi("scrivi_task", std::move(argomenti),
                  Risposta([&](Esito e) { esito.set_value(std::move(e)); }));
    // The refusal names only the kind of value, "sequence", so the nested levels need not be
    // written out.
    EXPECT_EQ(risposta(esito.get_future().get()),
              "invalid args `slot` for command `scrivi_task`: invalid type: sequence, expected u16");
}

TEST(Risposta, UnaVoltaSola) {
    std::vector<std::string> date;
    {
        // The scope ends before the final check, so it also shows that destroying an answered
        // Risposta adds nothing to the list.
        Risposta r([&](Esito e) { date.push_back(e ? testo(*e) : e.error()); });
        r(Json(1));
        // The second answer is dropped: 2 does not appear in the expected list.
        r(Json(2));
    }
    {
        // Destroyed without having been called: the destructor then answers with an error, so a
        // caller waiting on it is not left hanging.
        Risposta dimenticata([&](Esito e) { date.push_back(e ? testo(*e) : e.error()); });
    }
    EXPECT_EQ(date, (std::vector<std::string>{"1", "the command ended without an answer"}));
}

} // namespace
} // namespace tessaril::tabella
