// The write journal's costs: the flushes each record makes (one per record, so a write of 500 slots makes
// about a thousand), and scanning a unit's journals, which the write preview does for interrupted writes
// and every write does for the slots it wrote itself. The first scan reads every journal (parsing them on
// up to four threads); later ones read only those new or changed, and take under 5 ms for 1,000.
//
// Run by hand: build/<dir>/bench/journal_bench [--benchmark_filter=...]. TMPDIR chooses the disk.

#include "tessaril-library/giornale.h"
#include "tessaril-library/snapshot.h"

#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versioni.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace {

using namespace tessaril;
namespace fs = std::filesystem;

const oggetti::ObjectId ID = oggetti::impronta(std::vector<std::uint8_t>{1});

// One record appended and flushed per iteration.
void BM_JournalRecord(benchmark::State& state) {
    test::TempDir dir;
    const snapshot::Libreria lib(dir.path(), "UNIT1");
    auto g = giornale::Giornale::apri(lib, "backup", 500);
    if (!g) {
        state.SkipWithError("cannot open the journal");
        return;
    }
    test::FileOpsGuasti ops;
    atomic::ScopedFileOps use(ops);
    std::size_t fsyncs = 0;
    slot::Slot s = 0;
    for (auto _ : state) {
        if (!g->confermato(s, 1)) state.SkipWithError("append failed");
        s = static_cast<slot::Slot>((s + 1) % slot::COUNT);
        if (ops.calls() > 100000) { // the call log would grow without end
            fsyncs += ops.count("fsync");
            ops.reset();
        }
    }
    fsyncs += ops.count("fsync");
    state.counters["fsyncs_per_record"] =
        benchmark::Counter(static_cast<double>(fsyncs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_JournalRecord)->Unit(benchmark::kMicrosecond);

// A whole journaled write of 500 slots: the header, a sent and an ok record per slot, and "finished".
void BM_JournalOfA500SlotWrite(benchmark::State& state) {
    test::TempDir dir;
    const snapshot::Libreria lib(dir.path(), "UNIT1");
    test::FileOpsGuasti ops;
    std::size_t fsyncs = 0;
    for (auto _ : state) {
        ops.reset();
        {
            atomic::ScopedFileOps use(ops);
            auto g = giornale::Giornale::apri(lib, "backup", slot::COUNT);
            for (slot::Slot s = 0; s < slot::COUNT; ++s) {
                (void)g->in_invio(s, ID);
                (void)g->confermato(s, 1);
            }
            (void)std::move(*g).concludi();
        }
        fsyncs += ops.count("fsync");
    }
    state.counters["fsyncs_per_write"] =
        benchmark::Counter(static_cast<double>(fsyncs), benchmark::Counter::kAvgIterations);
    state.counters["fsyncs_per_record"] = benchmark::Counter(
        static_cast<double>(fsyncs) / (2.0 * slot::COUNT + 2), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_JournalOfA500SlotWrite)->Unit(benchmark::kMillisecond);

// `count` journals of writes of 100 slots each, as the journal writes them; the newest one stopped
// halfway.
struct Giornali {
    explicit Giornali(std::size_t count) {
        const std::string hex = ID.hex();
        for (std::size_t j = 0; j < count; ++j) {
            const orologio::Istante started = 1700000000 + static_cast<orologio::Istante>(j) * 60;
            std::string text = "tessaril-journal 1\ninstrument UNIT1\nstarted " + std::to_string(started) +
                               "\nbackup b\nplanned 100\n";
            for (slot::Slot s = 0; s < 100; ++s) {
                text += "sent " + slot::show(s) + " " + hex + "\n";
                if (j + 1 < count || s < 50)
                    text += "ok " + slot::show(s) + " " + std::to_string(j + 1) + "\n";
            }
            if (j + 1 < count) text += "finished " + std::to_string(started + 30) + "\n";
            test::pianta_file(giornale::cartella(lib.base()) / (orologio::per_nome_file(started) + ".txt"),
                              text);
        }
    }

    test::TempDir dir;
    snapshot::Libreria lib{dir.path(), "UNIT1"};
};

// The first scan reads every journal: each round gives them new versions first, so nothing read before
// stands for them. "ratio_to_60ms" is the scan over 60 ms.
template <class Scan> void first_scan(benchmark::State& state, Scan scan) {
    const Giornali g(static_cast<std::size_t>(state.range(0)));
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::rinnova(giornale::cartella(g.lib.base()));
        state.ResumeTiming();
        seconds += scan(state, g.lib);
    }
    state.SetComplexityN(state.range(0));
    state.counters["ratio_to_60ms"] = seconds / static_cast<double>(state.iterations()) / 0.060;
}

// Every later scan, with the journals unchanged since the first: none is read again. "ratio_to_5ms" is the
// scan over the 5 ms it may take.
template <class Scan> void scan_again(benchmark::State& state, Scan scan) {
    const Giornali g(static_cast<std::size_t>(state.range(0)));
    test::attendi_assestamento();
    scan(state, g.lib);
    double seconds = 0;
    for (auto _ : state)
        seconds += scan(state, g.lib);
    state.SetComplexityN(state.range(0));
    state.counters["ratio_to_5ms"] = seconds / static_cast<double>(state.iterations()) / 0.005;
}

// The write preview's search for interrupted writes; answers the seconds it took.
double interrotti(benchmark::State& state, const snapshot::Libreria& lib) {
    const auto start = std::chrono::steady_clock::now();
    auto found = giornale::interrotti(lib);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (found.size() != 1) state.SkipWithError("expected one interrupted write");
    benchmark::DoNotOptimize(found);
    return seconds;
}

// The slots a write's own earlier writes account for.
double scritte_dopo(benchmark::State&, const snapshot::Libreria& lib) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(giornale::scritte_dopo(lib, 0));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ScanInterrottiFirst(benchmark::State& state) {
    first_scan(state, interrotti);
}
void BM_ScanInterrottiAgain(benchmark::State& state) {
    scan_again(state, interrotti);
}
void BM_ScanScritteDopoFirst(benchmark::State& state) {
    first_scan(state, scritte_dopo);
}
void BM_ScanScritteDopoAgain(benchmark::State& state) {
    scan_again(state, scritte_dopo);
}
BENCHMARK(BM_ScanInterrottiFirst)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ScanInterrottiAgain)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ScanScritteDopoFirst)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ScanScritteDopoAgain)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

BENCHMARK_MAIN();
