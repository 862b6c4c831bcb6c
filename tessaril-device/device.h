#pragma once
// Finding the Tessaril among the serial ports, in normal mode and in update mode, and `Device`, the open
// link to one instrument in normal mode: the only code that talks to it.

#include "tessaril-core/program.h"
#include "tessaril-core/proto.h"
#include "tessaril-core/result.h"
#include "tessaril-core/slot.h"
#include "tessaril-device/elenco.h"
#include "tessaril-device/porta.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaril::device {

// ---- Errors of discovery and of the link

// The port is held by someone else.
struct Busy {
    std::string porta;
    bool operator==(const Busy&) const = default;
};
// Input or output on the open port failed, the port hung up (unplugged) or a send could not finish.
struct Io {
    std::string messaggio;
    bool operator==(const Io&) const = default;
};
// The ports could not be listed, or a port could not be opened for a reason other than being busy.
struct Serial {
    std::string messaggio;
    bool operator==(const Serial&) const = default;
};
struct Proto {
    proto::ProtoError error;
    bool operator==(const Proto&) const = default;
};
struct BadProgram {
    program::ProgramError error;
    bool operator==(const BadProgram&) const = default;
};
// No reply within the time allowed; `label` names the exchange ("load_program", "read_program", ...).
struct Timeout {
    std::string label;
    bool operator==(const Timeout&) const = default;
};
struct Unexpected {
    proto::Reply reply;
    std::string label;
    bool operator==(const Unexpected&) const = default;
};
struct Length {
    std::uint32_t offset;
    std::size_t asked;
    std::size_t arrived;
    bool operator==(const Length&) const = default;
};
struct SlotRange {
    slot::Slot slot;
    bool operator==(const SlotRange&) const = default;
};
// The slot read back holds something other than what was written.
struct Verify {
    slot::Slot slot;
    program::Diff diff;
    bool operator==(const Verify&) const = default;
};
// The slot no longer holds what the caller last read there (saved on the instrument since): nothing was
// written to it.
struct Changed {
    slot::Slot slot;
    program::Program found;
    bool operator==(const Changed&) const = default;
};
using DeviceError = std::variant<Busy, Io, Serial, Proto, BadProgram, Timeout, Unexpected, Length, SlotRange,
                                 Verify, Changed>;

std::string to_string(const DeviceError& e);

// ---- Discovery: it opens nothing, it only lists ports

// A port of an instrument in normal mode.
struct Found {
    std::string porta;
    std::optional<std::string> serie;
    bool operator==(const Found&) const = default;
};
// A port of an instrument in update mode (the bootloader).
struct InBootloader {
    std::string porta;
    std::optional<std::string> serie;
    bool operator==(const InBootloader&) const = default;
};

struct UsbIds {
    std::uint16_t vid;
    std::uint16_t pid;
};
inline constexpr UsbIds NORMALE{0xCAFE, 0x4009};
inline constexpr UsbIds BOOTLOADER{0x0483, 0x5740};

// The instrument ports of one mode among listed ports: its ids and a product string containing
// "Tessaril", sorted by path byte by byte, each path once.
std::vector<Found> filtra(const std::vector<elenco::PortaUsb>& porte, UsbIds ids);

// Instruments in normal mode, or `Serial` when the ports cannot be listed.
Result<std::vector<Found>, DeviceError> find_all();
// Instruments in update mode, or `Serial` when the ports cannot be listed.
Result<std::vector<InBootloader>, DeviceError> find_bootloader();

// The 12-character serial by which a unit shows itself in update mode, worked out from its normal-mode
// USB serial (24 hexadecimal digits); nothing when the text is not such a serial.
std::optional<std::string> serie_corta(std::string_view serie);
// Whether the update-mode port belongs to the unit with this normal-mode serial.
bool stessa_macchina(std::string_view serie, const InBootloader& porta);

// ---- The link

// The open serial link to one instrument in normal mode. Blocking, without a lock of its own: one
// thread at a time. Dropping it closes the port and releases the exclusive access.
//
// The first exchange, and the next one after a failed exchange, first drains whatever the instrument still
// sends, so a late reply is never taken as the answer to another request. After an `Io` error (hang-up,
// unplug) the port is released at once and every later exchange fails with `Io`: drop the link and open
// again.
class Device {
  public:
    // `Busy` when someone else holds the port, `Serial` for any other failure to open it.
    static Result<Device, DeviceError> open(const Found& found);

    Device(Device&&) = default;
    Device& operator=(Device&&) = default;

    // The port this link was opened on.
    const Found& found() const { return found_; }
    // False once the port has hung up or failed (the instrument was unplugged, perhaps plugged in again
    // under the same path), or an I/O error has released it: then drop the link and open again. Looks
    // without waiting; bytes the instrument sent unasked do not count.
    bool vivo() const { return porta_.viva(); }

    // Throws away whatever the instrument has sent and not been taken.
    Result<void, DeviceError> drain();

    // The program in a slot (callers pass slots 0-499 and the size 1276).
    Result<program::Program, DeviceError> read_program(std::uint16_t slot, std::size_t size);

    // Writes the program into the slot and reads it back. When written, the save counter the read-back
    // saw; none when the slot already held the program (save counters aside), and nothing was written.
    // With `letto`, what the caller last read there: a slot that holds neither the program nor that, save
    // counter included, is `Changed` and nothing is sent to it.
    Result<std::optional<std::uint32_t>, DeviceError>
    write_and_verify(slot::Slot slot, const program::Program& program,
                     const program::Program* letto = nullptr);

    // The six coefficients of one calibration record, with up to four attempts.
    Result<std::array<float, 6>, DeviceError> read_calibration(std::uint8_t voice, std::uint8_t part,
                                                               std::uint8_t index);

  private:
    Device(Found found, porta::Porta porta) : found_(std::move(found)), porta_(std::move(porta)) {}

    Result<void, DeviceError> prepara();
    void dopo_errore(const DeviceError& e);
    Result<void, DeviceError> svuota();
    Result<void, DeviceError> invia(const proto::Request& request);
    Result<proto::Reply, DeviceError> attendi(std::string_view label,
                                              std::chrono::steady_clock::time_point entro);
    // Takes in what arrives before `entro`, returning with the first bytes.
    Result<void, DeviceError> ricevi(std::chrono::steady_clock::time_point entro);
    Result<void, DeviceError> scambia_ack(const proto::Request& request, std::string_view label);
    Result<program::Bytes, DeviceError> leggi_buffer(std::size_t n);
    Result<program::Program, DeviceError> leggi_programma(std::uint16_t slot, std::size_t size);
    Result<std::optional<std::uint32_t>, DeviceError>
    scrivi_e_verifica(slot::Slot slot, const program::Program& program, const program::Program* letto);
    Result<std::array<float, 6>, DeviceError> leggi_calibrazione(std::uint8_t voice, std::uint8_t part,
                                                                 std::uint8_t index);

    cobs::FrameReader lettore_;
    std::deque<proto::Reply> coda_;
    Found found_;
    porta::Porta porta_;
    // Set by a failed exchange: replies may still be on their way. Set at the opening too: the port may
    // still hold what the instrument answered a program that died in the middle of an exchange.
    bool da_svuotare_ = true;
};

} // namespace tessaril::device
