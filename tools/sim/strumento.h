#pragma once
// What the instrument does with each request it receives, and the faults a test can put in the way of
// its replies. No input or output here: a request payload goes in, the frames to send come out.
//
// Choices where the instrument's behaviour is not pinned down: a slot of 500 or more in LoadProgram or
// SaveProgram, and a calibration record outside 8 × 6 × 40, get no reply; a ReadBuffer past the end of
// the edit buffer returns only the bytes that exist; a WriteBuffer past the end keeps only the bytes that
// fit; requests the instrument does not know (and malformed ones) are ignored. With the memory protection
// switch on, a save is acknowledged and stores nothing.

#include "tessaril-core/proto.h"
#include "tools/sim/conteggio.h"
#include "tools/sim/memoria.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::sim {

enum class Storpiatura { Troncata, Straripante };

// One frame ready for the wire, to leave no earlier than `ritardo` after the request arrived.
struct Invio {
    Bytes frame;
    std::chrono::microseconds ritardo{0};
};

struct Esito {
    std::vector<Invio> invii;
    // The request was the one at which the instrument leaves the bus.
    bool stacca = false;
};

class Strumento {
  public:
    explicit Strumento(Memoria& memoria);

    Esito ricevi(std::span<const std::uint8_t> payload);

    // A save from the front panel: the counter goes up by one, and the name changes when one is given.
    // Answers the new counter, or why the name was refused.
    Result<std::uint32_t, std::string> salva_dal_pannello(std::size_t slot,
                                                          const std::optional<std::string>& nome);
    // A save from the front panel that lands just after the next load of `slot` has filled the edit
    // buffer: what that load reads is the program as it was before the save.
    void salva_al_caricamento(std::size_t slot, std::optional<std::string> nome) {
        al_caricamento_ = {slot, std::move(nome)};
    }

    // Faults.
    void perdi(unsigned n) { da_perdere_ += n; }
    void ritarda(std::chrono::microseconds r) { ritardo_ = r; }
    void storpia(Storpiatura s) { storpiatura_ = s; }
    void accorcia(unsigned n) { accorcia_ = n; }
    void inserisci(Bytes frame) { inseriti_.push_back(std::move(frame)); }
    void sostituisci(Bytes frame) { sostituti_.push_back(std::move(frame)); }
    void silenzio(bool s) { silenzio_ = s; }
    void stacca_allo_scambio(unsigned n) { stacca_a_ = n; }
    void perdi_allo_scambio(unsigned n) { perdi_a_ = n; }
    void protezione(bool p) { protezione_ = p; }
    void passo(std::uint32_t p) { passo_ = p; }
    void latenza(std::chrono::microseconds l) { latenza_ = l; }

    const Conteggio& conteggio() const { return conteggio_; }
    void azzera_conteggio() { conteggio_ = {}; }

  private:
    void conta(const std::optional<proto::Request>& request);
    std::optional<proto::Reply> risposta(const proto::Request& request);
    void spedisci(Esito& esito, Bytes frame);

    Memoria& memoria_;
    Bytes edit_;
    Conteggio conteggio_;

    unsigned da_perdere_ = 0;
    std::optional<std::chrono::microseconds> ritardo_;
    std::optional<Storpiatura> storpiatura_;
    unsigned accorcia_ = 0;
    std::deque<Bytes> inseriti_;
    std::deque<Bytes> sostituti_;
    bool silenzio_ = false;
    unsigned stacca_a_ = 0;
    unsigned perdi_a_ = 0;
    bool protezione_ = false;
    std::uint32_t passo_ = 1;
    std::chrono::microseconds latenza_{0};
    std::optional<std::pair<std::size_t, std::optional<std::string>>> al_caricamento_;
};

// A frame spoiled so that a receiver drops it.
Bytes storpiata(const Bytes& frame, Storpiatura come);

} // namespace tessaril::sim
