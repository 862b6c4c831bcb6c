// Opening a folder of 2,000 program files (reading each, building the rows, counting the sub-folders);
// "ratio_to_150ms" is the time of one opening over the 150 ms it may take.
//
//   cmake --build <build> --target cartella_bench && <build>/bench/cartella_bench

#include "tessaril-app/funzioni/cartella/sfoglia.h"
#include "tessaril-app/stato/stato.h"
#include "tests/support/programmi.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace test = tessaril::test;

void apri(benchmark::State& s) {
    test::TempDir dir;
    // Numbered files as an export leaves them and unnumbered ones taking running numbers, with a few
    // sub-folders to count.
    for (unsigned i = 0; i < 2000; ++i) {
        char nome[64];
        if (i < 500)
            std::snprintf(nome, sizeof nome, "%03u_Program %u.tessaril", i, i);
        else
            std::snprintf(nome, sizeof nome, "Program %u.tessaril", i);
        const auto programma = test::programma("P " + std::to_string(i), i);
        const auto bytes = programma.bytes();
        std::ofstream file(dir / nome, std::ios::binary);
        if (!file.write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()))) {
            std::fprintf(stderr, "cannot write %s\n", nome);
            std::abort();
        }
    }
    for (const char* sotto : {"Exports", "Imports", "Packs"})
        std::filesystem::create_directories(dir / sotto / "a" / "b");

    tessaril::stato::Stato stato;
    double secondi = 0;
    for (auto _ : s) {
        const auto inizio = std::chrono::steady_clock::now();
        auto r = tessaril::sfoglia::apri_cartella(stato, dir.path().string());
        secondi += std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
        if (!r || r->righe.size() != 2000) {
            std::fprintf(stderr, "the folder did not open whole\n");
            std::abort();
        }
        benchmark::DoNotOptimize(*r);
    }
    s.counters["ratio_to_150ms"] = secondi / static_cast<double>(s.iterations()) / 0.150;
}

} // namespace

BENCHMARK(apri)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
