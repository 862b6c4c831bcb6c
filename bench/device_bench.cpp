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

#include "tests/support/simulatore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tessaril {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double BYTE_AL_SECONDO = 11'520.0;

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

    test::Simulatore sim;

    const double libero = leggi(slots);
    const double per_scambio_in_linea = limite / scambi;
    std::printf("unpaced: %u slots, %.0f exchanges in %.3f s: %.0f exchanges/s, %.1f us each; "
                "ratio to the wire time of an exchange %.3f\n",
                slots, scambi, libero, scambi / libero, libero / scambi * 1e6,
                (libero / scambi) / per_scambio_in_linea);

    sim.wire_speed(true);
    const double a_ritmo = leggi(slots);
    std::printf("paced 115200 8N1: %u slots, %.0f bytes on the wire, lower bound %.2f s, measured %.2f s; "
                "ratio %.3f (target 1.10 at most)\n",
                slots, byte, limite, a_ritmo, a_ritmo / limite);
    return 0;
}
