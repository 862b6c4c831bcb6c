// The library's Set Lists view with all nine lists full (891 entries) over a full 500-slot instrument,
// repair and file reading included; "ratio_to_5ms" is the time of one view over the 5 ms it may take.
//
//   cmake --build <build> --target liste_bench && <build>/bench/liste_bench

#include "tessaril-app/funzioni/liste/liste.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/mappe.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

namespace liste = tessaril::liste;
namespace test = tessaril::test;

void vista(benchmark::State& s) {
    test::TempDir dir;
    tessaril::stato::Stato stato;
    *stato.serie() = "BENCH";
    *stato.radice() = dir.path();
    test::carica(stato, test::strumento_pieno());
    const tessaril::SlotMap programmi = *stato.target();

    // Every entry names a sound some slot holds, spread over the whole memory.
    liste::Liste tutte;
    for (std::uint8_t n = 1; n <= liste::QUANTE; ++n)
        for (std::size_t i = 0; i < liste::POSIZIONI; ++i) {
            const auto& p = programmi.at(static_cast<tessaril::slot::Slot>((n * 53 + i * 5) % 500));
            tutte.lista(n)->voci[i] = liste::Voce{p.name(), tessaril::oggetti::impronta(p.sound_bytes())};
        }
    if (!tutte.salva(tessaril::snapshot::Libreria(dir.path(), "BENCH"))) {
        std::fprintf(stderr, "cannot write the Set List file\n");
        std::abort();
    }

    double secondi = 0;
    for (auto _ : s) {
        const auto inizio = std::chrono::steady_clock::now();
        auto r = liste::liste_leggi(stato);
        secondi += std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
        if (!r) {
            std::fprintf(stderr, "the view failed: %s\n", r.error().c_str());
            std::abort();
        }
        benchmark::DoNotOptimize(*r);
    }
    s.counters["ratio_to_5ms"] = secondi / static_cast<double>(s.iterations()) / 0.005;
}

} // namespace

BENCHMARK(vista)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
