// Each edit command on a full 500-slot instrument, up to the text of its answer as the page receives it
// (the 500 rows made into the answer message): microseconds per command, and "ratio_to_1ms", the time of
// one command with its answer over the 1 ms it may take.
//
//   cmake --build <build> --target edit_bench && <build>/bench/edit_bench
//
// Commands that would run out of room when repeated (insertions, discarding everything) are undone
// after each run, outside the measured time.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/strumento/informazioni.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/ponte/ponte.h"
#include "tessaril-app/ponte/tabella.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/mappe.h"
#include "tests/support/programmi.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace comandi = tessaril::comandi;
namespace test = tessaril::test;
using tessaril::Result;
using tessaril::stato::Stato;

// A state as after a read, with a folder of eight programs (keys 1000-1007) open beside it.
void prepara(Stato& stato) {
    test::carica(stato, test::strumento_pieno());
    tessaril::SlotMap cartella;
    for (std::uint16_t k = 1000; k < 1008; ++k)
        cartella.insert_or_assign(k, test::programma("Folder " + std::to_string(k), k));
    test::apri_cartella(stato, cartella);
}

template <class T> void deve_riuscire(const Result<T, std::string>& r) {
    if (!r) {
        std::fprintf(stderr, "the benchmarked command failed: %s\n", r.error().c_str());
        std::abort();
    }
}

// The answer message the page would receive for a call of the command.
template <class T> std::string risposta(Result<T, std::string> r) {
    deve_riuscire(r);
    return tessaril::ponte::messaggio_risposta(1, tessaril::tabella::in_esito(std::move(r)));
}

template <class Lavoro> double secondi_di(Lavoro lavoro) {
    const auto inizio = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(lavoro());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
}

void rapporto(benchmark::State& s, double secondi) {
    s.counters["ratio_to_1ms"] = secondi / static_cast<double>(s.iterations()) / 0.001;
}

// Runs `comando(i)` once per iteration, its answer message included; with `annulla_dopo`, each run is
// undone unmeasured.
template <class Comando> void misura(benchmark::State& s, Comando comando, bool annulla_dopo = false) {
    Stato stato;
    prepara(stato);
    unsigned i = 0;
    double secondi = 0;
    for (auto _ : s) {
        secondi += secondi_di([&] { return risposta(comando(stato, i++)); });
        if (annulla_dopo) {
            s.PauseTiming();
            deve_riuscire(comandi::annulla(stato));
            s.ResumeTiming();
        }
    }
    rapporto(s, secondi);
}

// Named slots spread over the memory, never 000 and never one of the free ones.
std::uint16_t slot_con_nome(unsigned i) {
    return static_cast<std::uint16_t>(11 + i % 9 * 50);
}

void elenco(benchmark::State& s) {
    misura(s, [](Stato& st, unsigned) {
        return Result<tessaril::modello::Righe, std::string>(comandi::elenco(st));
    });
}
void metti(benchmark::State& s) {
    misura(s, [](Stato& st, unsigned i) { return comandi::metti(st, slot_con_nome(i), 1000 + i % 8); });
}
void metti_molti(benchmark::State& s) {
    const std::vector<std::uint16_t> otto = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007};
    misura(s, [&](Stato& st, unsigned i) { return comandi::metti_molti(st, slot_con_nome(i), otto); });
}
void inserisci(benchmark::State& s) {
    // The longest push: every named program from 008 to 056 moves along.
    misura(
        s, [](Stato& st, unsigned) { return comandi::inserisci(st, 8, 1000); }, true);
}
void inserisci_molti(benchmark::State& s) {
    const std::vector<std::uint16_t> quattro = {1000, 1001, 1002, 1003};
    misura(
        s, [&](Stato& st, unsigned) { return comandi::inserisci_molti(st, 300, quattro); }, true);
}
void quanto_scorre(benchmark::State& s) {
    misura(s, [](Stato& st, unsigned) { return comandi::quanto_scorre(st, 8, 5); });
}
void sposta_scambio(benchmark::State& s) {
    misura(s, [](Stato& st, unsigned i) {
        return comandi::sposta(st, slot_con_nome(i), slot_con_nome(i + 1), false);
    });
}
void sposta_inserendo(benchmark::State& s) {
    // The longest slide: 498 programs move one place.
    misura(s,
           [](Stato& st, unsigned i) { return comandi::sposta(st, i % 2 ? 1 : 499, i % 2 ? 499 : 1, true); });
}
void sposta_molti(benchmark::State& s) {
    const std::vector<std::uint16_t> dieci = {20, 25, 30, 35, 40, 45, 50, 55, 60, 65};
    misura(s, [&](Stato& st, unsigned i) { return comandi::sposta_molti(st, dieci, i % 2 ? 28 : 400); });
}
void rinomina(benchmark::State& s) {
    misura(s, [](Stato& st, unsigned i) { return comandi::rinomina(st, slot_con_nome(i), "  Renamed  "); });
}
void imposta_tag(benchmark::State& s) {
    misura(s,
           [](Stato& st, unsigned i) { return comandi::imposta_tag(st, slot_con_nome(i), 5, i % 2 == 0); });
}
void scarta_uno(benchmark::State& s) {
    misura(s, [](Stato& st, unsigned i) { return comandi::scarta(st, slot_con_nome(i)); });
}
void scarta_tutto(benchmark::State& s) {
    misura(
        s, [](Stato& st, unsigned) { return comandi::scarta(st, std::nullopt); }, true);
}
void annulla_e_rifai(benchmark::State& s) {
    Stato stato;
    prepara(stato);
    deve_riuscire(comandi::sposta(stato, 1, 499, true));
    unsigned i = 0;
    double secondi = 0;
    for (auto _ : s)
        secondi +=
            secondi_di([&] { return risposta(i++ % 2 ? comandi::rifai(stato) : comandi::annulla(stato)); });
    rapporto(s, secondi);
}
void bilancio(benchmark::State& s) {
    misura(s, [](Stato& st, unsigned i) {
        if (i == 0) (void)comandi::sposta(st, 1, 499, true); // every slot but 000 to be written
        return comandi::bilancio(st);
    });
}

} // namespace

BENCHMARK(elenco)->Unit(benchmark::kMicrosecond);
BENCHMARK(metti)->Unit(benchmark::kMicrosecond);
BENCHMARK(metti_molti)->Unit(benchmark::kMicrosecond);
BENCHMARK(inserisci)->Unit(benchmark::kMicrosecond);
BENCHMARK(inserisci_molti)->Unit(benchmark::kMicrosecond);
BENCHMARK(quanto_scorre)->Unit(benchmark::kMicrosecond);
BENCHMARK(sposta_scambio)->Unit(benchmark::kMicrosecond);
BENCHMARK(sposta_inserendo)->Unit(benchmark::kMicrosecond);
BENCHMARK(sposta_molti)->Unit(benchmark::kMicrosecond);
BENCHMARK(rinomina)->Unit(benchmark::kMicrosecond);
BENCHMARK(imposta_tag)->Unit(benchmark::kMicrosecond);
BENCHMARK(scarta_uno)->Unit(benchmark::kMicrosecond);
BENCHMARK(scarta_tutto)->Unit(benchmark::kMicrosecond);
BENCHMARK(annulla_e_rifai)->Unit(benchmark::kMicrosecond);
BENCHMARK(bilancio)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
