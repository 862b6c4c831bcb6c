#pragma once
// The instrument's end of the cable: a pseudo-terminal whose other end the program opens as the serial
// port. It splits what arrives into payloads and sends queued frames when they are due. At wire speed
// each byte takes its time at 115200 8N1 in either direction: a request counts as received once its last
// byte would have arrived, and replies trickle out byte by byte.

#include "tessaril-core/cobs.h"
#include "tessaril-core/result.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::sim {

using Orologio = std::chrono::steady_clock;

// 10 bits a byte at 115200 baud.
inline constexpr std::chrono::nanoseconds TEMPO_BYTE{86'806};

struct Arrivo {
    std::vector<std::uint8_t> payload;
    Orologio::time_point quando;
};

class Linea {
  public:
    Linea() = default;
    ~Linea() { chiudi(); }
    Linea(const Linea&) = delete;
    Linea& operator=(const Linea&) = delete;

    // A new pseudo-terminal, raw from the start; answers the path the program opens.
    Result<std::string, std::string> apri();
    // Closes both ends (the program's open port hangs up) and forgets what was still to send.
    void chiudi();
    bool aperta() const { return master_ >= 0; }
    int fd() const { return master_; }

    void ritmo(bool wire_speed) { ritmo_ = wire_speed; }

    // Reads what has arrived; answers the payloads it completes.
    std::vector<Arrivo> leggi();

    // Queues a frame to leave no earlier than `non_prima`, and never before what was queued earlier.
    void accoda(std::vector<std::uint8_t> frame, Orologio::time_point non_prima);
    // Writes what is due.
    void scrivi();
    // When the next queued byte is due; nothing when the queue is empty.
    std::optional<Orologio::time_point> prossima_scadenza() const;
    // The pseudo-terminal's buffer is full: wait until it can be written again.
    bool attende_spazio() const { return pieno_; }

  private:
    struct Uscita {
        std::vector<std::uint8_t> bytes;
        Orologio::time_point inizio;
        std::size_t inviati = 0;
    };
    std::size_t dovuti(const Uscita& u, Orologio::time_point adesso) const;

    int master_ = -1;
    int slave_ = -1;
    bool ritmo_ = false;
    cobs::FrameReader lettore_;
    Orologio::time_point ingresso_libero_{};
    std::deque<Uscita> coda_;
    bool pieno_ = false;
};

} // namespace tessaril::sim
