// The library store's costs: recording a snapshot of 500 programs (all new, or all already stored) and
// finding the newest snapshot among many. Flushes to the storage device dominate the first and are
// counted through the file-operations layer; the second must grow no worse than linearly with the
// number of snapshots, since every listing reads every manifest.
//
// Run by hand: build/<dir>/bench/library_bench [--benchmark_filter=...]. TMPDIR chooses the disk.

#include "tessaril-library/atomic.h"
#include "tessaril-library/snapshot.h"

#include "tests/support/programmi.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <fstream>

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

// The newest of N full snapshots, as the backup list and the start-up restore find it. The manifests
// are laid down directly (their contents as the builder writes them) to keep the set-up short.
void BM_LoadNewest(benchmark::State& state) {
    test::TempDir dir;
    const snapshot::Libreria lib(dir.path(), "BENCH");
    snapshot::Snapshot base;
    {
        orologio::Fermo clock(1700000000);
        base = record(lib, 0);
    }
    const auto n = static_cast<std::int64_t>(state.range(0));
    for (std::int64_t i = 1; i < n; ++i) {
        snapshot::Snapshot s = base;
        s.taken = base.taken - i * 60;
        s.id = orologio::per_nome_file(s.taken);
        s.voci.begin()->second.contatore = static_cast<std::uint32_t>(i);
        std::ofstream(lib.snapshots_dir() / (s.id + ".txt"), std::ios::binary)
            << s.manifesto(true, std::nullopt);
    }
    CountingOps ops;
    atomic::ScopedFileOps use(ops);
    for (auto _ : state) {
        auto list = lib.snapshots();
        if (list.empty() || list.front().id != base.id) throw std::runtime_error("wrong newest snapshot");
        benchmark::DoNotOptimize(lib.program(list.front(), 499));
    }
    state.SetComplexityN(state.range(0));
    report(state, ops);
}
BENCHMARK(BM_LoadNewest)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
