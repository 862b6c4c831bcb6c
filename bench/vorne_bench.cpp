// One run of the maker's tool that ends at once, run by hand:
//
//   vorne_bench            (tools/tessaril-sim and tools/vorne/tessaril must be built)
//
// The simulated tool answers the firmware version question of the simulated instrument as soon as its
// port menu is answered. The run's wall time is mostly the dialogue's own pauses (it looks at the tool's
// output every 120 ms); what counts is the program's own time, the CPU time of this process (the tool's
// and the instrument's own time left out), from the start of the run to its answer, against a budget of
// 20 ms.

#include "tessaril-app/funzioni/vorne/vorne.h"
#include "tests/support/simulatore.h"
#include "tests/support/vorne_finta.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace tessaril {
namespace {

constexpr double BUDGET_MS = 20.0;

double cpu_ms() {
    rusage uso{};
    ::getrusage(RUSAGE_SELF, &uso);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(uso.ru_utime) + ms(uso.ru_stime);
}

void BM_VersioneSubito(benchmark::State& stato) {
    // The tool's state folder is named in the environment before any thread starts.
    test::VorneFinta vorne;
    test::Simulatore strumento;
    test::TempDir risorse;
    const std::string tool = vorne.install_bundle(risorse.path()).string();
    double totale_ms = 0;
    for (auto _ : stato) {
        const double prima = cpu_ms();
        auto versione = vorne::lavoro::versione(tool);
        totale_ms += cpu_ms() - prima;
        if (!versione || !*versione) {
            stato.SkipWithError(versione ? "no version" : versione.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(versione);
    }
    const double per_run = totale_ms / static_cast<double>(stato.iterations());
    stato.counters["own_cpu_ms"] = per_run;
    stato.counters["ratio_to_20ms"] = per_run / BUDGET_MS;
}
BENCHMARK(BM_VersioneSubito)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
} // namespace tessaril

BENCHMARK_MAIN();
