/*
 * Finds a command-line tool, runs it on a terminal session and turns what it prints into results
 * for the app. The command functions at the end locate the tool with dove and start a job from
 * lavoro under a hard deadline. The job calls esegui, which holds the port, answers the tool's
 * menu and watches the output until it finishes, exits or reaches the soft limit. leggi_esito then
 * maps that ending to output, none or an error text, and small parsers extract the value. A phase
 * text shared by the whole process records how far the latest run got.
 */
#include "tessaril-app/funzioni/vorne/vorne.h"

#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/processi/terminale.h"
#include "tessaril-app/stato/applicazione.h"
#include "tessaril-core/utf8.h"
#include "tessaril-device/device.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

namespace tessaril::vorne {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ESEGUIBILE = "tessaril";

// Follows links, and takes a failed query, such as a missing path, as false instead of throwing. A
// folder named like the tool is refused too.
bool file_regolare(const fs::path& percorso) {
    std::error_code ec;
    return fs::is_regular_file(percorso, ec);
}

} // namespace

std::optional<fs::path> piu_recente_in(const fs::path& cartella) {
    std::error_code ec;
    fs::directory_iterator voci(cartella, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> copie;
    for (; voci != fs::directory_iterator(); voci.increment(ec)) {
        if (ec) break;
        const std::string nome = voci->path().filename().string();
        // Kept apart from ec, so that an entry whose type cannot be read is merely skipped and
        // does not end the walk.
        std::error_code tipo;
        if (nome.starts_with("tessaril_") && testo::utf8_valido(nome) && voci->is_directory(tipo))
            copie.push_back(voci->path());
    }
    // Paths compare component by component, each byte by byte.
    std::sort(copie.begin(), copie.end());
    // Walks from the greatest name down, so the first folder that holds the tool is the answer.
    for (auto copia = copie.rbegin(); copia != copie.rend(); ++copia)
        if (file_regolare(*copia / ESEGUIBILE)) return *copia / ESEGUIBILE;
    return std::nullopt;
}

// Candidates are listed in order of preference, the bundled copy before the development one, and
// the first acceptable one wins. The result is absolute with links resolved, and none when no
// candidate passes.
std::optional<std::string> dove(const fs::path& risorse, const fs::path& cartella_programma) {
    std::vector<fs::path> candidati;
    // An empty resource folder would turn this into a relative path, looked up in the working
    // folder.
    if (!risorse.empty()) candidati.push_back(risorse / "vorne" / ESEGUIBILE);
    // Relative to the working folder of the process, so the answer depends on where the app was
    // started.
    if (auto sviluppo = piu_recente_in("docs/tessaril vorne")) candidati.push_back(std::move(*sviluppo));

    // A copy beside the running program is not taken.
    const auto scelto = std::find_if(candidati.begin(), candidati.end(), [&](const fs::path& candidato) {
        if (!file_regolare(candidato)) return false;
        if (cartella_programma.empty()) return candidato.has_parent_path();
        return !candidato.has_parent_path() || candidato.parent_path() != cartella_programma;
    });
    if (scelto == candidati.end()) return std::nullopt;
    std::error_code ec;
    // Resolving comes after the choice, so the comparison with the program's folder sees the path
    // as it was built. If resolving fails, the path is kept as found.
    fs::path assoluto = fs::canonical(*scelto, ec);
    if (ec) assoluto = *scelto;
    return utf8::lossy(assoluto.string());
}

std::optional<std::string> dove(const applicazione::App& app) {
    return dove(app.cartella_risorse(), luoghi::cartella_del_programma());
}

// Gives the tool an absolute path, so that its meaning does not depend on the working folder of
// the process that reads it. When the path cannot be made absolute it is passed as given.
std::string come_testo(const fs::path& percorso) {
    std::error_code ec;
    const fs::path assoluto = fs::absolute(percorso, ec);
    return utf8::lossy((ec ? percorso : assoluto).string());
}

// ---- Reading what it prints ----------------------------------------------------------------------------

namespace {

constexpr char32_t ESC = 0x1B;
constexpr char32_t BEL = 0x07;

// The lines of a text split at LF, each without the CR before its LF.
std::vector<std::string_view> righe(std::string_view testo) {
    std::vector<std::string_view> tutte;
    std::size_t da = 0;
    // The bound is inclusive, so an empty text gives one empty line and a text ending in LF gives
    // an empty last line. For "a\r\nb" the first pass yields "a" and moves to 3, the second yields
    // "b" and moves to 5, past the size of 4.
    while (da <= testo.size()) {
        const auto fine = std::min(testo.find('\n', da), testo.size());
        std::string_view riga = testo.substr(da, fine - da);
        // Only a CR directly before an LF is dropped; one at the very end of the text stays.
        if (fine < testo.size() && riga.ends_with('\r')) riga.remove_suffix(1);
        tutte.push_back(riga);
        da = fine + 1;
    }
    return tutte;
}

bool contiene(std::string_view testo, std::string_view parte) {
    return testo.find(parte) != std::string_view::npos;
}

} // namespace

// Removes terminal escape sequences and control characters, keeping tab, LF and CR because the
// parsers split on them. A sequence cut off at the end of the text is dropped whole, so its first
// half never shows up as text while the rest is still to come. For example, ESC "[2K" followed by
// "ok" becomes "ok".
std::string senza_escape(std::string_view testo) {
    const std::vector<char32_t> c = utf8::decode_lossy(testo);
    std::string pulito;
    std::size_t i = 0;
    while (i < c.size()) {
        const char32_t x = c[i++];
        if (x == ESC) {
            if (i == c.size()) break;
            const char32_t tipo = c[i++];
            if (tipo == U'[') {
                // Parameters run until a character from 64 to 126, which closes the sequence: in
                // "[25l" the digits are skipped and "l" ends it.
                while (i < c.size() && !(c[i] >= 64 && c[i] <= 126))
                    ++i;
                ++i; // the final character, or past the end
            } else if (tipo == U']') {
                while (i < c.size() && c[i] != BEL && c[i] != ESC)
                    ++i;
                // ESC ends it together with the character after it (normally "\").
                if (i < c.size()) i += c[i] == ESC ? 2 : 1;
            }
            continue;
        }
        if (x < 32 && x != U'\t' && x != U'\n' && x != U'\r') continue;
        utf8::append(pulito, x);
    }
    return pulito;
}

// Shortens an output for an error message to its last eight lines that are not blank. CR counts as
// a line break, so each redrawing of a progress line becomes a line of its own.
std::string coda(std::string_view testo) {
    // The pieces collected below are views into this copy, so it must live until they have been
    // joined.
    std::string unico(testo);
    std::replace(unico.begin(), unico.end(), '\r', '\n');
    std::vector<std::string_view> piene;
    for (const auto riga : righe(unico))
        if (const auto t = testo::taglia(riga); !t.empty()) piene.push_back(t);
    if (piene.empty()) return "(nothing at all)";
    constexpr std::size_t QUANTE = 8;
    std::string ultime;
    // With ten lines kept this starts at index 2; with eight or fewer it starts at 0, which also
    // avoids an unsigned underflow.
    for (std::size_t i = piene.size() > QUANTE ? piene.size() - QUANTE : 0; i < piene.size(); ++i) {
        if (!ultime.empty()) ultime += '\n';
        ultime += piene[i];
    }
    return ultime;
}

// Finds the last percentage written after a '['. The text is cut at each '[' and the part before
// the first '%' of a piece must be a number: "[ 40%] [ 55%]" gives 40, then 55, so 55. Pieces that
// do not parse leave the earlier value in place, values above 100 become 100, and no match gives
// none.
std::optional<std::uint32_t> percentuale(std::string_view testo) {
    std::optional<std::uint32_t> ultimo;
    std::size_t da = testo.find('[');
    while (da != std::string_view::npos) {
        const std::size_t fine = testo.find('[', da + 1);
        const std::string_view pezzo =
            testo.substr(da + 1, fine == std::string_view::npos ? fine : fine - da - 1);
        if (const auto per_cento = pezzo.find('%'); per_cento != std::string_view::npos)
            if (const auto n = testo::senza_segno(testo::taglia(pezzo.substr(0, per_cento)), UINT32_MAX))
                ultimo = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, 100));
        da = fine;
    }
    return ultimo;
}

