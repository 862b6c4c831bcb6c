/*
 * Runs the simulator as a child process and turns almost every method into one text line sent over
 * a socket pair and one answer line read back. start() spawns the child, waits for its ready line
 * and asks for its serial; command() is the path the other methods take, and it relies on
 * read_line() for the answer. Commands and answers are paired strictly by order, so calls must not
 * overlap. stop() closes the socket, which tells the child to quit, and then reaps it. The
 * environment variable is set before the first start and put back only after the child is gone.
 */
#include "tests/support/simulatore.h"

#include "tests/support/cartella_build.h"
#include "tests/support/hex.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tessaril::test {

namespace {

constexpr const char* VARIABILE_PORTE = "TESSARIL_PORTE_FINTE";
// Failure guards only: the simulator answers in microseconds.
constexpr auto ATTESA_RISPOSTA = std::chrono::seconds(60);
constexpr auto ATTESA_USCITA = std::chrono::seconds(60);

std::runtime_error errore(const std::string& testo) {
    return std::runtime_error("tessaril-sim: " + testo);
}

// Two digits per byte, high half first and no separator: the bytes 0x0A 0xF3 become "0AF3".
std::string esadecimale(std::span<const std::uint8_t> bytes) {
    static constexpr char CIFRE[] = "0123456789ABCDEF";
    std::string testo;
    for (auto b : bytes) {
        testo += CIFRE[b >> 4];
        testo += CIFRE[b & 0x0F];
    }
    return testo;
}

} // namespace

// The initialisers rely on the order of the members: opzioni_ and dir_ come first, because both
// paths are worked out from them.
Simulatore::Simulatore(OpzioniSimulatore opzioni)
    : opzioni_(std::move(opzioni)), state_dir_(dir_ / "stato"),
      ports_file_(opzioni_.ports_file.empty() ? dir_ / "porte.json" : opzioni_.ports_file) {
    // The old value is copied, since the setenv below may invalidate the pointer getenv returned.
    if (const char* prima = std::getenv(VARIABILE_PORTE)) previous_env_ = prima;
    ::setenv(VARIABILE_PORTE, ports_file_.c_str(), 1);
    try {
        start();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the child and the variable are
        // dealt with here. The temporary folder is a finished member and still removes itself.
        stop();
        if (previous_env_)
            ::setenv(VARIABILE_PORTE, previous_env_->c_str(), 1);
        else
            ::unsetenv(VARIABILE_PORTE);
        throw;
    }
}

Simulatore::~Simulatore() {
    // The child is reaped here, before dir_ is destroyed, so it cannot write into a folder that is
    // being removed.
    stop();
    if (previous_env_)
        ::setenv(VARIABILE_PORTE, previous_env_->c_str(), 1);
    else
        ::unsetenv(VARIABILE_PORTE);
}

