/*
 * Carries out the control commands for the simulated instrument and passes its traffic between the
 * serial line and the instrument. comanda() splits a line, lets esegui() act on the instrument,
 * its memory or the line, and words the outcome as "ok" or "errore". ricevi() hands arrived
 * requests to the instrument and queues its replies; scadenze() ends a reboot once its time has
 * come, and both act only when called. Changes of mode go through entra(), which keeps the mode,
 * the open terminal and the published port in step.
 */
#include "tools/sim/banco.h"

#include "tools/sim/esadecimale.h"
#include "tools/sim/utili.h"

#include <cstdio>

namespace tessaril::sim {

namespace {

constexpr std::uint16_t VID_NORMALE = 0xCAFE;
constexpr std::uint16_t PID_NORMALE = 0x4009;
constexpr std::uint16_t VID_AGGIORNAMENTO = 0x0483;
constexpr std::uint16_t PID_AGGIORNAMENTO = 0x5740;

// The first word of `testo` and what follows it, blanks trimmed.
std::pair<std::string, std::string> dividi(const std::string& testo) {
    const auto inizio = testo.find_first_not_of(' ');
    if (inizio == std::string::npos) return {};
    const auto spazio = testo.find(' ', inizio);
    if (spazio == std::string::npos) return {testo.substr(inizio), {}};
    // Blanks inside the rest survive, so a second pass can split it again: "panel-save 3 My Lead "
    // gives "panel-save" and "3 My Lead", which in turn gives "3" and "My Lead".
    const auto resto = testo.find_first_not_of(' ', spazio);
    std::string dopo = resto == std::string::npos ? std::string() : testo.substr(resto);
    while (!dopo.empty() && dopo.back() == ' ')
        dopo.pop_back();
    return {testo.substr(inizio, spazio - inizio), dopo};
}

// Refuses anything from SLOTS up, so callers can index the memory and narrow to 16 bits without
// checking again.
Result<std::size_t, std::string> slot_da(const std::string& testo) {
    const auto n = numero<std::size_t>(testo);
    if (!n || *n >= SLOTS) return fail("not a slot (0-499): " + testo);
    return *n;
}

// An empty text yields the default. Commands whose argument is required pass 0 and then refuse
// either 0 or the empty text themselves.
template <class T> Result<T, std::string> numero_da(const std::string& testo, T predefinito) {
    if (testo.empty()) return predefinito;
    const auto n = numero<T>(testo);
    if (!n) return fail("not a number: " + testo);
    return *n;
}

// There is no default: a bare "protect" or "wire" is refused and does not act as a toggle.
Result<bool, std::string> interruttore(const std::string& testo) {
    if (testo == "on") return true;
    if (testo == "off") return false;
    return fail("on or off, not: " + testo);
}

// A payload given in hexadecimal, framed.
Result<Bytes, std::string> frame_da(const std::string& testo) {
    const auto payload = da_esadecimale(testo);
    if (!payload || payload->empty()) return fail("a payload is hexadecimal digits in pairs: " + testo);
    auto frame = cobs::frame(*payload);
    if (!frame) return fail(cobs::to_string(frame.error()));
    return std::move(*frame);
}

const char* nome_modo(Modo modo) {
    switch (modo) {
    case Modo::Normale:
        return "normal";
    case Modo::Aggiornamento:
        return "update";
    case Modo::Staccato:
        break;
    }
    return "unplugged";
}

} // namespace

// The instrument and the serial are initialised from the member memoria_, not from the parameter
// that was moved away, so memoria_ must be declared before both.
Banco::Banco(Memoria memoria, Porte porte)
    : memoria_(std::move(memoria)), strumento_(memoria_), porte_(std::move(porte)), serie_(memoria_.serie()) {
}

// Takes the instrument off the bus and, unless that was all, opens a new terminal and lists it;
// returns the listed path, or an empty string when unplugged. Asking for the mode already in force
// keeps the present terminal. If withdrawing the old entry fails, nothing has changed yet; if a
// later step fails, the instrument is left unplugged.
Result<std::string, std::string> Banco::entra(Modo modo) {
    if (modo == modo_ && (modo == Modo::Staccato || linea_.aperta())) return porta_;
    // The old entry goes before the old terminal closes, so its path cannot pass to another instrument
    // while it is still listed.
    if (auto tolta = porte_.pubblica(std::nullopt); !tolta) return fail(tolta.error());
    porta_.clear();
    linea_.chiudi();
    // Counts as unplugged until the new port is both open and listed, so the error returns below
    // need not undo the mode.
    modo_ = Modo::Staccato;
    // An unplug that has not happened yet is void once the instrument is off the bus.
    strumento_.stacca_allo_scambio(0);
    if (modo == Modo::Staccato) return std::string();

    auto percorso = linea_.apri();
    if (!percorso) return fail(percorso.error());
    VocePorta voce{*percorso, VID_NORMALE, PID_NORMALE, serie_, "Tessaril", "Kelv"};
    if (modo == Modo::Aggiornamento)
        voce = {*percorso, VID_AGGIORNAMENTO, PID_AGGIORNAMENTO, *serie_corta(serie_), "Tessaril Bootloader",
                "Kelv"};
    auto messa = porte_.pubblica(voce);
    if (!messa) {
        // A terminal that could not be listed is closed again, so that an open line goes with a
        // published port.
        linea_.chiudi();
        return fail(messa.error());
    }
    modo_ = modo;
    // Keeps the path as pubblica() lists it, which need not be the terminal's own.
    porta_ = std::move(*messa);
    return porta_;
}

void Banco::ricevi() {
    for (auto& arrivo : linea_.leggi()) {
        // The bootloader speaks only to the maker's tool: it answers nothing here.
        if (modo_ != Modo::Normale) continue;
        Esito esito = strumento_.ricevi(arrivo.payload);
        // The instrument left the bus on this request: its reply and the other requests of the
        // same batch are dropped with the line.
        if (esito.stacca) {
            if (auto staccato = entra(Modo::Staccato); !staccato)
                std::fprintf(stderr, "tessaril-sim: %s\n", staccato.error().c_str());
            return;
        }
        // The delay runs from the arrival of the request, not from now: one that arrived at 10 ms
        // with a delay of 5 ms is due at 15 ms, even if it is handled at 12.
        for (auto& invio : esito.invii)
            linea_.accoda(std::move(invio.frame), arrivo.quando + invio.ritardo);
    }
}

void Banco::scadenze() {
    if (!ritorno_ || Orologio::now() < *ritorno_) return;
    // Cleared before the attempt, so a failure is reported once and not repeated on each call.
    ritorno_.reset();
    if (auto tornato = entra(Modo::Normale); !tornato)
        std::fprintf(stderr, "tessaril-sim: %s\n", tornato.error().c_str());
}

// Answers one line for each command: "silence" gives "ok", "program" gives "ok 12" when 12 is the
// current one, and "foo" gives "errore unknown command: foo".
std::string Banco::comanda(const std::string& riga) {
    const auto [verbo, resto] = dividi(riga);
    auto esito = esegui(verbo, resto);
    if (!esito) return "errore " + esito.error();
    return esito->empty() ? "ok" : "ok " + *esito;
}

// Each verb returns from its own branch; only the line that clears ritorno_ falls through to the
// ones after it. Several verbs read a value when given no argument and set it when given one.
Result<std::string, std::string> Banco::esegui(const std::string& verbo, const std::string& resto) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    const std::string fatto;

