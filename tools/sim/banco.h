#pragma once
// The simulated instrument as a whole: its memory, its behaviour, its cable and its entry in the ports
// file, in one of three states (normal mode, update mode, unplugged), driven by control lines.

#include "tools/sim/linea.h"
#include "tools/sim/memoria.h"
#include "tools/sim/porte.h"
#include "tools/sim/strumento.h"

#include <optional>
#include <string>

namespace tessaril::sim {

enum class Modo { Normale, Aggiornamento, Staccato };

class Banco {
  public:
    Banco(Memoria memoria, Porte porte);

    // Enters a mode: the old port (if any) leaves the ports file and closes, the new one opens and is
    // published. Answers the path listed for it (empty when unplugged).
    Result<std::string, std::string> entra(Modo modo);

    // One control line; answers the reply line, "ok …" or "errore …".
    std::string comanda(const std::string& riga);
    // Set by "quit".
    bool finito() const { return finito_; }

    Linea& linea() { return linea_; }
    // Handles what arrived on the cable.
    void ricevi();
    // When a restart that is under way brings the unit back; none when none is.
    std::optional<Orologio::time_point> ritorno() const { return ritorno_; }
    // Brings the unit back once its restart is over.
    void scadenze();

  private:
    Result<std::string, std::string> esegui(const std::string& verbo, const std::string& resto);

    Memoria memoria_;
    Strumento strumento_;
    Porte porte_;
    Linea linea_;
    // The path the ports file lists now; empty while unplugged.
    std::string porta_;
    Modo modo_ = Modo::Staccato;
    // What the maker's tool asks and sets; the serial protocol does not reach them.
    std::uint16_t programma_ = 0;
    std::string firmware_ = "1.2.0";
    // The normal-mode USB serial this unit shows: another unit's after "serial HEX".
    std::string serie_;
    std::optional<Orologio::time_point> ritorno_;
    // How many restarts began: a test sees one happened however quickly the unit came back.
    unsigned riavvii_ = 0;
    bool finito_ = false;
};

} // namespace tessaril::sim