void Simulatore::start() {
    int coppia[2];
    // With SOCK_CLOEXEC the child does not inherit our end. If it did, it would keep its own input
    // open and would not see the end of it when we close.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, coppia) != 0)
        throw errore(std::string("socketpair: ") + std::strerror(errno));
    // Stored before anything else can fail, so that stop() closes it if the spawn throws.
    control_ = coppia[0];

    const std::string programma = programma_di_build("tools/tessaril-sim").string();
    std::vector<std::string> argomenti = {programma,
                                          "--state",
                                          state_dir_.string(),
                                          "--ports",
                                          ports_file_.string(),
                                          "--seed",
                                          std::to_string(opzioni_.seed),
                                          "--control-stdin"};
    if (!opzioni_.serial.empty()) argomenti.insert(argomenti.end(), {"--serial", opzioni_.serial});
    if (opzioni_.wire_speed) argomenti.push_back("--wire");
    if (opzioni_.stable_port) argomenti.push_back("--stable-port");
    // These pointers lead into the strings of argomenti, which must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : argomenti)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Its standard input and output are our control channel: when this process goes away, for any
    // reason, the simulator reads the end of its input and stops.
    posix_spawn_file_actions_t azioni;
    posix_spawn_file_actions_init(&azioni);
    // The duplicates made by dup2 do not carry the close-on-exec flag, so they survive into the
    // new program while the original descriptors close.
    posix_spawn_file_actions_adddup2(&azioni, coppia[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&azioni, coppia[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int esito = ::posix_spawn(&pid, programma.c_str(), &azioni, nullptr, argv.data(), environ);
    // Our copy of the child's end is closed whether or not the spawn worked. Were it left open,
    // read_line() would not see the end of the stream when the child dies.
    posix_spawn_file_actions_destroy(&azioni);
    ::close(coppia[1]);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (esito != 0) throw errore(programma + ": " + std::strerror(esito));
    pid_ = pid;

    // The ready line must be taken off the channel before the first command, or it would be read
    // as that command's answer.
    const std::string pronto = read_line();
    if (pronto.rfind("pronto ", 0) != 0) throw errore("it did not start: " + pronto);
    serial_ = command("serial");
}

// Can be called again, or after a start that failed halfway: -1 in control_ or pid_ marks what is
// already gone.
void Simulatore::stop() {
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
    }
    // Leftover bytes belong to the old process; after a restart they would be taken for the new
    // one's first line.
    pending_.clear();
    if (pid_ < 0) return;
    const auto limite = std::chrono::steady_clock::now() + ATTESA_USCITA;
    int stato = 0;
    // waitpid answers 0 while the child still runs; its pid or an error ends the loop.
    while (::waitpid(pid_, &stato, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limite) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &stato, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
}

void Simulatore::restart() {
    stop();
    start();
}

// Returns one line without its newline and keeps whatever arrived after it for the next call: from
// "ok 12\nok" it returns "ok 12" and leaves "ok" in pending_.
std::string Simulatore::read_line() {
    const auto limite = std::chrono::steady_clock::now() + ATTESA_RISPOSTA;
    std::size_t fine;
    while ((fine = pending_.find('\n')) == std::string::npos) {
        // The time left is worked out anew on each turn, so the limit covers the whole line and a
        // trickle of bytes or signals cannot extend it.
        const auto resta =
            std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
        if (resta.count() <= 0) throw errore("no answer on the control channel");
        pollfd p{control_, POLLIN, 0};
        const int pronti = ::poll(&p, 1, static_cast<int>(resta.count()));
        if (pronti < 0 && errno == EINTR) continue;
        if (pronti < 0) throw errore(std::string("poll: ") + std::strerror(errno));
        // A poll that timed out goes round once more, and the check above then throws.
        if (pronti == 0) continue;
        char buffer[65536];
        const ssize_t n = ::read(control_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw errore("the simulator stopped");
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    std::string riga = pending_.substr(0, fine);
    pending_.erase(0, fine + 1);
    return riga;
}

// Sends one line and waits for its answer: "ok" returns an empty string, "ok 123" returns "123",
// anything else throws. The line must hold no newline of its own, or answers and commands would no
// longer match one to one.
std::string Simulatore::command(const std::string& line) {
    if (control_ < 0) throw errore("not running");
    const std::string testo = line + "\n";
    for (std::size_t fatti = 0; fatti < testo.size();) {
        // MSG_NOSIGNAL turns a write to a dead child into an EPIPE error; otherwise SIGPIPE would
        // by default end the test process. A send may also take only part of the text, hence the
        // loop.
        const ssize_t n = ::send(control_, testo.data() + fatti, testo.size() - fatti, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw errore(line + ": " + std::strerror(errno));
        fatti += static_cast<std::size_t>(n);
    }
    const std::string risposta = read_line();
    if (risposta == "ok") return {};
    if (risposta.rfind("ok ", 0) == 0) return risposta.substr(3);
    // Only the start of the command is quoted, because a set-slot line carries 2552 hexadecimal
    // digits.
    throw errore(line.substr(0, 40) + ": " + risposta);
}

std::string Simulatore::port() {
    const std::string p = command("port");
    return p == "-" ? std::string() : p;
}

std::uint16_t Simulatore::current_program() {
    return static_cast<std::uint16_t>(std::stoul(command("program")));
}

std::string Simulatore::firmware_version() {
    return command("firmware");
}

void Simulatore::set_firmware_version(const std::string& version) {
    command("firmware " + version);
}

std::vector<std::uint8_t> Simulatore::slot_bytes(std::uint16_t slot) {
    return hex(command("slot " + std::to_string(slot)));
}

std::uint32_t Simulatore::save_counter(std::uint16_t slot) {
    const auto bytes = slot_bytes(slot);
    // The counter is the record's first four bytes, lowest first: 01 02 00 00 reads as 513.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void Simulatore::set_slot(std::uint16_t slot, std::span<const std::uint8_t> bytes) {
    command("set-slot " + std::to_string(slot) + " " + esadecimale(bytes));
}

// Reads the file directly, without a command, so it also works while the simulator is stopped.
std::vector<std::uint8_t> Simulatore::calibration() {
    // Written once when the state folder is made, and never changed.
    std::ifstream in(state_dir_ / "calibrazione.bin", std::ios::binary);
    if (!in) throw errore("no calibration table in " + state_dir_.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

sim::Conteggio Simulatore::counts() {
    const std::string c = command("counts");
    auto conti = sim::da_testo(c);
    if (!conti) throw errore("not the request counts: " + c);
    return *conti;
}

void Simulatore::reset_counts() {
    command("reset-counts");
}

void Simulatore::lose_replies(unsigned n) {
    command("lose " + std::to_string(n));
}

void Simulatore::lose_reply_at_exchange(unsigned n) {
    command("lose-at " + std::to_string(n));
}

void Simulatore::delay_next_reply(std::chrono::milliseconds delay) {
    command("late " + std::to_string(delay.count()));
}

void Simulatore::garble_next_reply(Storpiatura how) {
    command(how == Storpiatura::Truncated ? "garble truncated" : "garble overflow");
}

void Simulatore::trim_next_data(unsigned bytes) {
    command("trim " + std::to_string(bytes));
}

void Simulatore::insert_before_next_reply(std::vector<std::uint8_t> payload) {
    command("insert " + esadecimale(payload));
}

void Simulatore::replace_next_reply(std::vector<std::uint8_t> payload) {
    command("replace " + esadecimale(payload));
}

void Simulatore::silence() {
    command("silence");
}

void Simulatore::speak() {
    command("speak");
}

void Simulatore::unplug() {
    command("unplug");
}

void Simulatore::unplug_at_exchange(unsigned n) {
    command("unplug-at " + std::to_string(n));
}

void Simulatore::replug() {
    command("replug");
}

void Simulatore::update_mode() {
    command("update");
}

void Simulatore::normal_mode() {
    command("normal");
}

void Simulatore::panel_save(std::uint16_t slot, std::optional<std::string> name) {
    // The name is the rest of the line, so it may contain blanks, but those at its ends are
    // trimmed. An empty name counts as none.
    command("panel-save " + std::to_string(slot) + (name ? " " + *name : std::string()));
}

void Simulatore::panel_event(std::vector<std::uint8_t> payload) {
    command("event " + esadecimale(payload));
}

void Simulatore::send_raw(std::vector<std::uint8_t> bytes) {
    // Like panel_event, this is refused outside normal mode, and command() then throws.
    command("raw " + esadecimale(bytes));
}

void Simulatore::protect(bool on) {
    command(on ? "protect on" : "protect off");
}

void Simulatore::counter_step(std::uint32_t step) {
    command("counter-step " + std::to_string(step));
}

void Simulatore::wire_speed(bool on) {
    command(on ? "wire on" : "wire off");
}

} // namespace tessaril::test