    if (verbo == "ping") return fatto;
    if (verbo == "port") return linea_.aperta() ? porta_ : std::string("-");
    if (verbo == "mode") return std::string(nome_modo(modo_));
    if (verbo == "serial") {
        if (resto.empty()) return serie_;
        // serie_corta() serves as the format check, and entra() dereferences its result for update
        // mode, so a text it refuses must not reach serie_.
        if (!serie_corta(resto)) return fail("a serial is 24 hexadecimal digits: " + resto);
        // The present listing keeps the old serial; the new one is published when entra() next
        // opens a port.
        serie_ = resto;
        return fatto;
    }
    if (verbo == "quit") {
        finito_ = true;
        return fatto;
    }

    if (verbo == "program") {
        if (resto.empty()) return std::to_string(programma_);
        auto n = slot_da(resto);
        if (!n) return fail(n.error());
        programma_ = static_cast<std::uint16_t>(*n);
        return fatto;
    }
    if (verbo == "firmware") {
        if (!resto.empty()) firmware_ = resto;
        return firmware_;
    }

    if (verbo == "slot") {
        auto n = slot_da(resto);
        if (!n) return fail(n.error());
        return esadecimale(memoria_.slot(*n));
    }
    if (verbo == "set-slot") {
        const auto [numero_slot, testo] = dividi(resto);
        auto n = slot_da(numero_slot);
        if (!n) return fail(n.error());
        auto record = da_esadecimale(testo);
        // The size must match exactly, 2552 digits for 1276 bytes, so a slot cannot end up with
        // part of a record.
        if (!record || record->size() != RECORD)
            return fail("a slot holds exactly 1276 bytes, in hexadecimal");
        if (auto salvato = memoria_.salva(*n, std::move(*record)); !salvato) return fail(salvato.error());
        return fatto;
    }
    if (verbo == "panel-save" || verbo == "panel-save-at-load") {
        const auto [numero_slot, nome] = dividi(resto);
        auto n = slot_da(numero_slot);
        if (!n) return fail(n.error());
        const auto nuovo_nome = nome.empty() ? std::nullopt : std::optional(nome);
        // This form only leaves the save with the instrument for later, so it answers a plain
        // "ok", while panel-save answers the slot's counter.
        if (verbo == "panel-save-at-load") {
            strumento_.salva_al_caricamento(*n, nuovo_nome);
            return fatto;
        }
        auto contatore = strumento_.salva_dal_pannello(*n, nuovo_nome);
        if (!contatore) return fail(contatore.error());
        return std::to_string(*contatore);
    }
    if (verbo == "counts") {
        return in_testo(strumento_.conteggio());
    }
    if (verbo == "reset-counts") {
        strumento_.azzera_conteggio();
        return fatto;
    }