// Reads one menu line of the form number, " - ", name. "2 - Tessaril" gives 2, while a line whose
// name lacks "Tessaril", or whose first part is not a number, gives none. The name is sought only
// after the first separator.
std::optional<std::uint32_t> scegli_tessaril(std::string_view riga) {
    riga = testo::taglia(riga);
    const auto trattino = riga.find(" - ");
    if (trattino == std::string_view::npos || !contiene(riga.substr(trattino + 3), "Tessaril"))
        return std::nullopt;
    const auto n = testo::senza_segno(testo::taglia(riga.substr(0, trattino)), UINT32_MAX);
    if (!n) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

// ---- Time ----------------------------------------------------------------------------------------------

namespace {

// Held as a count of the steady clock's own ticks, so that a plain atomic integer can carry it
// between threads.
std::atomic<std::chrono::steady_clock::rep> salto{0};

} // namespace

// The deadlines and elapsed times of esegui are read from here, so salta_avanti can make a limit
// expire without waiting. The sleeps between looks still take real time.
std::chrono::steady_clock::time_point adesso() {
    return std::chrono::steady_clock::now() + std::chrono::steady_clock::duration(salto.load());
}

void salta_avanti(milliseconds quanto) {
    salto += std::chrono::duration_cast<std::chrono::steady_clock::duration>(quanto).count();
}

// ---- One run on a terminal -----------------------------------------------------------------------------

namespace {

// One for the whole process, never destroyed: runs abandoned at their hard deadline may still be
// setting it while the program exits.
struct Fase {
    std::mutex mutex;
    std::string testo = "not started";
};

// The static local is initialised once, even when several threads arrive together.
Fase& fase() {
    static auto* f = new Fase;
    return *f;
}

void metti_fase(std::string testo) {
    std::lock_guard lock(fase().mutex);
    fase().testo = std::move(testo);
}

// The pause between two looks at the output, about eight looks a second. An ending may be noticed
// this much late.
constexpr milliseconds OGNI = milliseconds(120);
// A guard only: the last output of a tool that ended is read at once, unless a helper it left behind
// holds the terminal.
constexpr milliseconds DOPO_LA_FINE = milliseconds(5000);

constexpr std::string_view MENU = "Select device:";
constexpr std::string_view FINITO = "Done.";

// The distinct Tessaril choices in the whole output.
std::vector<std::uint32_t> scelte(std::string_view pulito) {
    std::vector<std::uint32_t> n;
    for (const auto riga : righe(pulito))
        if (const auto scelta = scegli_tessaril(riga)) n.push_back(*scelta);
    // The output holds all that was printed, so a menu drawn twice lists the same number twice.
    // Without this, one instrument would count as two. Sorting comes first because unique only
    // drops neighbours that are equal.
    std::sort(n.begin(), n.end());
    n.erase(std::unique(n.begin(), n.end()), n.end());
    return n;
}

// Appends two lines to the output: how the tool stood and which tool it was. They come last so
// that coda, which keeps the end, retains them along with up to six lines of the output itself.
std::string resoconto(const std::string& pulito, std::optional<std::uint32_t> codice, double secondi,
                      const std::string& strumento) {
    char stato[128];
    if (codice)
        std::snprintf(stato, sizeof stato, "[the tool exited with code %u (0x%08X) after %.1f s]", *codice,
                      *codice, secondi);
    else
        std::snprintf(stato, sizeof stato, "[the tool was still running after %.1f s]", secondi);
    return pulito + "\n" + stato + "\n[tool: " + strumento + "]";
}

} // namespace

// Returns a copy made under the lock, so the caller's text does not change when a run moves on.
std::string fase_attuale() {
    std::lock_guard lock(fase().mutex);
    return fase().testo;
}

// The returned function keeps a reference to eventi, which must therefore outlive it and the run
// that calls it.
Progresso verso_la_pagina(eventi::Eventi& eventi) {
    return [&eventi](std::uint32_t percento, std::uint64_t secondi) {
        nlohmann::ordered_json dati;
        dati["percento"] = percento;
        dati["secondi"] = secondi;
        eventi::manda(eventi, "firmware_avanzamento", dati);
    };
}

void aspetta_la_porta() {
    metti_fase("waiting for the port");
}

// Polls the tool's whole output, cleaned afresh at each look, until one of four things happens:
// the menu does not offer exactly one choice, "Done." follows the answer, the tool exits, or the
// limit passes. A failure to start the session or to write the answer returns Errore; the other
// endings carry the output with them.
Esito esegui(const std::string& strumento, const std::vector<std::string>& argomenti, milliseconds limite,
             const Progresso& progresso) {
    // Declared before the session, so it is destroyed after it on every return, the early ones
    // included.
    const stato::PortaAlTool porta(aspetta_la_porta);
    // Taken once the port's holder exists, so time spent acquiring it does not count against the
    // limit.
    const auto inizio = adesso();
    metti_fase("starting VORNE");
    auto sessione = terminale::Sessione::avvia(strumento, argomenti, luoghi::casa());
    if (!sessione) return Errore{sessione.error()};

    metti_fase("waiting for the port menu");
    const auto scadenza = inizio + limite;
    bool risposto = false;
    // Where the cleaned output that can hold this run's "Done." begins: the end of the look that showed
    // the menu. Cleaning never takes back what it gave for a text's beginning, so this place holds in
    // every later cleaning of the grown output.
    std::size_t dopo_la_risposta = 0;
    // With 300 characters seen at the menu, a "Done." at position 120 is ignored and one at 310
    // ends the run.
    const auto finito = [&](std::string_view testo) {
        return risposto && testo.find(FINITO, dopo_la_risposta) != std::string_view::npos;
    };
    std::uint32_t ultimo = 0;
    // Each new percentage the output shows, once.
    const auto segnala = [&](std::string_view testo) {
        if (!progresso) return;
        const std::uint32_t p = percentuale(testo).value_or(0);
        // Since ultimo starts at 0, a first 0% is not reported; looks that show 40, 40 and 55 make
        // two calls. The text must be the whole output, as percentuale picks its last value.
        if (p == ultimo) return;
        const auto secondi = std::chrono::duration_cast<std::chrono::seconds>(adesso() - inizio);
        progresso(p, static_cast<std::uint64_t>(secondi.count()));
        ultimo = p;
    };
    std::string pulito;
    // How the run ended, when it ended before its limit.
    std::optional<Esito> esito;
    while (!esito && adesso() < scadenza) {
        std::this_thread::sleep_for(OGNI);
        pulito = senza_escape(sessione->uscita());
        // The menu is judged once, at the first look that shows it.
        if (!risposto && contiene(pulito, MENU)) {
            const auto n = scelte(pulito);
            if (n.size() != 1) {
                // With no choice or several, the run ends before anything is written, so no
                // instrument is picked by guess.
                esito = NonUnaSola{};
                break;
            }
            // A "Done." printed before the tool had its answer says nothing about this run. The mark is
            // what was seen before the answer went: a tool quick to answer may have printed its "Done."
            // before a look taken after the answer.
            dopo_la_risposta = pulito.size();
            metti_fase("answering the port menu");
            // The number goes out with a newline, like a line typed at the terminal.
            if (auto scritto = sessione->scrivi(std::to_string(n.front()) + "\n"); !scritto)
                return Errore{"Answering VORNE failed: " + scritto.error()};
            metti_fase("waiting for VORNE to finish");
            risposto = true;
        }
        segnala(pulito);
        if (finito(pulito)) {
            esito = Fatto{};
            break;
        }
        if (sessione->fine()) {
            // What it printed last may still be on its way.
            pulito = senza_escape(sessione->uscita_intera(DOPO_LA_FINE));
            // The last percentage it printed is shown too, however quickly it ended after it.
            segnala(pulito);
            // Once answered, only a "Done." after the answer counts as success, whatever the exit
            // code. A tool that ended before it was answered gives NonUnaSola if its menu is in
            // this last output, and Fallito if it is not.
            if (risposto)
                esito = finito(pulito) ? Esito(Fatto{}) : Esito(Fallito{});
            else
                esito = contiene(pulito, MENU) ? Esito(NonUnaSola{}) : Esito(Fallito{});
        }
    }

    // The limit passed. One more reading brings the report up to date, but the run still ends as
    // Fallito.
    if (!esito) {
        pulito = senza_escape(sessione->uscita());
        segnala(pulito);
    }
    // Code and time are taken before the session is stopped, so the report describes the tool as
    // it was left, with no code meaning that it was still running.
    const auto codice = sessione->fine();
    const double secondi = std::chrono::duration<double>(adesso() - inizio).count();
    metti_fase("closing the terminal");
    // The port is let go only once the tool that held it is gone.
    sessione->ferma();
    // Consumes the session, so nothing below may use it.
    std::move(*sessione).chiudi();
    metti_fase("done");

    if (!esito) return Fallito{resoconto(pulito, codice, secondi, strumento)};
    if (std::holds_alternative<Fatto>(*esito)) return Fatto{pulito};
    if (std::holds_alternative<NonUnaSola>(*esito))
        return NonUnaSola{resoconto(pulito, codice, secondi, strumento)};
    return Fallito{resoconto(pulito, codice, secondi, strumento)};
}

// ---- Jobs ----------------------------------------------------------------------------------------------

namespace {

constexpr std::string_view APERTO = "Opening";

// What a job makes of a run: the output of one that finished, none for an instrument that stayed silent
// once its port was open (when `silenzio_e_nulla`), or the job's failure text.
Result<std::optional<std::string>, std::string> leggi_esito(Esito esito, bool silenzio_e_nulla) {
    if (auto* e = std::get_if<Errore>(&esito)) return fail(std::move(e->messaggio));
    if (auto* n = std::get_if<NonUnaSola>(&esito))
        return fail("There is not exactly one Tessaril among the ports. VORNE listed:\n" +
                    coda(n->resoconto));
    if (auto* f = std::get_if<Fallito>(&esito)) {
        if (!contiene(f->resoconto, APERTO))
            return fail("VORNE never got as far as opening the port. It printed:\n" + coda(f->resoconto));
        if (silenzio_e_nulla) return std::optional<std::string>();
        return fail(
            "The instrument did not answer. This firmware is older than 1.1.5, the oldest one this app "
            "supports.\n" +
            coda(f->resoconto));
    }
    return std::optional<std::string>(std::move(std::get<Fatto>(esito).testo));
}

} // namespace

namespace lavoro {

// Slots past the reachable range are refused before the tool is started. Only success or failure
// matters here, so the output of a finished run is dropped.
Result<void, std::string> cambia_programma(const std::string& strumento, std::uint16_t slot,
                                           milliseconds limite) {
    if (slot > ULTIMO_RAGGIUNGIBILE) {
        char testo[256];
        std::snprintf(
            testo, sizeof testo,
            "P%03u cannot be selected: the Kelv tool only reaches P%03u. The preset is there and it is "
            "safe, but the instrument cannot be sent to it from software yet.",
            static_cast<unsigned>(slot), static_cast<unsigned>(ULTIMO_RAGGIUNGIBILE));
        return fail(std::string(testo));
    }
    auto letto = leggi_esito(esegui(strumento, {"change_program", std::to_string(slot)}, limite), false);
    if (!letto) return fail(std::move(letto).error());
    return {};
}

// The last readable "Current program:" line wins, so a value printed again later replaces the
// earlier one. CR is treated as a line break. A number that does not parse or exceeds 65535 leaves
// the earlier value, or none.
std::optional<std::uint16_t> leggi_programma(std::string_view uscita) {
    std::string unico(uscita);
    std::replace(unico.begin(), unico.end(), '\r', '\n');
    constexpr std::string_view CHIAVE = "Current program:";
    std::optional<std::uint16_t> programma;
    for (const auto riga : righe(unico)) {
        const auto t = testo::taglia(riga);
        if (!t.starts_with(CHIAVE)) continue;
        if (const auto n = testo::senza_segno(testo::taglia(t.substr(CHIAVE.size())), UINT16_MAX))
            programma = static_cast<std::uint16_t>(*n);
    }
    return programma;
}

// Takes the first line that mentions "FW version" and returns what follows its last colon: "FW
// version: 1.2.0" gives "1.2.0". Without a colon the whole trimmed line is returned. An empty
// value ends the search with none, without trying later lines.
std::optional<std::string> leggi_versione(std::string_view uscita) {
    for (const auto riga : righe(uscita)) {
        if (!contiene(riga, "FW version")) continue;
        const auto due_punti = riga.rfind(':');
        const auto versione =
            testo::taglia(due_punti == std::string_view::npos ? riga : riga.substr(due_punti + 1));
        if (versione.empty()) return std::nullopt;
        return std::string(versione);
    }
    return std::nullopt;
}

// None has two sources: an instrument that stayed silent after its port was opened, and a finished
// run whose output holds no readable program line. Callers cannot tell them apart.
Result<std::optional<std::uint16_t>, std::string> programma_corrente(const std::string& strumento,
                                                                     milliseconds limite) {
    auto letto = leggi_esito(esegui(strumento, {"get_program"}, limite), true);
    if (!letto) return fail(std::move(letto).error());
    if (!*letto) return std::optional<std::uint16_t>();
    return leggi_programma(**letto);
}

// Follows the same path as programma_corrente, so none again means either a silent instrument or
// an output without a version.
Result<std::optional<std::string>, std::string> versione(const std::string& strumento, milliseconds limite) {
    auto letto = leggi_esito(esegui(strumento, {"get_fw_version"}, limite), true);
    if (!letto) return fail(std::move(letto).error());
    if (!*letto) return std::optional<std::string>();
    return leggi_versione(**letto);
}

Result<std::vector<std::uint8_t>, std::string> liste(const std::string& strumento, const fs::path& file,
                                                     milliseconds limite) {
    auto letto = leggi_esito(esegui(strumento, {"download_all_setlists", come_testo(file)}, limite), false);
    if (!letto) return fail(std::move(letto).error());
    // The file is read only after the tool reported its end; before that it could be absent or
    // half written.
    auto bytes = atomic::leggi(file);
    if (!bytes) return fail("VORNE said it was done, but the file is not there: " + bytes.error().text);
    // This is a lower bound: a file of exactly LISTE_MINIMO bytes or more is returned whole, while
    // a shorter one is an error.
    if (bytes->size() < LISTE_MINIMO)
        return fail("the Set List file came out " + std::to_string(bytes->size()) + " bytes instead of " +
                    std::to_string(LISTE_MINIMO) + ": not kept");
    return std::move(*bytes);
}

Result<void, std::string> liste_carica(const std::string& strumento, const fs::path& file,
                                       milliseconds limite) {
    auto letto = leggi_esito(esegui(strumento, {"upload_all_setlists", come_testo(file)}, limite), false);
    if (!letto) return fail(std::move(letto).error());
    return {};
}

} // namespace lavoro

// Reads the phase at the time of the call. It is shared by all runs, so a later run would replace
// the text that belongs to the one that hung.
std::string mai_tornato() {
    return "VORNE never came back. It got as far as: " + fase_attuale() +
           ". \nNothing was sent to the instrument.";
}

// ---- Commands ------------------------------------------------------------------------------------------

namespace {

// The argument completes "knows how to", so it must be a bare verb phrase such as "select a
// program".
std::string non_trovato(std::string_view per) {
    return "Cannot find VORNE, the tool that knows how to " + std::string(per) +
           ". It should be next to this application.";
}

} // namespace

Result<void, std::string> programma_cambia(stato::Stato& stato, applicazione::App& app, std::uint16_t slot) {
    return programma_cambia_entro(stato, app, slot, {});
}

Result<void, std::string> programma_cambia_entro(stato::Stato& stato, applicazione::App& app,
                                                 std::uint16_t slot, Limiti limiti) {
    // Fails at once instead of queuing behind the current operation, and does so before the tool
    // is even looked for.
    if (*stato.occupato())
        return fail(std::string(
            "The instrument is busy right now. Wait for the current operation to finish, then try again."));
    const auto strumento = dove(app);
    if (!strumento) return fail(non_trovato("select a program"));
    // The lambda owns copies of what it needs, because a run abandoned at the hard deadline may go
    // on after this call has returned. The soft limit is the one esegui watches itself, and gives
    // the more detailed report.
    return con_scadenza_dura<void>(limiti.duro, [strumento = *strumento, slot, limite = limiti.morbido] {
        return lavoro::cambia_programma(strumento, slot, limite);
    });
}

Result<std::optional<std::uint16_t>, std::string> programma_corrente(stato::Stato& stato,
                                                                     applicazione::App& app) {
    return programma_corrente_entro(stato, app, {});
}

// The state's link is let go by the run's hold on the port, as every state's is.
Result<std::optional<std::uint16_t>, std::string>
programma_corrente_entro(stato::Stato& /*stato*/, applicazione::App& app, Limiti limiti) {
    const auto strumento = dove(app);
    if (!strumento) return fail(non_trovato("ask which program is selected"));
    return con_scadenza_dura<std::optional<std::uint16_t>>(
        limiti.duro, [strumento = *strumento, limite = limiti.morbido] {
            return lavoro::programma_corrente(strumento, limite);
        });
}

Result<std::optional<std::string>, std::string>
firmware_chiedi_versione(stato::Stato& stato, applicazione::App& app, std::optional<bool> rileggi) {
    return firmware_chiedi_versione_entro(stato, app, rileggi, {});
}

// Asks the tool for the version and records it in the state beside the serial of the first
// instrument found. With no instrument attached it fails before touching the state. A missing
// serial is recorded as an empty text.
Result<std::optional<std::string>, std::string> firmware_chiedi_versione_entro(stato::Stato& stato,
                                                                               applicazione::App& app,
                                                                               std::optional<bool> rileggi,
                                                                               Limiti limiti) {
    auto trovati = device::find_all();
    if (!trovati) return fail(device::to_string(trovati.error()));
    if (trovati->empty()) return fail(std::string("no Tessaril connected"));
    const std::string serie = trovati->front().serie.value_or("");
    // The flag only clears the kept values early, so they are gone even if the tool is not found
    // below. The tool is asked whether or not it is set.
    if (rileggi.value_or(false)) {
        stato.versione_fw()->reset();
        stato.serie_versione_fw()->clear();
    }
    const auto strumento = dove(app);
    if (!strumento) return fail(non_trovato("ask the firmware version"));
    auto versione = con_scadenza_dura<std::optional<std::string>>(
        limiti.duro,
        [strumento = *strumento, limite = limiti.morbido] { return lavoro::versione(strumento, limite); });
    *stato.serie_versione_fw() = serie;
    // A failed run also clears the kept version, so that an older answer is not left standing
    // beside the serial just stored. A silent instrument is no failure: its none is stored as the
    // version.
    if (!versione) {
        stato.versione_fw()->reset();
        return fail(std::move(versione).error());
    }
    *stato.versione_fw() = *versione;
    return versione;
}

} // namespace tessaril::vorne
