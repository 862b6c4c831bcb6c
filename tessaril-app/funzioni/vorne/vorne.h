#pragma once
// VORNE, the maker's command-line tool: the only thing that knows some of the instrument's own
// operations. This module finds its executable, holds the dialogue with it on a terminal (the port menu,
// its progress, its outcome), runs its jobs within their time limits, and serves the commands that use
// it: selecting a program, asking which one is selected, and asking the firmware version.

#include "tessaril-app/stato/eventi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace tessaril::applicazione {
class App;
}

namespace tessaril::vorne {

using std::chrono::milliseconds;

// ---- Where it is ---------------------------------------------------------------------------------------

// The path of the tool to run, as text: the copy among the program's resources ("vorne/tessaril"),
// else the newest development copy under "docs/tessaril vorne" in the working folder. A copy lying in
// the running program's own folder is passed over. None when no copy is found; nothing is cached.
std::optional<std::string> dove(const applicazione::App& app);

// As above, with the resource folder (empty: none) and the running program's folder (empty: unknown)
// given.
std::optional<std::string> dove(const std::filesystem::path& risorse,
                                const std::filesystem::path& cartella_programma);

// The development copy in `cartella`: among its sub-folders (links followed) whose UTF-8 names begin
// with "tessaril_", the greatest path, byte by byte, that holds a regular file "tessaril". So
// tessaril_1.2 wins over tessaril_1.10; no time stamp is consulted.
std::optional<std::filesystem::path> piu_recente_in(const std::filesystem::path& cartella);

// A path as the tool gets it: absolute (the tool runs in the home folder), as text, bytes that are not
// UTF-8 replaced.
std::string come_testo(const std::filesystem::path& percorso);

// ---- Reading what it prints ----------------------------------------------------------------------------

// The text without the terminal's escape sequences (CSI up to its final character, OSC up to BEL or
// ESC \, ESC and the one character after it otherwise) and without control characters other than TAB,
// LF and CR.
std::string senza_escape(std::string_view testo);

// The last 8 non-empty lines, trimmed, for a message; "(nothing at all)" when there is none.
std::string coda(std::string_view testo);

// The last progress value printed as "[ 45%]" (100 at most); none when there is none.
std::optional<std::uint32_t> percentuale(std::string_view testo);

// The choice number of a port-menu line "<n> - <text naming a Tessaril>"; none for another line.
std::optional<std::uint32_t> scegli_tessaril(std::string_view riga);

// Where the latest run of the tool has got to: "not started" before the first, then "waiting for the
// port" while a read, a copy, a write or another run uses it, "starting VORNE", "waiting for the port
// menu", "answering the port menu", "waiting for VORNE to finish", "closing the terminal", "done".
std::string fase_attuale();

// Says in the phase that a run waits for the port.
void aspetta_la_porta();

// ---- Time ----------------------------------------------------------------------------------------------

// The clock that the limits of runs and the hard deadlines of jobs are measured on: the steady clock, moved
// on by `salta_avanti`. Only tests move it, to let a limit pass once the tool has got where they want it,
// however slow the machine.
std::chrono::steady_clock::time_point adesso();
void salta_avanti(milliseconds quanto);

// ---- One run on a terminal -----------------------------------------------------------------------------

// The tool printed "Done." after its port menu was answered: its cleaned output.
struct Fatto {
    std::string testo;
};
// It ended, or ran out of time, without "Done.": its report (output, how it ended, which tool).
struct Fallito {
    std::string resoconto;
};
// Its port menu did not show exactly one Tessaril: nothing was answered.
struct NonUnaSola {
    std::string resoconto;
};
// It could not be started or talked to.
struct Errore {
    std::string messaggio;
};
using Esito = std::variant<Fatto, Fallito, NonUnaSola, Errore>;

// Told each new progress value: the percentage and the whole seconds since the run started.
using Progresso = std::function<void(std::uint32_t percento, std::uint64_t secondi)>;

// A progress report that goes to the page as "firmware_avanzamento" {percento, secondi}.
Progresso verso_la_pagina(eventi::Eventi& eventi);

// Runs `strumento` with `argomenti` on a terminal in the home folder, answers its port menu with the one
// Tessaril it lists, and waits for a "Done." printed after that answer, its end or `limite`, whichever
// comes first. The child is killed and reaped in every case. The port is held for the whole run
// (`stato::PortaAlTool`), and `limite` counts from when it was had.
Esito esegui(const std::string& strumento, const std::vector<std::string>& argomenti, milliseconds limite,
             const Progresso& progresso = {});

// ---- Jobs ----------------------------------------------------------------------------------------------

inline constexpr milliseconds LIMITE_BREVE = std::chrono::seconds(12);
inline constexpr milliseconds LIMITE_SCARICA_LISTE = std::chrono::seconds(30);
inline constexpr milliseconds LIMITE_CARICA_LISTE = std::chrono::seconds(60);
// The shortest Set List file the instrument hands over.
inline constexpr std::size_t LISTE_MINIMO = 2000;
inline constexpr milliseconds SCADENZA_BREVE = std::chrono::seconds(40);
inline constexpr std::uint16_t ULTIMO_RAGGIUNGIBILE = 499;

// The jobs, each one run of the tool within its soft limit.
namespace lavoro {

// Sends the instrument to program `slot`; one the tool cannot reach is refused before it starts.
Result<void, std::string> cambia_programma(const std::string& strumento, std::uint16_t slot,
                                           milliseconds limite = LIMITE_BREVE);
// The selected program; none when the instrument does not say.
Result<std::optional<std::uint16_t>, std::string> programma_corrente(const std::string& strumento,
                                                                     milliseconds limite = LIMITE_BREVE);
// The firmware version; none when the instrument does not say.
Result<std::optional<std::string>, std::string> versione(const std::string& strumento,
                                                         milliseconds limite = LIMITE_BREVE);

// Downloads the instrument's Set List file to `file` and answers its bytes. The file stays where the
// tool wrote it in every case: the caller owns it.
Result<std::vector<std::uint8_t>, std::string> liste(const std::string& strumento,
                                                     const std::filesystem::path& file,
                                                     milliseconds limite = LIMITE_SCARICA_LISTE);
// Uploads the Set List file `file` to the instrument.
Result<void, std::string> liste_carica(const std::string& strumento, const std::filesystem::path& file,
                                       milliseconds limite = LIMITE_CARICA_LISTE);

// What the tool's output says: the number of the last "Current program:" line; the text after the last
// ":" of the first line holding "FW version".
std::optional<std::uint16_t> leggi_programma(std::string_view uscita);
std::optional<std::string> leggi_versione(std::string_view uscita);

} // namespace lavoro

// The text of a job that ran past its hard deadline, naming where the run had got to.
std::string mai_tornato();

// Runs `lavoro`, a run of the tool, on a thread of its own that first takes the port, and waits for it
// at most `limite` from when the port was had: a job behind a read or a write waits as long as they
// take. Past the limit, or when the job ends without an answer, the answer is `mai_tornato()` at once.
// The job is never stopped: it owns copies of what it needs, keeps the port, its own limit ends its run,
// and its late answer is dropped.
template <class T>
Result<T, std::string> con_scadenza_dura(milliseconds limite,
                                         std::function<Result<T, std::string>()> lavoro) {
    std::promise<Result<T, std::string>> promessa;
    auto futuro = promessa.get_future();
    std::promise<void> al_via;
    auto partito = al_via.get_future();
    try {
        std::thread([promessa = std::move(promessa), al_via = std::move(al_via),
                     lavoro = std::move(lavoro)]() mutable {
            try {
                const stato::PortaAlTool porta(aspetta_la_porta);
                al_via.set_value();
                promessa.set_value(lavoro());
            } catch (...) {
                promessa.set_exception(std::current_exception());
            }
        }).detach();
    } catch (const std::system_error&) {
        return fail(mai_tornato());
    }
    // Ready too when the job failed before it had the port.
    partito.wait();
    // Looks at the time now and then: a test may move it on.
    const auto scadenza = adesso() + limite;
    while (futuro.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (adesso() >= scadenza) return fail(mai_tornato());
    try {
        return futuro.get();
    } catch (...) {
        return fail(mai_tornato());
    }
}

// ---- Commands ------------------------------------------------------------------------------------------

// The limits of a command's run: the job's own, and the deadline the command waits for it at most.
struct Limiti {
    milliseconds morbido = LIMITE_BREVE;
    milliseconds duro = SCADENZA_BREVE;
};

// Sends the instrument to program `slot` (null). Refused while the instrument is busy. Each of these
// commands waits for the port and lets go of the program's own link before its job starts (see
// `con_scadenza_dura`): the tool opens the port itself.
Result<void, std::string> programma_cambia(stato::Stato& stato, applicazione::App& app, std::uint16_t slot);
Result<void, std::string> programma_cambia_entro(stato::Stato& stato, applicazione::App& app,
                                                 std::uint16_t slot, Limiti limiti);

// The program selected on the instrument, or null when it does not say.
Result<std::optional<std::uint16_t>, std::string> programma_corrente(stato::Stato& stato,
                                                                     applicazione::App& app);
Result<std::optional<std::uint16_t>, std::string>
programma_corrente_entro(stato::Stato& stato, applicazione::App& app, Limiti limiti);

// The firmware version of the first Tessaril listed, or null when it gives none; remembered for that
// unit's serial. `rileggi` forgets what was remembered before asking.
Result<std::optional<std::string>, std::string>
firmware_chiedi_versione(stato::Stato& stato, applicazione::App& app, std::optional<bool> rileggi);
Result<std::optional<std::string>, std::string> firmware_chiedi_versione_entro(stato::Stato& stato,
                                                                               applicazione::App& app,
                                                                               std::optional<bool> rileggi,
                                                                               Limiti limiti);

} // namespace tessaril::vorne