    if (verbo == "lose") {
        auto n = numero_da<unsigned>(resto, 1);
        if (!n) return fail(n.error());
        strumento_.perdi(*n);
        return fatto;
    }
    if (verbo == "lose-at") {
        auto n = numero_da<unsigned>(resto, 0);
        // A missing number becomes 0 through the default and is refused together with a written 0,
        // since exchanges count from 1.
        if (!n || *n == 0) return fail("lose-at takes the number of the exchange, from 1");
        strumento_.perdi_allo_scambio(*n);
        return fatto;
    }
    if (verbo == "late") {
        auto ms = numero_da<unsigned>(resto, 0);
        // The empty text has to be tested apart, because the default turns it into a valid 0;
        // "late 0" itself is accepted.
        if (!ms || resto.empty()) return fail("late takes milliseconds");
        strumento_.ritarda(milliseconds(*ms));
        return fatto;
    }
    if (verbo == "garble") {
        if (resto.empty() || resto == "truncated")
            strumento_.storpia(Storpiatura::Troncata);
        else if (resto == "overflow")
            strumento_.storpia(Storpiatura::Straripante);
        else
            return fail("garble truncated or overflow, not: " + resto);
        return fatto;
    }
    if (verbo == "trim") {
        auto n = numero_da<unsigned>(resto, 1);
        if (!n) return fail(n.error());
        strumento_.accorcia(*n);
        return fatto;
    }
    if (verbo == "insert" || verbo == "replace" || verbo == "event") {
        // The payload is framed before the verb is looked at, so a bad one is refused with nothing
        // armed. Insert and replace wait in the instrument for its next reply in whatever mode,
        // while an event goes out at once and therefore needs normal mode.
        auto frame = frame_da(resto);
        if (!frame) return fail(frame.error());
        if (verbo == "insert")
            strumento_.inserisci(std::move(*frame));
        else if (verbo == "replace")
            strumento_.sostituisci(std::move(*frame));
        else if (modo_ != Modo::Normale)
            return fail("the instrument is not in normal mode");
        else
            linea_.accoda(std::move(*frame), Orologio::now());
        return fatto;
    }
    if (verbo == "raw") {
        // Unlike the payloads above, these bytes are not framed.
        auto bytes = da_esadecimale(resto);
        if (!bytes || bytes->empty()) return fail("raw takes bytes in hexadecimal: " + resto);
        if (modo_ != Modo::Normale) return fail("the instrument is not in normal mode");
        linea_.accoda(std::move(*bytes), Orologio::now());
        return fatto;
    }
    if (verbo == "silence" || verbo == "speak") {
        strumento_.silenzio(verbo == "silence");
        return fatto;
    }
    if (verbo == "unplug-at") {
        auto n = numero_da<unsigned>(resto, 0);
        // Zero must not get through: entra() passes it to cancel a pending unplug.
        if (!n || *n == 0) return fail("unplug-at takes the number of the exchange, from 1");
        strumento_.stacca_allo_scambio(*n);
        return fatto;
    }
    if (verbo == "reboot") {
        auto ms = numero_da<unsigned>(resto, 0);
        if (!ms || resto.empty()) return fail("reboot takes milliseconds");
        // The return is scheduled and the restart counted only once the unplug has worked. After
        // "reboot 300", the first scadenze() at least 300 ms from here brings the instrument back
        // in normal mode; a second reboot before that replaces the time.
        if (auto staccato = entra(Modo::Staccato); !staccato) return fail(staccato.error());
        ritorno_ = Orologio::now() + milliseconds(*ms);
        ++riavvii_;
        return fatto;
    }
    if (verbo == "reboots") return std::to_string(riavvii_);
    // A mode asked for now replaces a restart under way.
    if (verbo == "unplug" || verbo == "replug" || verbo == "normal" || verbo == "update") ritorno_.reset();
    if (verbo == "unplug") return entra(Modo::Staccato);
    if (verbo == "replug" || verbo == "normal") return entra(Modo::Normale);
    if (verbo == "update") return entra(Modo::Aggiornamento);
    if (verbo == "protect") {
        auto acceso = interruttore(resto);
        if (!acceso) return fail(acceso.error());
        strumento_.protezione(*acceso);
        return fatto;
    }
    if (verbo == "counter-step") {
        auto passo = numero_da<std::uint32_t>(resto, 1);
        if (!passo) return fail(passo.error());
        strumento_.passo(*passo);
        return fatto;
    }
    if (verbo == "wire") {
        auto acceso = interruttore(resto);
        if (!acceso) return fail(acceso.error());
        linea_.ritmo(*acceso);
        return fatto;
    }
    if (verbo == "latency") {
        // Microseconds here, where "late" takes milliseconds; with no argument the latency goes
        // back to 0.
        auto us = numero_da<unsigned>(resto, 0);
        if (!us) return fail(us.error());
        strumento_.latenza(microseconds(*us));
        return fatto;
    }
    // An empty line ends here too, with an empty verb, so it still gets its answer line.
    return fail("unknown command: " + verbo);
}

} // namespace tessaril::sim
