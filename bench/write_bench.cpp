// The road of a write against the simulated Tessaril paced at 115200 8N1, run by hand:
//
//   write_bench            (tools/tessaril-sim must be built beside this program)
//
// Each step is measured against the wire-time lower bound of the bytes it exchanges (both ways, every
// frame, at 11,520 bytes/s; the protocol never overlaps a request with its reply):
//   - a whole read of the instrument (`leggi`, the snapshot recorded with it);
//   - the safety copy a write of 10 slots takes when nothing changed since that read: incremental, so it
//     reads only the 10 planned slots;
//   - the write of those 10 slots, safety copy included, each one read first, written and read back;
//   - a write of one renamed slot right after it, whose safety copy reads only that slot.
// It also counts the flushes to the storage device per written slot. The library lives in a temporary
// home folder. A whole read takes about two minutes on the paced wire.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/funzioni/strumento/fotografia.h"
#include "tessaril-app/funzioni/strumento/informazioni.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/proto.h"
#include "tessaril-library/atomic.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/programmi.h"
#include "tests/support/simulatore.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaril {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double BYTE_AL_SECONDO = 11'520.0;
constexpr unsigned SLOT_SCRITTI = 10;

[[noreturn]] void muori(const std::string& perche) {
    std::fprintf(stderr, "write_bench: %s\n", perche.c_str());
    std::exit(1);
}

class Muto : public eventi::Eventi {
  public:
    Result<void, std::string> emetti(const std::string&, const nlohmann::ordered_json&) override {
        return {};
    }
};

std::size_t in_linea(const proto::Request& request, const proto::Reply& reply) {
    return proto::frame(request)->size() + proto::frame(reply)->size();
}

// Bytes on the wire, both ways, for reading one program.
std::size_t byte_lettura() {
    std::size_t totale = in_linea(proto::request::LoadProgram{0}, proto::reply::Ack{});
    for (std::uint32_t offset = 0; offset < program::FORMAT_SIZE; offset += proto::BUFFER_BLOCK) {
        const auto n = std::min<std::uint32_t>(proto::BUFFER_BLOCK, program::FORMAT_SIZE - offset);
        totale +=
            in_linea(proto::request::ReadBuffer{offset, n}, proto::reply::ProgramData{program::Bytes(n)});
    }
    return totale;
}

// Bytes on the wire for writing one program that differs: read first, fill the buffer, save, read back.
std::size_t byte_scrittura() {
    std::size_t totale = 2 * byte_lettura() + in_linea(proto::request::SaveProgram{0}, proto::reply::Ack{});
    for (std::uint32_t offset = 0; offset < program::FORMAT_SIZE; offset += proto::BUFFER_BLOCK) {
        const auto n = std::min<std::uint32_t>(proto::BUFFER_BLOCK, program::FORMAT_SIZE - offset);
        totale += in_linea(proto::request::WriteBuffer{offset, program::Bytes(n)}, proto::reply::Ack{});
    }
    return totale;
}

template <class F> double cronometra(F&& f) {
    const auto inizio = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - inizio).count();
}

void riporta(const char* cosa, double byte, double misurati) {
    const double limite = byte / BYTE_AL_SECONDO;
    std::printf("%-44s %9.0f bytes, lower bound %7.2f s, measured %7.2f s, ratio %.3f\n", cosa, byte, limite,
                misurati, misurati / limite);
}

int esegui() {
    test::TempDir casa;
    ::setenv("HOME", casa.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("USERPROFILE");
    test::Simulatore sim({.wire_speed = true});
    stato::Stato stato;
    Muto eventi;

    // A whole read.
    const double lettura = cronometra([&] {
        if (auto r = strumento::leggi(eventi, stato); !r) muori(r.error());
    });
    riporta("whole read (500 slots)", static_cast<double>(slot::COUNT * byte_lettura()), lettura);

    // Ten slots to write: new sounds, so their programs are new to the library too.
    std::vector<slot::Slot> pianificati;
    for (unsigned i = 0; i < SLOT_SCRITTI; ++i) {
        const auto s = static_cast<slot::Slot>(20 + 37 * i);
        stato.target()->insert_or_assign(s, test::programma("Bench " + std::to_string(i), 70'000 + i));
        pianificati.push_back(s);
    }
    auto libreria = luoghi::libreria(stato);
    if (!libreria) muori(libreria.error());

    // The safety copy of that write: nothing changed since the read, so only the planned slots are read.
    sim.reset_counts();
    const double copia = cronometra([&] {
        auto r =
            strumento::fotografia_di(eventi, stato, *libreria, libreria->snapshots().front(), pianificati);
        if (!r) muori(r.error());
    });
    riporta("incremental safety copy (10 planned slots)", static_cast<double>(SLOT_SCRITTI * byte_lettura()),
            copia);
    std::printf("%-44s %u programs read for %u planned\n", "", sim.counts().load, SLOT_SCRITTI);

    // The write itself, with its own safety copy.
    test::FileOpsGuasti contate;
    sim.reset_counts();
    double scrittura = 0;
    {
        atomic::ScopedFileOps usa(contate);
        scrittura = cronometra([&] {
            auto r = scrittura::sincronizza(eventi, stato, false);
            if (!r) muori(r.error());
            if (r->scritte != SLOT_SCRITTI) muori("the write did not write every planned slot");
        });
    }
    riporta("write of 10 slots, safety copy included",
            static_cast<double>(SLOT_SCRITTI * (byte_lettura() + byte_scrittura())), scrittura);
    std::printf("%-44s %zu flushes, %.1f per written slot (journal, new programs, copy manifest)\n", "",
                contate.count("fsync"), static_cast<double>(contate.count("fsync")) / SLOT_SCRITTI);

    // A rename written right after that write: the cache holds the read-back save counters, and the copy
    // still reads only the renamed slot.
    if (auto r = comandi::rinomina(stato, pianificati.front(), "Bench again"); !r) muori(r.error());
    sim.reset_counts();
    const double seconda = cronometra([&] {
        auto r = scrittura::sincronizza(eventi, stato, false);
        if (!r) muori(r.error());
        if (r->scritte != 1) muori("the second write did not write the renamed slot");
    });
    riporta("write of 1 slot after a write, copy included",
            static_cast<double>(byte_lettura() + byte_scrittura()), seconda);
    std::printf("%-44s %u programs read by its safety copy\n", "", sim.counts().load - 2);
    return 0;
}

} // namespace
} // namespace tessaril

int main() {
    // The simulator is found beside this program, in the build folder, as the tests find it.
    if (!std::getenv("TESSARIL_BUILD_DIR")) {
        const auto build = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
        ::setenv("TESSARIL_BUILD_DIR", build.c_str(), 1);
    }
    return tessaril::esegui();
}
