#pragma once
// The serial port: the only code that holds the port's file descriptor. It opens a path (a USB ACM
// device or a pseudo-terminal alike) raw at 115200 8N1 without flow control, keeps it exclusive for as
// long as it is open, reads what has arrived within a short wait and writes with a deadline.

#include "tessaril-core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tessaril::porta {

struct ErroreApertura {
    // The system refused the port because someone else holds it.
    bool occupata = false;
    // The system's message.
    std::string messaggio;
};

class Porta {
  public:
    // Fails with `occupata` set when another opener (this process included, root included) holds the port.
    static Result<Porta, ErroreApertura> apri(const std::string& percorso);

    Porta(Porta&& other) noexcept;
    Porta& operator=(Porta&& other) noexcept;
    Porta(const Porta&) = delete;
    Porta& operator=(const Porta&) = delete;
    ~Porta();

    // Waits up to `attesa` for input and returns as soon as some bytes are there: how many were read, or
    // zero when nothing arrived in time. A hang-up or a read error is an error with the system's message.
    Result<std::size_t, std::string> leggi(std::span<std::uint8_t> dove, std::chrono::milliseconds attesa);

    // Hands every byte to the system, giving up with an error at `entro` when the output stays full, so a
    // device that stops reading never blocks the caller for good. It does not wait for the bytes to leave
    // the computer: a request's reply cannot come before they have, so the wait for the reply covers
    // theirs, and `partiti` tells a device that never took them from one that took them and kept silent.
    Result<void, std::string> scrivi(std::span<const std::uint8_t> byte,
                                     std::chrono::steady_clock::time_point entro);

    // Whether everything written has left the computer: an error while bytes are still queued.
    Result<void, std::string> partiti() const;

    // Releases the port at once; later reads and writes fail.
    void chiudi();
    bool aperta() const { return fd_ >= 0; }
    // Open, and neither hung up nor failed: a look that never waits. Bytes waiting to be read do not
    // count. A port unplugged and plugged in again under the same path answers false here for good: its
    // descriptor belongs to the device that went away.
    bool viva() const;

  private:
    explicit Porta(int fd) : fd_(fd) {}
    // Looks for input for up to `millisecondi` on the descriptor that never blocks, then reads it.
    Result<std::size_t, std::string> guarda(std::span<std::uint8_t> dove, int millisecondi);

    // Never blocks: writes, looks, short waits; it holds the lock.
    int fd_ = -1;
    // The same port in blocking mode, for reads that wait.
    int attesa_ = -1;
};

} // namespace tessaril::porta
