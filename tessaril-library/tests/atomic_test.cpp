#include "tessaril-library/atomic.h"

#include "tests/support/child_process.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace tessaril::atomic {
namespace {

namespace fs = std::filesystem;
using test::FileOpsGuasti;
using test::TempDir;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string pid() {
    return std::to_string(::getpid());
}

TEST(AtomicScrivi, WritesNewReplacesAndEmpties) {
    TempDir dir;
    const fs::path target = dir / "a" / "b" / "setlists.txt";

    ASSERT_TRUE(scrivi(target, std::string_view("first version, rather long")));
    EXPECT_EQ(contents(target), "first version, rather long");

    ASSERT_TRUE(scrivi(target, std::string_view("second")));
    EXPECT_EQ(contents(target), "second");

    ASSERT_TRUE(scrivi(target, std::string_view("")));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"setlists.txt"});
}

TEST(AtomicScrivi, TemporaryNameBesideTheTarget) {
    EXPECT_EQ(temporary_path("/x/setlists.txt"), fs::path("/x/.setlists.txt." + pid() + ".tmp"));
    EXPECT_EQ(temporary_path("setlists.txt"), fs::path("./.setlists.txt." + pid() + ".tmp"));
    EXPECT_EQ(temporary_path("/x/bad\xff"), fs::path("/x/.dato." + pid() + ".tmp"));
    EXPECT_EQ(temporary_path("/x/.."), fs::path("/x/.dato." + pid() + ".tmp"));
}

TEST(AtomicScrivi, NonUtf8NameStillEndsUpUnderItsOwnName) {
    TempDir dir;
    const fs::path target = dir / "bad\xff";
    FileOpsGuasti ops;
    {
        ScopedFileOps use(ops);
        ASSERT_TRUE(scrivi(target, std::string_view("x")));
    }
    EXPECT_EQ(contents(target), "x");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"bad\xff"});
}

TEST(AtomicScrivi, StepsInOrderIntoAnExistingFolder) {
    TempDir dir;
    FileOpsGuasti ops;
    {
        ScopedFileOps use(ops);
        ASSERT_TRUE(scrivi(dir / "t.txt", std::string_view("abc")));
    }
    EXPECT_EQ(ops.log(), (std::vector<std::string>{"open", "write", "fsync", "close", "rename", "open",
                                                   "fsync", "close"}));
}

TEST(AtomicScrivi, NewFoldersHaveTheirParentsFlushed) {
    TempDir dir;
    FileOpsGuasti ops;
    {
        ScopedFileOps use(ops);
        ASSERT_TRUE(scrivi(dir / "u" / "objects" / "ab" / "cd", std::string_view("abc")));
    }
    // Three folders made, each followed by a flush of its parent; then the file's own steps.
    // Three folders are missing: two tries fail until the top one is made, then each is made and its
    // parent flushed.
    const std::vector<std::string> made = {"mkdir", "mkdir", "mkdir", "open",  "fsync", "close", "mkdir",
                                           "open",  "fsync", "close", "mkdir", "open",  "fsync", "close"};
    ASSERT_GE(ops.log().size(), made.size());
    EXPECT_EQ(std::vector<std::string>(ops.log().begin(), ops.log().begin() + made.size()), made);
    EXPECT_EQ(contents(dir / "u" / "objects" / "ab" / "cd"), "abc");
}

TEST(AtomicScrivi, InterruptedFlushIsRetried) {
    TempDir dir;
    FileOpsGuasti ops;
    ops.fail_at(3, EINTR);
    {
        ScopedFileOps use(ops);
        ASSERT_TRUE(scrivi(dir / "t.txt", std::string_view("abc")));
    }
    EXPECT_EQ(ops.count("fsync"), 3u);
    EXPECT_EQ(contents(dir / "t.txt"), "abc");
}

TEST(AtomicScrivi, LeftoverTemporaryOfThisProcessIsReused) {
    TempDir dir;
    const fs::path target = dir / "t.txt";
    put_file(temporary_path(target), "a much longer leftover of a crashed run");
    ASSERT_TRUE(scrivi(target, std::string_view("new")));
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t.txt"});
}

