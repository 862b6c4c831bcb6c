// The device link reading the whole instrument from the simulated Tessaril, run by hand:
//
//   device_bench [slots]        (default 500; tools/tessaril-sim must be built beside this program)
//
// Unpaced, the simulator answers at once: exchanges per second, what one exchange costs next to the
// time its bytes take on the wire, and the link's own cost per exchange: the CPU time of the reading
// thread (user and system, waiting excluded) divided by the exchanges, against its target of 10 us. On
// native USB an instrument answers within a fraction of a millisecond, so this share is what the
// program adds to every exchange. Beside it, the floor: the same system calls alone, on a pseudo-terminal
// answered by a thread; most of an exchange's CPU time is the kernel's, passing bytes through the
// pseudo-terminal, and only what lies above the floor is the link's own code.
//
// Paced at 115200 8N1: the read against its lower bound, the bytes that cross the wire divided by
// 11,520 bytes/s (the protocol never overlaps a request with its reply). The target is a ratio within
// 1.05 on an idle machine. What an exchange takes beyond its wire time is shown split into the link's
// own CPU time and the rest: waking the two processes up and the pseudo-terminal passing bytes on.

#include "tessaril-core/proto.h"
#include "tessaril-device/device.h"

#include "tests/support/simulatore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tessaril {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double BYTE_AL_SECONDO = 11'520.0;
constexpr double OBIETTIVO_CPU_US = 10.0;
constexpr double OBIETTIVO_RITMO = 1.05;

[[noreturn]] void muori(const std::string& perche) {
    std::fprintf(stderr, "device_bench: %s\n", perche.c_str());
    std::exit(1);
}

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

