#pragma once
// A simulated maker's tool for one test: a state folder of its own, named by TESSARIL_VORNE_SIM while
// the fixture lives (the program hands its environment to the tool unchanged, so the variable reaches
// every copy the test starts); copies of the tool placed where the program looks for one; its faults;
// and what each call did, from its log. The tool reaches the simulated instrument through the ports file
// that the instrument's own fixture (simulatore.h) names: use both for one consistent world.
//
// Set the variable before the test starts any thread: the constructor calls setenv.

#include "tests/support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::test {

// One call of the tool, as its log tells it.
struct ChiamataVorne {
    int pid = 0;
    std::vector<std::string> argv; // the verb and its arguments, without the program
    std::string cwd;
    bool tty = false;
    // The terminal's size; none off a terminal.
    std::optional<unsigned> rows;
    std::optional<unsigned> cols;
    // Whether the archive key's variable reached it (its value is never logged).
    bool archive_key = false;
    // The port menu is out and the terminal as it was: an answer written from here on is echoed as a
    // terminal echoes it.
    bool asked = false;
    // The port menu was answered with this line; `answered` with no answer: end of input.
    bool answered = false;
    std::optional<std::string> answer;
    // Where it stopped to wait for its end ("before_menu", "after_opening", "after_done", "silent" for an
    // instrument that does not answer, "progress" for a flash that stopped); none if it did not.
    std::optional<std::string> hang;
    // None while it runs, or when it was killed.
    std::optional<int> exit_code;
};

class VorneFinta {
  public:
    VorneFinta();
    ~VorneFinta();
    VorneFinta(const VorneFinta&) = delete;
    VorneFinta& operator=(const VorneFinta&) = delete;

    // The tool as built.
    static std::filesystem::path executable();
    const std::filesystem::path& state_dir() const { return state_dir_; }

    // A copy where the program looks for a development copy when `working` is its working folder:
    // working/docs/tessaril vorne/tessaril_<version>/tessaril. Answers the copy's path.
    std::filesystem::path install_development(const std::filesystem::path& working,
                                              const std::string& version = "9.9");
    // A copy where a packaged program has it: resources/vorne/tessaril. Answers the copy's path.
    std::filesystem::path install_bundle(const std::filesystem::path& resources);

    // The faults, as script.json's text (see tools/vorne/copione.h); "{}" for none.
    void script(const std::string& json);

    // Tells the tool that the program has reported this progress value (see step_wait).
    void reported(std::uint32_t percent);

    // The calls so far, in the order they started.
    std::vector<ChiamataVorne> calls() const;

    // The instrument's Set List file as the tool keeps it (a fresh one until the first upload).
    std::vector<std::uint8_t> setlists() const;
    void set_setlists(const std::vector<std::uint8_t>& bytes);
    // The last Set List file uploaded, and the last image flashed; none before the first.
    std::optional<std::vector<std::uint8_t>> uploaded() const;
    std::optional<std::vector<std::uint8_t>> flashed() const;

  private:
    TempDir dir_;
    std::filesystem::path state_dir_;
    std::optional<std::string> previous_env_;
};

} // namespace tessaril::test