TEST(AtomicScrivi, RenameOntoAFolderFailsAndLeavesItAlone) {
    TempDir dir;
    const fs::path target = dir / "t.txt";
    fs::create_directory(target);
    put_file(target / "inside", "kept");

    auto r = scrivi(target, std::string_view("abc"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EISDIR);
    EXPECT_EQ(to_string(r.error()), std::system_category().message(EISDIR));
    EXPECT_EQ(contents(target / "inside"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t.txt"});
}

TEST(AtomicScrivi, NuovoNeverReplaces) {
    TempDir dir;
    ASSERT_TRUE(scrivi_nuovo(dir / "m.txt", "first"));
    auto again = scrivi_nuovo(dir / "m.txt", "second");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(contents(dir / "m.txt"), "first");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"m.txt"});
}

TEST(AtomicScrivi, ParentThatIsAFileFails) {
    TempDir dir;
    put_file(dir / "f", "x");
    EXPECT_FALSE(scrivi(dir / "f" / "t.txt", std::string_view("abc")));
    EXPECT_EQ(contents(dir / "f"), "x");
}

// Every call of a write over an existing file, failed in turn with each error: the target holds the
// old bytes or the new ones, the write reports an error exactly when the old ones stayed, and no
// temporary file is left.
TEST(AtomicScrivi, FailingAnyCallKeepsTheTargetWhole) {
    const std::string old_text(5000, 'o');
    const std::string new_text(9000, 'n');
    for (int code : {ENOSPC, EIO}) {
        FileOpsGuasti counter;
        {
            TempDir dir;
            put_file(dir / "t.txt", old_text);
            ScopedFileOps use(counter);
            ASSERT_TRUE(scrivi(dir / "t.txt", std::string_view(new_text)));
        }
        for (std::size_t n = 1; n <= counter.calls(); ++n) {
            SCOPED_TRACE("call " + std::to_string(n) + " (" + counter.log()[n - 1] + ") errno " +
                         std::to_string(code));
            TempDir dir;
            put_file(dir / "t.txt", old_text);
            FileOpsGuasti ops;
            ops.fail_at(n, code);
            Result<void, IoError> r;
            {
                ScopedFileOps use(ops);
                r = scrivi(dir / "t.txt", std::string_view(new_text));
            }
            const std::string now = contents(dir / "t.txt");
            EXPECT_TRUE(now == old_text || now == new_text);
            EXPECT_EQ(r.ok(), now == new_text);
            if (!r) {
                EXPECT_EQ(r.error().code, code);
            }
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t.txt"});
        }
    }
}

TEST(StagedDir, FillsAndCommitsUnderTheTargetName) {
    TempDir dir;
    const fs::path target = dir / "Packs" / "Pack 1";
    auto staged = StagedDir::prepara(target);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->path(), dir / "Packs" / ("Pack 1.incompleto." + pid()));
    EXPECT_TRUE(fs::is_directory(staged->path()));
    EXPECT_FALSE(fs::exists(target));
    put_file(staged->path() / "001.tessaril", "one");
    fs::create_directory(staged->path() / "sub");
    put_file(staged->path() / "sub" / "002.tessaril", "two");

    auto done = std::move(*staged).commit();
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, target);
    EXPECT_EQ(contents(target / "001.tessaril"), "one");
    EXPECT_EQ(contents(target / "sub" / "002.tessaril"), "two");
    EXPECT_EQ(names_in(dir / "Packs"), std::vector<std::string>{"Pack 1"});
}

TEST(StagedDir, DroppedWithoutCommitLeavesNothing) {
    TempDir dir;
    {
        auto staged = StagedDir::prepara(dir / "P");
        ASSERT_TRUE(staged);
        put_file(staged->path() / "x", "x");
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(StagedDir, LeftoverOfThisProcessStartsEmpty) {
    TempDir dir;
    const fs::path leftover = dir / ("P.incompleto." + pid());
    fs::create_directories(leftover / "deep");
    put_file(leftover / "deep" / "x", "old");
    auto staged = StagedDir::prepara(dir / "P");
    ASSERT_TRUE(staged);
    EXPECT_TRUE(fs::is_empty(staged->path()));
}

TEST(StagedDir, LeftoverThatIsAFileIsNotRemoved) {
    TempDir dir;
    const fs::path leftover = dir / ("P.incompleto." + pid());
    put_file(leftover, "someone's file");
    auto staged = StagedDir::prepara(dir / "P");
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().code, ENOTDIR);
    EXPECT_EQ(contents(leftover), "someone's file");
}

// A process killed while staging leaves its folder behind; the next staging of the same target removes
// it once that process no longer runs, and nothing else.
TEST(StagedDir, FoldersLeftByProcessesThatEndedAreRemoved) {
    TempDir dir;
    fs::create_directories(dir / "Packs");
    fs::create_directories(dir / "elsewhere");
    put_file(dir / "elsewhere" / "kept", "kept");
    const test::RunningChild running;
    const std::string ended = std::to_string(test::ended_pid());
    const std::string ended_too = std::to_string(test::ended_pid());
    const std::string ended_file = std::to_string(test::ended_pid());
    const std::string stale = "P.incompleto." + ended;
    const auto folder = [&](const std::string& name) {
        fs::create_directories(dir / "Packs" / name / "sub");
        put_file(dir / "Packs" / name / "sub" / "001.tessaril", "half");
    };
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        bool removed;
    };
    const std::vector<Case> cases = {
        {stale, folder, true},
        {"P.incompleto." + ended_too,
         [&](const std::string& name) {
             fs::create_directory_symlink(dir / "elsewhere", dir / "Packs" / name);
         },
         true},
        {"P.incompleto." + std::to_string(running.pid()), folder, false},
        {"P.incompleto.1", folder, false},
        {"P.incompleto." + ended_file, [&](const std::string& name) { put_file(dir / "Packs" / name, "f"); },
         false},
        {"Q.incompleto." + ended, folder, false},
        {"PP.incompleto." + ended, folder, false},
        {".P.incompleto." + ended, folder, false},
        {"P.incompleto." + ended + ".old", folder, false},
        {"P.incompleto.0" + ended, folder, false},
        {"P.incompleto.+" + ended, folder, false},
        {"P.incompleto.-" + ended, folder, false},
        {"P.incompleto." + ended + "x", folder, false},
        {"P.incompleto.", folder, false},
        {"P.incompleto.99999999999999999999", folder, false},
        {"P.incompleto", folder, false},
        {"P", folder, false},
    };
    for (const auto& c : cases)
        c.make(c.name);
    // A link inside the abandoned folder leads to something that is not removed with it.
    fs::create_directory_symlink(dir / "elsewhere", dir / "Packs" / stale / "sub" / "link");

    auto staged = StagedDir::prepara(dir / "Packs" / "P");
    ASSERT_TRUE(staged);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / "Packs" / c.name)), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(staged->path()));
    EXPECT_EQ(names_in(dir / "elsewhere"), std::vector<std::string>{"kept"});
    EXPECT_EQ(
        contents(dir / "Packs" / ("P.incompleto." + std::to_string(running.pid())) / "sub" / "001.tessaril"),
        "half");
}