double secondi_cpu_del_thread() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double secondi(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

struct Misura {
    double secondi = 0;
    // CPU time of the reading thread, and its split between the program and the kernel.
    double cpu = 0;
    double utente = 0;
    double sistema = 0;
    // Times the thread went to sleep waiting.
    long attese = 0;
};

// Drains and reads the first `slots` slots, as the instrument read does. The clocks run over the whole
// read, the drain included (a quiet line: one wait of 20 ms, no CPU to speak of).
Misura leggi(unsigned slots) {
    auto trovati = device::find_all();
    if (!trovati || trovati->empty()) muori("no simulated instrument found");
    auto device = device::Device::open(trovati->front());
    if (!device) muori(device::to_string(device.error()));
    rusage prima{};
    ::getrusage(RUSAGE_THREAD, &prima);
    const double cpu_prima = secondi_cpu_del_thread();
    const auto inizio = Clock::now();
    if (auto r = device->drain(); !r) muori(device::to_string(r.error()));
    for (slot::Slot s = 0; s < slots; ++s) {
        if (auto r = device->read_program(s, program::FORMAT_SIZE); !r) muori(device::to_string(r.error()));
    }
    Misura m;
    m.secondi = std::chrono::duration<double>(Clock::now() - inizio).count();
    m.cpu = secondi_cpu_del_thread() - cpu_prima;
    rusage dopo{};
    ::getrusage(RUSAGE_THREAD, &dopo);
    m.utente = secondi(dopo.ru_utime) - secondi(prima.ru_utime);
    m.sistema = secondi(dopo.ru_stime) - secondi(prima.ru_stime);
    m.attese = dopo.ru_nvcsw - prima.ru_nvcsw;
    return m;
}

// The floor under the link's cost: the system calls of one exchange and nothing around them (write a
// request frame, then a blocking read of the reply on a second descriptor of the port) on a pseudo-terminal
// whose other end a thread answers at once. Microseconds of CPU time of the asking thread per exchange.
double pavimento_us(unsigned scambi) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char nome[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, nome, sizeof nome) != 0)
        muori("no pseudo-terminal");
    const int porta = ::open(nome, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int attesa = ::open(nome, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    termios modo{};
    if (porta < 0 || attesa < 0 || ::tcgetattr(porta, &modo) != 0) muori("no pseudo-terminal");
    ::cfmakeraw(&modo);
    modo.c_cc[VMIN] = 0;
    modo.c_cc[VTIME] = 1;
    ::tcsetattr(porta, TCSANOW, &modo);

    const auto richiesta = *proto::frame(proto::request::ReadBuffer{0, 16});
    const auto risposta = *proto::frame(proto::reply::ProgramData{program::Bytes(16, 1)});
    std::thread strumento([&] {
        std::uint8_t byte[512];
        for (unsigned i = 0; i < scambi; ++i) {
            for (std::size_t arrivati = 0; arrivati < richiesta.size();) {
                const auto n = ::read(master, byte, sizeof byte);
                if (n <= 0) return;
                arrivati += static_cast<std::size_t>(n);
            }
            if (::write(master, risposta.data(), risposta.size()) != static_cast<ssize_t>(risposta.size()))
                return;
        }
    });
    const double prima = secondi_cpu_del_thread();
    std::uint8_t byte[512];
    for (unsigned i = 0; i < scambi; ++i) {
        if (::write(porta, richiesta.data(), richiesta.size()) != static_cast<ssize_t>(richiesta.size()))
            muori("floor: write");
        for (std::size_t arrivati = 0; arrivati < risposta.size();) {
            const auto n = ::read(attesa, byte, sizeof byte);
            if (n <= 0) muori("floor: no answer");
            arrivati += static_cast<std::size_t>(n);
        }
    }
    const double cpu = secondi_cpu_del_thread() - prima;
    strumento.join();
    ::close(attesa);
    ::close(porta);
    ::close(master);
    return cpu / scambi * 1e6;
}

void riporta_cpu(const Misura& m, double scambi, double pavimento) {
    const double us = m.cpu / scambi * 1e6;
    std::printf("  link's own CPU time per exchange %.2f us (user %.2f, system %.2f), %.2f sleeps each; "
                "ratio %.3f to the target of %.0f us\n",
                us, m.utente / scambi * 1e6, m.sistema / scambi * 1e6, static_cast<double>(m.attese) / scambi,
                us / OBIETTIVO_CPU_US, OBIETTIVO_CPU_US);
    std::printf("  the same system calls alone on a pseudo-terminal: %.2f us per exchange; the link adds "
                "%.2f us to them\n",
                pavimento, us - pavimento);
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

    test::Simulatore sim;

    const Misura libero = leggi(slots);
    const double per_scambio_in_linea = limite / scambi;
    std::printf("unpaced: %u slots, %.0f exchanges in %.3f s: %.0f exchanges/s, %.1f us each; "
                "ratio to the wire time of an exchange %.3f\n",
                slots, scambi, libero.secondi, scambi / libero.secondi, libero.secondi / scambi * 1e6,
                (libero.secondi / scambi) / per_scambio_in_linea);
    riporta_cpu(libero, scambi, pavimento_us(static_cast<unsigned>(scambi)));

    sim.wire_speed(true);
    const Misura a_ritmo = leggi(slots);
    std::printf("paced 115200 8N1: %u slots, %.0f bytes on the wire, lower bound %.2f s, measured %.2f s; "
                "ratio %.3f (target %.2f at most)\n",
                slots, byte, limite, a_ritmo.secondi, a_ritmo.secondi / limite, OBIETTIVO_RITMO);
    const double oltre_us = (a_ritmo.secondi - limite) / scambi * 1e6;
    const double cpu_us = a_ritmo.cpu / scambi * 1e6;
    // The link spends part of its CPU time while the reply is still on the wire (it wakes for every few
    // bytes), so its CPU time per exchange bounds its share of the excess from above; only what lies
    // beyond it is surely the waking of the two processes and the pseudo-terminal.
    std::printf("  beyond the wire time: %.1f us per exchange; the link's own CPU time is %.1f us per exchange "
                "(%.2f sleeps each, the reply arriving byte by byte)",
                oltre_us, cpu_us, static_cast<double>(a_ritmo.attese) / scambi);
    if (oltre_us > cpu_us)
        std::printf(", so at least %.1f us go to waking the two processes and passing bytes through the "
                    "pseudo-terminal\n",
                    oltre_us - cpu_us);
    else
        std::printf(", most of it spent while the reply was still on the wire\n");
    return 0;
}
