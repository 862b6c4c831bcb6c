/*
 * Gives a test its own state folder for the simulated tool and names that folder in the
 * environment, so that copies of the tool started later find it. Test and tool exchange everything
 * through files there: the script, the reported progress and the Set List file are written from
 * here, while the call log, the upload and the flashed image are read back. calls() rebuilds one
 * record per run from the events in the log. The destructor puts the environment back before the
 * folder is removed.
 */
#include "tests/support/vorne_finta.h"

#include "tests/support/cartella_build.h"
#include "tests/support/file_di_testo.h"
#include "tools/vorne/liste.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace tessaril::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* VARIABILE = "TESSARIL_VORNE_SIM";

// A missing file gives no value, which callers can tell from an empty file, which gives an empty
// vector.
std::optional<std::vector<std::uint8_t>> leggi(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    const std::string testo = leggi_file(file);
    return std::vector<std::uint8_t>(testo.begin(), testo.end());
}

fs::path copia(const fs::path& dove) {
    fs::create_directories(dove.parent_path());
    // copy_file brings the permissions along, so the copy can be run; a copy left by an earlier
    // install is replaced.
    fs::copy_file(VorneFinta::executable(), dove, fs::copy_options::overwrite_existing);
    return dove;
}

} // namespace

VorneFinta::VorneFinta() : state_dir_(dir_ / "vorne") {
    fs::create_directories(state_dir_);
    if (const char* prima = std::getenv(VARIABILE)) previous_env_ = prima;
    ::setenv(VARIABILE, state_dir_.c_str(), 1);
}

VorneFinta::~VorneFinta() {
    if (previous_env_)
        ::setenv(VARIABILE, previous_env_->c_str(), 1);
    else
        ::unsetenv(VARIABILE);
}

fs::path VorneFinta::executable() {
    return programma_di_build("tools/vorne/tessaril");
}

fs::path VorneFinta::install_development(const fs::path& working, const std::string& version) {
    return copia(working / "docs" / "tessaril vorne" / ("tessaril_" + version) / "tessaril");
}

fs::path VorneFinta::install_bundle(const fs::path& resources) {
    return copia(resources / "vorne" / "tessaril");
}

void VorneFinta::script(const std::string& json) {
    pianta_file(state_dir_ / "script.json", json);
}

void VorneFinta::reported(std::uint32_t percent) {
    pianta_file(state_dir_ / "reported", std::to_string(percent));
}

// Each log line is one JSON object. A "start" event opens a record, and later events with the same
// pid fill it in, so runs that overlap may interleave their lines.
std::vector<ChiamataVorne> VorneFinta::calls() const {
    std::vector<ChiamataVorne> chiamate;
    // Holds positions in chiamate and not pointers, because push_back may move the elements.
    std::map<int, std::size_t> per_pid;
    // Before the first call there is no log: the stream fails to open, the loop does not run and
    // the result is empty.
    std::ifstream in(state_dir_ / "calls.log");
    for (std::string riga; std::getline(in, riga);) {
        const auto voce = nlohmann::json::parse(riga);
        const int pid = voce.at("pid").get<int>();
        const std::string evento = voce.at("event").get<std::string>();
        if (evento == "start") {
            ChiamataVorne c;
            c.pid = pid;
            c.argv = voce.at("argv").get<std::vector<std::string>>();
            c.cwd = voce.at("cwd").get<std::string>();
            c.tty = voce.at("tty").get<bool>();
            if (!voce.at("rows").is_null()) c.rows = voce.at("rows").get<unsigned>();
            if (!voce.at("cols").is_null()) c.cols = voce.at("cols").get<unsigned>();
            c.archive_key = voce.value("archive_key", false);
            // If the system reuses a pid, the entry moves to the newer call and the earlier record
            // stays as it was.
            per_pid[pid] = chiamate.size();
            chiamate.push_back(std::move(c));
            continue;
        }
        const auto trovata = per_pid.find(pid);
        if (trovata == per_pid.end())
            throw std::runtime_error("calls.log: an event before its start: " + riga);
        ChiamataVorne& c = chiamate[trovata->second];
        // An event with another name changes nothing.
        if (evento == "asked") {
            c.asked = true;
        } else if (evento == "answer") {
            c.answered = true;
            if (!voce.at("answer").is_null()) c.answer = voce.at("answer").get<std::string>();
        } else if (evento == "hang") {
            c.hang = voce.at("at").get<std::string>();
        } else if (evento == "exit") {
            c.exit_code = voce.at("code").get<int>();
        }
    }
    return chiamate;
}

std::vector<std::uint8_t> VorneFinta::setlists() const {
    // file_nuovo() stands in only while the file does not exist; an empty file is returned as
    // empty.
    return leggi(state_dir_ / "setlists.bin").value_or(vorne_finta::file_nuovo());
}

void VorneFinta::set_setlists(const std::vector<std::uint8_t>& bytes) {
    pianta_file(state_dir_ / "setlists.bin", std::string(bytes.begin(), bytes.end()));
}

std::optional<std::vector<std::uint8_t>> VorneFinta::uploaded() const {
    return leggi(state_dir_ / "uploaded.bin");
}

std::optional<std::vector<std::uint8_t>> VorneFinta::flashed() const {
    return leggi(state_dir_ / "flash.bin");
}

} // namespace tessaril::test
