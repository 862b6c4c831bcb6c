// The write journal's costs: the flushes each record makes (one per record, so a write of 500 slots makes
// about a thousand), and scanning a unit's journals, which the write preview does for interrupted writes
// and every write does for the slots it wrote itself. The scan reads every journal, so it must grow no
// worse than linearly with their number.
//
// Run by hand: build/<dir>/bench/journal_bench [--benchmark_filter=...]. TMPDIR chooses the disk.

#include "tessaril-library/giornale.h"
#include "tessaril-library/snapshot.h"

#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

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

void BM_ScanInterrotti(benchmark::State& state) {
    const Giornali g(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto found = giornale::interrotti(g.lib);
        if (found.size() != 1) state.SkipWithError("expected one interrupted write");
        benchmark::DoNotOptimize(found);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanInterrotti)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ScanScritteDopo(benchmark::State& state) {
    const Giornali g(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(giornale::scritte_dopo(g.lib, 0));
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanScritteDopo)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

BENCHMARK_MAIN();
