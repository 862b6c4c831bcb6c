#pragma once
// A simulated Tessaril for one test: starts `tessaril-sim` on a pseudo-terminal with its own state folder
// and ports file, points TESSARIL_PORTE_FINTE at that ports file, drives the simulator's faults and reads
// its memory, and stops it when the test ends (also when the test fails or the test process dies: the
// simulator quits when its control channel closes).
//
// Every method waits for the simulator's acknowledgement, so a fault is armed before the call returns
// and the next request the program sends meets it. A failure of the simulator itself (it cannot start,
// it refuses a command, it stops answering) throws std::runtime_error, which fails the test.

#include "tests/support/temp_dir.h"
#include "tools/sim/conteggio.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaril::test {

struct OpzioniSimulatore {
    // Seeds the programs, names, tags and calibration of a fresh state folder.
    std::uint64_t seed = 1;
    // The normal-mode USB serial (24 hexadecimal digits); empty: derived from the seed.
    std::string serial{};
    // Paces both directions at 115200 8N1 (11,520 bytes/s) instead of answering at once.
    bool wire_speed = false;
    // Another simulator's ports file, to show two instruments at once; empty: a file of its own.
    std::filesystem::path ports_file{};
    // The port keeps its path across an unplug, as a USB port does: a symbolic link in the state folder,
    // re-pointed at each new pseudo-terminal, is listed instead of the pseudo-terminal.
    bool stable_port = false;
};

// How a garbled reply is spoiled; either way the program's frame reader drops it.
enum class Storpiatura {
    Truncated, // the first COBS code points past the end of the frame
    Overflow,  // more than 128 bytes between two zero bytes
};

class Simulatore {
  public:
    explicit Simulatore(OpzioniSimulatore opzioni = {});
    ~Simulatore();
    Simulatore(const Simulatore&) = delete;
    Simulatore& operator=(const Simulatore&) = delete;

    // ---- Where it is

    // The port the instrument answers on now, as listed; empty while unplugged. Unplugging and switching
    // modes give a new pseudo-terminal, and a new path unless the port is stable.
    std::string port();
    const std::filesystem::path& state_dir() const { return state_dir_; }
    const std::filesystem::path& ports_file() const { return ports_file_; }
    // The normal-mode USB serial (24 upper-case hexadecimal digits).
    const std::string& serial() const { return serial_; }

    // Stops the simulator and starts it again on the same state folder.
    void restart();

    // ---- What the maker's tool reaches (the serial protocol has neither)

    std::uint16_t current_program();
    std::string firmware_version();
    // An old version (before 1.1.5) leaves the maker's tool without an answer.
    void set_firmware_version(const std::string& version);

    // ---- Its memory

    // A slot's 1276 bytes as the instrument holds them now.
    std::vector<std::uint8_t> slot_bytes(std::uint16_t slot);
    std::uint32_t save_counter(std::uint16_t slot);
    // Puts any 1276 bytes into a slot (a record the program refuses, for instance).
    void set_slot(std::uint16_t slot, std::span<const std::uint8_t> bytes);
    // The whole calibration table as the instrument answers it: 1920 records of six f32 little-endian,
    // voice outermost, index innermost (46,080 bytes).
    std::vector<std::uint8_t> calibration();

    // Requests received since the start or the last reset.
    sim::Conteggio counts();
    void reset_counts();

    // ---- Faults; each applies to the replies that follow

    // The next n replies are never sent.
    void lose_replies(unsigned n = 1);
    // The n-th request from now takes effect (a save is stored), but its reply is never sent.
    void lose_reply_at_exchange(unsigned n);
    // The next reply leaves late; everything the instrument sends after it waits behind it.
    void delay_next_reply(std::chrono::milliseconds delay);
    // The next reply is sent spoiled.
    void garble_next_reply(Storpiatura how = Storpiatura::Truncated);
    // The next ProgramData reply carries its last `bytes` bytes fewer.
    void trim_next_data(unsigned bytes = 1);
    // A payload sent just before the next reply (a panel event, say).
    void insert_before_next_reply(std::vector<std::uint8_t> payload);
    // A payload sent instead of the next reply (HwVersion, a calibration record of another index...).
    void replace_next_reply(std::vector<std::uint8_t> payload);
    // Requests are read and dropped, unanswered, until `speak`.
    void silence();
    void speak();
    // The instrument leaves the bus now: the pseudo-terminal closes and the ports file lists nothing.
    void unplug();
    // The n-th request from now is not answered: the instrument leaves the bus instead.
    void unplug_at_exchange(unsigned n);
    // Back on the bus in normal mode, on a new pseudo-terminal (at the same path when the port is stable).
    void replug();
    // Update mode: the normal port goes away and a port with the bootloader's USB ids (0x0483:0x5740) and
    // the short serial appears; it answers nothing.
    void update_mode();
    // Back in normal mode from update mode or unplugged.
    void normal_mode();
    // A save from the front panel: the slot's save counter goes up by one (and its name changes, when
    // one is given).
    void panel_save(std::uint16_t slot, std::optional<std::string> name = std::nullopt);
    // An unsolicited payload sent now (PanelButtonDown, PanelAnalogChange).
    void panel_event(std::vector<std::uint8_t> payload);
    // Bytes sent now as they are, without framing: noise on the line, half a frame.
    void send_raw(std::vector<std::uint8_t> bytes);
    // The memory protection switch: while on, saves are acknowledged and store nothing.
    void protect(bool on);
    // How much a save adds to the save counter (normally 1).
    void counter_step(std::uint32_t step);
    void wire_speed(bool on);

    // One raw control line (see tools/sim/main.cpp); returns the text after "ok".
    std::string command(const std::string& line);

  private:
    void start();
    void stop();
    std::string read_line();

    OpzioniSimulatore opzioni_;
    TempDir dir_;
    std::filesystem::path state_dir_;
    std::filesystem::path ports_file_;
    std::string serial_;
    int pid_ = -1;
    int control_ = -1;
    std::string pending_;
    std::optional<std::string> previous_env_;
};

} // namespace tessaril::test
