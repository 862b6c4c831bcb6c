// A writer killed with SIGKILL part-way, at every file call in turn and at moments of its own choosing:
// afterwards every file it was writing is the old one or the new one, whole, and what the library
// lists still loads.

#include "tessaril-core/estensione.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/oggetti.h"
#include "tessaril-library/snapshot.h"

#include "tests/support/child_process.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/programmi.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <unistd.h>

namespace tessaril {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names in `folder`.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Runs `work` in a child killed just before its Nth file call, for N = 1, 2, … until the work
// finishes before being killed; `check` looks at the disk after each run. Answers how many
// points were tried.
std::size_t kill_at_every_call(const std::function<void()>& setup, const std::function<bool()>& work,
                               const std::function<void(std::size_t)>& check) {
    for (std::size_t n = 1;; ++n) {
        setup();
        const test::ChildEnd end = test::run_in_child([&] {
            test::FileOpsGuasti ops;
            ops.kill_at(n);
            atomic::ScopedFileOps use(ops);
            return work();
        });
        check(n);
        if (!end.killed) {
            EXPECT_EQ(end.status, 0) << "the work failed without being killed";
            return n;
        }
    }
}

TEST(Crash, AtomicWriteIsOldOrNew) {
    TempDir dir;
    const fs::path target = dir / "unit" / "setlists.txt";
    const std::string old_text(20000, 'o');
    const std::string new_text(30000, 'n');
    const std::size_t points = kill_at_every_call(
        [&] {
            fs::remove_all(dir / "unit");
            fs::create_directories(target.parent_path());
            std::ofstream(target, std::ios::binary) << old_text;
        },
        [&] { return atomic::scrivi(target, std::string_view(new_text)).ok(); },
        [&](std::size_t n) {
            const std::string now = contents(target);
            EXPECT_TRUE(now == old_text || now == new_text) << "killed at call " << n;
            // What the killed writer left is cleared away by the next sweep.
            atomic::remove_abandoned_temporaries(target.parent_path());
            EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"setlists.txt"})
                << "killed at call " << n;
        });
    EXPECT_GE(points, 8u);
    // Whatever a killed run left behind does not stop the next write.
    ASSERT_TRUE(atomic::scrivi(target, std::string_view("after")));
    EXPECT_EQ(contents(target), "after");
}

TEST(Crash, ALibraryRootAppearsWithItsMarkerOrNotAtAll) {
    TempDir dir;
    const fs::path root = dir / "Kelv" / "Tessaril Librarian";
    const std::size_t points = kill_at_every_call(
        [&] { fs::remove_all(dir / "Kelv"); }, [&] { return migrazione::prepara_radice(root).ok(); },
        [&](std::size_t n) {
            if (!fs::exists(root)) return;
            EXPECT_EQ(contents(root / "impronta.txt"), "tessaril-impronta 2\n") << "killed at call " << n;
        });
    EXPECT_GE(points, 5u);
}

TEST(Crash, StagedFolderAppearsWholeOrNotAtAll) {
    TempDir dir;
    const fs::path target = dir / "Packs" / "Pack 1";
    const std::size_t points = kill_at_every_call(
        [&] { fs::remove_all(dir / "Packs"); },
        [&] {
            auto staged = atomic::StagedDir::prepara(target);
            if (!staged) return false;
            for (int i = 0; i < 5; ++i)
                std::ofstream(staged->path() / (std::to_string(i) + ".tessaril"), std::ios::binary)
                    << std::string(1276, static_cast<char>('a' + i));
            return std::move(*staged).commit().ok();
        },
        [&](std::size_t n) {
            // What the killed run left is cleared away by the next sweep; what is in place is whole.
            atomic::remove_abandoned_staging_in(target.parent_path());
            // (Killed between making the folder and marking it, an empty one stays.)
            if (fs::exists(target.parent_path())) {
                for (const auto& name : names_in(target.parent_path()))
                    EXPECT_TRUE(name == "Pack 1" || fs::is_empty(target.parent_path() / name))
                        << name << ", killed at call " << n;
            }
            if (!fs::exists(target)) return;
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(contents(target / (std::to_string(i) + ".tessaril")),
                          std::string(1276, static_cast<char>('a' + i)))
                    << "killed at call " << n;
        });
    EXPECT_GE(points, 5u);
}

// A snapshot of 6 slots over a library that already holds an older snapshot and half the objects.
class CrashSnapshot : public ::testing::Test {
  protected:
    TempDir dir;
    snapshot::Libreria lib{dir.path(), "UNIT"};
    std::string old_manifest;
    static constexpr std::size_t SLOTS = 6;

