// The library store's costs: recording a snapshot of 500 programs (all new, or all already stored) and
// finding the newest snapshot among many. Flushes to the storage device dominate the first and are
// counted through the file-operations layer. The listing reads every manifest the first time (under 60 ms
// for 1,000; the files are read one by one and their texts parsed on up to four threads) and afterwards
// only those new or changed (under 5 ms for 1,000 unchanged).
//
// Run by hand: build/<dir>/bench/library_bench [--benchmark_filter=...]. TMPDIR chooses the disk.

#include "tessaril-library/atomic.h"
#include "tessaril-library/snapshot.h"

#include "tests/support/fotografie_vecchie.h"
#include "tests/support/programmi.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versioni.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace {

using namespace tessaril;
namespace fs = std::filesystem;

// Passes every call to the system and counts the flushes.
class CountingOps final : public atomic::FileOps {
  public:
    std::size_t fsyncs = 0;

    Result<int, atomic::IoError> open(const fs::path& p, int flags, mode_t mode) override {
        return real().open(p, flags, mode);
    }
    Result<std::size_t, atomic::IoError> write(int fd, std::span<const std::uint8_t> b) override {
        return real().write(fd, b);
    }
    Result<std::size_t, atomic::IoError> read(int fd, std::span<std::uint8_t> b) override {
        return real().read(fd, b);
    }
    Result<void, atomic::IoError> fsync(int fd) override {
        ++fsyncs;
        return real().fsync(fd);
    }
    Result<void, atomic::IoError> close(int fd) override { return real().close(fd); }
    Result<void, atomic::IoError> rename(const fs::path& a, const fs::path& b) override {
        return real().rename(a, b);
    }
    Result<void, atomic::IoError> rename_noreplace(const fs::path& a, const fs::path& b) override {
        return real().rename_noreplace(a, b);
    }
    Result<void, atomic::IoError> rename_exchange(const fs::path& a, const fs::path& b) override {
        return real().rename_exchange(a, b);
    }
    Result<void, atomic::IoError> unlink(const fs::path& p) override { return real().unlink(p); }
    Result<void, atomic::IoError> mkdir(const fs::path& p, mode_t mode) override {
        return real().mkdir(p, mode);
    }

  private:
    static atomic::FileOps& real() { return atomic::system_file_ops(); }
};

std::vector<slot::Slot> all_slots() {
    std::vector<slot::Slot> v;
    for (slot::Slot s = 0; s < slot::COUNT; ++s)
        v.push_back(s);
    return v;
}

// Records one full snapshot of programs seeded from `seed`.
snapshot::Snapshot record(const snapshot::Libreria& lib, std::uint32_t seed) {
    auto b = lib.builder(program::FORMAT_SIZE, all_slots());
    for (slot::Slot s = 0; s < slot::COUNT; ++s)
        if (!b.add(s, test::programma("Bench", seed + s, 1))) throw std::runtime_error("add failed");
    auto done = std::move(b).finish();
    if (!done) throw std::runtime_error(snapshot::to_string(done.error()));
    return *done;
}

void report(benchmark::State& state, const CountingOps& ops) {
    state.counters["fsyncs_per_op"] =
        benchmark::Counter(static_cast<double>(ops.fsyncs), benchmark::Counter::kAvgIterations);
}

// 500 programs never stored before, then the manifest: two flushes per object and per new folder.
void BM_StoreNewPrograms(benchmark::State& state) {
    test::TempDir dir;
    const snapshot::Libreria lib(dir.path(), "BENCH");
    CountingOps ops;
    atomic::ScopedFileOps use(ops);
    std::uint32_t seed = 0;
    for (auto _ : state) {
        orologio::Fermo clock(1700000000 + seed);
        benchmark::DoNotOptimize(record(lib, seed * 1000));
        ++seed;
    }
    report(state, ops);
}
BENCHMARK(BM_StoreNewPrograms)->Unit(benchmark::kMillisecond)->Iterations(3);

// Rereading an unchanged instrument: no object written, one manifest written and then dropped again.
void BM_StoreUnchanged(benchmark::State& state) {
    test::TempDir dir;
    const snapshot::Libreria lib(dir.path(), "BENCH");
    {
        orologio::Fermo clock(1700000000);
        record(lib, 0);
    }
    CountingOps ops;
    atomic::ScopedFileOps use(ops);
    std::int64_t t = 1700000001;
    for (auto _ : state) {
        orologio::Fermo clock(t++);
        benchmark::DoNotOptimize(lib.solo_se_nuova(record(lib, 0)));
    }
    report(state, ops);
}
BENCHMARK(BM_StoreUnchanged)->Unit(benchmark::kMillisecond);

// N full snapshots as the backup list and the start-up restore find them. The manifests are laid down
// directly (their contents as the builder writes them) to keep the set-up short.
struct Manifesti {
    explicit Manifesti(std::int64_t n) {
        snapshot::Snapshot base;
        {
            orologio::Fermo clock(1700000000);
            base = record(lib, 0);
        }
        newest = base.id;
        test::fotografie_vecchie(lib, base, n - 1);
    }

    // Lists them and restores a slot of the newest; answers the seconds the listing took.
    double newest_program() const {
        const auto start = std::chrono::steady_clock::now();
        auto list = lib.snapshots();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (list.empty() || list.front().id != newest) throw std::runtime_error("wrong newest snapshot");
        benchmark::DoNotOptimize(lib.program(list.front(), 499));
        return seconds;
    }

    test::TempDir dir;
    const snapshot::Libreria lib{dir.path(), "BENCH"};
    std::string newest;
};

// The first listing: every manifest is read, as when the program has just started. Each round gives the
// manifests new versions first, so nothing read before stands for them. "ratio_to_60ms" is the listing of
// 1,000 over the 60 ms it may take.
void BM_LoadNewestFirst(benchmark::State& state) {
    const Manifesti m(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::rinnova(m.lib.snapshots_dir());
        state.ResumeTiming();
        seconds += m.newest_program();
    }
    state.SetComplexityN(state.range(0));
    state.counters["ratio_to_60ms"] = seconds / static_cast<double>(state.iterations()) / 0.060;
}
BENCHMARK(BM_LoadNewestFirst)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Every later listing, with the manifests unchanged since the first: no manifest is read again, one folder
// read and a stat per file. "ratio_to_5ms" is the listing of 1,000 over the 5 ms it may take.
void BM_LoadNewestAgain(benchmark::State& state) {
    const Manifesti m(state.range(0));
    test::attendi_assestamento();
    m.newest_program();
    double seconds = 0;
    for (auto _ : state)
        seconds += m.newest_program();
    state.SetComplexityN(state.range(0));
    state.counters["ratio_to_5ms"] = seconds / static_cast<double>(state.iterations()) / 0.005;
}
BENCHMARK(BM_LoadNewestAgain)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