TEST(StagedDir, CommitNeverReplacesAnExistingTarget) {
    TempDir dir;
    for (bool empty_target : {true, false}) {
        const fs::path target = dir / (empty_target ? "empty" : "full");
        fs::create_directory(target);
        if (!empty_target) put_file(target / "mine", "mine");
        auto staged = StagedDir::prepara(target);
        ASSERT_TRUE(staged);
        const fs::path staging = staged->path();
        put_file(staging / "theirs", "theirs");

        auto done = std::move(*staged).commit();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().code, EEXIST);
        EXPECT_EQ(to_string(done.error()), target.string() + " esiste gia'");
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_FALSE(fs::exists(target / "theirs"));
    }
    EXPECT_EQ(contents(dir / "full" / "mine"), "mine");
}

// Whatever stands at the target, the swap leaves the new folder there and nothing else: a folder, a file, a
// link to a folder (whose contents stay), a link that leads nowhere, or nothing at all.
TEST(StagedDir, SostituisciPutsTheFolderInPlaceOfWhateverIsThere) {
    TempDir dir;
    fs::create_directory(dir / "elsewhere");
    put_file(dir / "elsewhere" / "kept", "kept");
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
        {"nothing", [](const fs::path&) {}},
        {"a folder",
         [](const fs::path& t) {
             fs::create_directories(t / "old");
             put_file(t / "old" / "x", "x");
         }},
        {"a file", [](const fs::path& t) { put_file(t, "file"); }},
        {"a link to a folder",
         [&](const fs::path& t) { fs::create_directory_symlink(dir / "elsewhere", t); }},
        {"a dangling link", [&](const fs::path& t) { fs::create_symlink(dir / "gone", t); }},
    };
    for (const auto& [name, prepare] : cases) {
        const fs::path target = dir / name;
        prepare(target);
        auto staged = StagedDir::prepara(target);
        ASSERT_TRUE(staged) << name;
        put_file(staged->path() / "new", "new");
        auto done = std::move(*staged).sostituisci();
        ASSERT_TRUE(done) << name << ": " << to_string(done.error());
        EXPECT_FALSE(fs::is_symlink(target)) << name;
        EXPECT_EQ(names_in(target), std::vector<std::string>{"new"}) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / (name + ".incompleto." + pid())))) << name;
    }
    EXPECT_EQ(contents(dir / "elsewhere" / "kept"), "kept");
}

TEST(StagedDir, FailedFlushOrRenameRemovesTheStagingFolder) {
    for (const char* which : {"fsync", "rename_noreplace"}) {
        SCOPED_TRACE(which);
        TempDir dir;
        auto staged = StagedDir::prepara(dir / "P");
        ASSERT_TRUE(staged);
        put_file(staged->path() / "x", "x");
        FileOpsGuasti counter;
        {
            // Find the call to fail by a dry run on a copy of the same shape.
            auto probe = StagedDir::prepara(dir / "Q");
            ASSERT_TRUE(probe);
            put_file(probe->path() / "x", "x");
            ScopedFileOps use(counter);
            ASSERT_TRUE(std::move(*probe).commit());
        }
        std::size_t n = 0;
        while (counter.log()[n] != which)
            ++n;
        FileOpsGuasti ops;
        ops.fail_at(n + 1, EIO);
        Result<fs::path, IoError> done = fail(IoError{});
        {
            ScopedFileOps use(ops);
            done = std::move(*staged).commit();
        }
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().code, EIO);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Q"});
    }
}

TEST(StagedDir, DropAfterCommitRemovesNothing) {
    TempDir dir;
    std::optional<fs::path> target;
    {
        auto staged = StagedDir::prepara(dir / "P");
        ASSERT_TRUE(staged);
        put_file(staged->path() / "x", "x");
        auto done = std::move(*staged).commit();
        ASSERT_TRUE(done);
        target = *done;
        EXPECT_FALSE(staged->committed()); // the moved-from value owns nothing
    }
    EXPECT_EQ(contents(*target / "x"), "x");
}

} // namespace
} // namespace tessaril::atomic