    static program::Program slot_program(slot::Slot s, std::uint32_t round) {
        // Even slots keep their sound between rounds; odd ones change.
        return test::programma("P", s % 2 ? s * 100 + round : s, round);
    }

    bool record(std::uint32_t round) const {
        orologio::Fermo clock(1700000000 + round);
        std::vector<slot::Slot> expected;
        for (slot::Slot s = 0; s < SLOTS; ++s)
            expected.push_back(s);
        auto b = lib.builder(program::FORMAT_SIZE, expected);
        for (slot::Slot s = 0; s < SLOTS; ++s)
            if (!b.add(s, slot_program(s, round))) return false;
        auto done = std::move(b).finish();
        if (!done) return false;
        lib.solo_se_nuova(*done);
        return true;
    }

    // The library before each run: recorded once, then copied back (flushing it anew every run would
    // only slow the test down).
    void setup() {
        const fs::path original = dir / "original";
        if (!fs::exists(original)) {
            ASSERT_TRUE(record(1));
            old_manifest = contents(lib.snapshots_dir() / "2023-11-14_22-13-21.txt");
            fs::copy(lib.base(), original, fs::copy_options::recursive);
        }
        fs::remove_all(lib.base());
        fs::copy(original, lib.base(), fs::copy_options::recursive);
    }

    // Every manifest in the folder loads, and every object it names reads back.
    void check(std::size_t n) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        std::size_t manifests = 0;
        for (const auto& e : fs::directory_iterator(lib.snapshots_dir())) {
            if (!ha_estensione(e.path(), "txt")) continue;
            ++manifests;
            auto s = snapshot::Snapshot::load(e.path());
            ASSERT_TRUE(s) << snapshot::to_string(s.error());
            EXPECT_EQ(s->voci.size(), SLOTS);
            for (const auto& [slot, voce] : s->voci)
                EXPECT_TRUE(lib.program(*s, slot)) << slot;
        }
        EXPECT_GE(manifests, 1u);
        EXPECT_EQ(contents(lib.snapshots_dir() / "2023-11-14_22-13-21.txt"), old_manifest);
        // Objects written so far are whole, listed or not.
        const oggetti::ObjectStore store = lib.objects();
        for (const auto& e : fs::recursive_directory_iterator(store.folder())) {
            if (!e.is_regular_file() || e.path().filename().string().front() == '.') continue;
            const auto id = oggetti::ObjectId::parse(e.path().parent_path().filename().string() +
                                                     e.path().filename().string());
            ASSERT_TRUE(id) << e.path();
            EXPECT_TRUE(store.get(*id, oggetti::contenuto)) << e.path();
        }
    }
};

TEST_F(CrashSnapshot, KilledAtEveryFileCall) {
    const std::size_t points =
        kill_at_every_call([&] { setup(); }, [&] { return record(2); }, [&](std::size_t n) { check(n); });
    EXPECT_GE(points, 30u);
}

// The same with write errors: each file call in turn fails with a full disk or an I/O error.
TEST_F(CrashSnapshot, FailingEveryFileCall) {
    for (int code : {ENOSPC, EIO}) {
        for (std::size_t n = 1;; ++n) {
            setup();
            test::FileOpsGuasti ops;
            ops.fail_at(n, code);
            bool recorded;
            {
                atomic::ScopedFileOps use(ops);
                recorded = record(2);
            }
            check(n);
            // A failed record leaves only the old snapshot; folder flushes may fail without harm.
            if (!recorded) {
                EXPECT_EQ(lib.snapshots().size(), 1u);
            }
            if (n > ops.calls()) break;
        }
    }
}

// Killed from outside while it writes snapshot after snapshot, at moments the kernel picks: after the
// child reports its kth snapshot, for many k.
TEST_F(CrashSnapshot, KilledFromOutside) {
    for (int k = 0; k < 8; ++k) {
        setup();
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            for (std::uint32_t round = 2;; ++round) {
                if (!record(round)) ::_exit(1);
                const char done = 1;
                if (::write(ready[1], &done, 1) != 1) ::_exit(1);
            }
        }
        ::close(ready[1]);
        char done;
        for (int i = 0; i < k; ++i)
            ASSERT_EQ(::read(ready[0], &done, 1), 1);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(ready[0]);
        EXPECT_TRUE(WIFSIGNALED(status));
        check(static_cast<std::size_t>(k));
    }
}

} // namespace
} // namespace tessaril
