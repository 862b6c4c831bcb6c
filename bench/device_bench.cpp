// The device link reading the whole instrument from the simulated Tessaril, run by hand:
//
//   device_bench [slots]        (default 500; tools/tessaril-sim must be built beside this program)
//
// Unpaced, the simulator answers at once: exchanges per second, and what one exchange costs next to the
// time its bytes take on the wire. Paced at 115200 8N1: the read against its lower bound, the bytes that
// cross the wire divided by 11,520 bytes/s (the protocol never overlaps a request with its reply). The
// target is a ratio within 1.10.

#include "tessaril-core/proto.h"
#include "tessaril-device/device.h"

#include "tests/support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessaril {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double BYTE_AL_SECONDO = 11'520.0;

[[noreturn]] void muori(const std::string& perche) {
    std::fprintf(stderr, "device_bench: %s\n", perche.c_str());
    std::exit(1);
}

// The simulator on its own state folder, driven through its standard input and output.
class Simulatore {
  public:
    explicit Simulatore(const test::TempDir& dir) {
        auto eseguibile = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "tools" /
                          "tessaril-sim";
        auto porte = dir / "porte.json";
        ::setenv("TESSARIL_PORTE_FINTE", porte.c_str(), 1);
        int coppia[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, coppia) != 0) muori(std::strerror(errno));
        controllo_ = coppia[0];
        std::vector<std::string> argomenti{eseguibile.string(), "--state",      (dir / "stato").string(),
                                           "--ports",           porte.string(), "--control-stdin"};
        std::vector<char*> argv;
        for (auto& a : argomenti)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t azioni;
        posix_spawn_file_actions_init(&azioni);
        posix_spawn_file_actions_adddup2(&azioni, coppia[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&azioni, coppia[1], STDOUT_FILENO);
        int esito = ::posix_spawn(&pid_, argv[0], &azioni, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&azioni);
        ::close(coppia[1]);
        if (esito != 0) muori(eseguibile.string() + ": " + std::strerror(esito));
        if (riga().rfind("pronto ", 0) != 0) muori("the simulator did not start");
    }
    ~Simulatore() {
        ::close(controllo_);
        int stato;
        ::waitpid(pid_, &stato, 0);
    }

    void comanda(const std::string& comando) {
        std::string testo = comando + "\n";
        if (::send(controllo_, testo.data(), testo.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(testo.size()))
            muori(comando + ": " + std::strerror(errno));
        if (riga().rfind("ok", 0) != 0) muori(comando + ": refused");
    }

  private:
    std::string riga() {
        std::string testo;
        char c;
        while (::read(controllo_, &c, 1) == 1 && c != '\n')
            testo += c;
        return testo;
    }
    int controllo_ = -1;
    pid_t pid_ = -1;
};

std::size_t byte_in_linea(const proto::Request& request, const proto::Reply& reply) {
    return proto::frame(request)->size() + proto::frame(reply)->size();
}

// Bytes on the wire, both ways, for reading one program.
std::size_t byte_per_programma() {
    std::size_t totale = byte_in_linea(proto::request::LoadProgram{0}, proto::reply::Ack{});
    for (std::uint32_t offset = 0; offset < program::FORMAT_SIZE; offset += proto::BUFFER_BLOCK) {
        auto n = std::min<std::uint32_t>(proto::BUFFER_BLOCK, program::FORMAT_SIZE - offset);
        totale += byte_in_linea(proto::request::ReadBuffer{offset, n},
                                proto::reply::ProgramData{program::Bytes(n)});
    }
    return totale;
}

// Seconds to drain and read the first `slots` slots, as the instrument read does.
double leggi(unsigned slots) {
    auto trovati = device::find_all();
    if (!trovati || trovati->empty()) muori("no simulated instrument found");
    auto device = device::Device::open(trovati->front());
    if (!device) muori(device::to_string(device.error()));
    auto inizio = Clock::now();
    if (auto r = device->drain(); !r) muori(device::to_string(r.error()));
    for (slot::Slot s = 0; s < slots; ++s) {
        if (auto r = device->read_program(s, program::FORMAT_SIZE); !r) muori(device::to_string(r.error()));
    }
    return std::chrono::duration<double>(Clock::now() - inizio).count();
}

} // namespace
} // namespace tessaril

int main(int argc, char** argv) {
    using namespace tessaril;
    const unsigned slots = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 500;
    if (slots == 0 || slots > slot::COUNT) muori("slots: 1 to 500");
    const double scambi = slots * 81.0;
    const double byte = static_cast<double>(slots * byte_per_programma());
    const double limite = byte / BYTE_AL_SECONDO;

    test::TempDir dir;
    Simulatore sim(dir);

    const double libero = leggi(slots);
    const double per_scambio_in_linea = limite / scambi;
    std::printf("unpaced: %u slots, %.0f exchanges in %.3f s: %.0f exchanges/s, %.1f us each; "
                "ratio to the wire time of an exchange %.3f\n",
                slots, scambi, libero, scambi / libero, libero / scambi * 1e6,
                (libero / scambi) / per_scambio_in_linea);

    sim.comanda("wire on");
    const double a_ritmo = leggi(slots);
    std::printf("paced 115200 8N1: %u slots, %.0f bytes on the wire, lower bound %.2f s, measured %.2f s; "
                "ratio %.3f (target 1.10 at most)\n",
                slots, byte, limite, a_ritmo, a_ritmo / limite);
    return 0;
}
