#include "tessaril-library/atomic.h"

#include "tests/support/child_process.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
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
    // A run that crashed never dropped its StagedDir.
    auto crashed = StagedDir::prepara(dir / "P");
    ASSERT_TRUE(crashed);
    fs::create_directories(crashed->path() / "deep");
    put_file(crashed->path() / "deep" / "x", "old");
    alignas(StagedDir) static unsigned char never_dropped[sizeof(StagedDir)];
    new (never_dropped) StagedDir(std::move(*crashed));
    auto staged = StagedDir::prepara(dir / "P");
    ASSERT_TRUE(staged);
    EXPECT_TRUE(fs::is_empty(staged->path()));
}

// A folder under this process's staging name that no StagedDir made is someone's: left as it is.
TEST(StagedDir, FolderOfThisProcessIdWithoutTheMarkIsNotRemoved) {
    TempDir dir;
    const fs::path theirs = dir / ("P.incompleto." + pid());
    fs::create_directories(theirs);
    put_file(theirs / "mine.tessaril", "mine");
    auto staged = StagedDir::prepara(dir / "P");
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().code, EEXIST);
    EXPECT_EQ(names_in(theirs), std::vector<std::string>{"mine.tessaril"});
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

// What a process killed while staging left for `target`: its staging folder, marked as ours, under the
// id of a process that no longer runs.
fs::path left_by_a_killed_staging(const fs::path& target) {
    const pid_t ended = test::killed_after([&] {
        auto staged = StagedDir::prepara(target);
        if (!staged) return;
        fs::create_directories(staged->path() / "sub");
        put_file(staged->path() / "sub" / "001.tessaril", "half");
        ::raise(SIGKILL);
    });
    return target.parent_path() / (target.filename().string() + ".incompleto." + std::to_string(ended));
}

// The temporary file a process killed while writing `target` left, under the id of a process that no
// longer runs.
fs::path left_by_a_killed_write(const fs::path& target) {
    const pid_t ended = test::killed_after([&] {
        FileOpsGuasti ops;
        ops.kill_at(3); // open, write, then killed before the flush
        ScopedFileOps use(ops);
        (void)scrivi(target, std::string_view("half"));
    });
    return target.parent_path() / ("." + target.filename().string() + "." + std::to_string(ended) + ".tmp");
}

// Processes killed part-way leave staging folders and temporary files; a sweep of their folder removes those
// of every target once their process no longer runs, and nothing that is not ours: not a folder that merely
// has such a name, not what a link leads to, not what a running process or this one is making. The same
// holds for temporary files when each folder of the one above is swept.
TEST(Sweep, RemovesWhatEndedProcessesLeftOfOurKindsOnly) {
    for (const bool below : {false, true}) {
        SCOPED_TRACE(below ? "from the folder above" : "the folder itself");
        TempDir dir;
        TempDir outside;
        const fs::path here = dir / "Packs";
        fs::create_directories(here);
        fs::create_directories(dir / "elsewhere");
        put_file(dir / "elsewhere" / "kept", "kept");
        const test::RunningChild running;
        const std::string live = std::to_string(running.pid());
        const std::string ended = std::to_string(test::ended_pid());
        // A real leftover of ours, with whatever stands beside it for it, then moved to the name under test.
        // (Made elsewhere: staging sweeps its folder.)
        std::map<std::string, std::vector<std::string>> beside;
        const auto ours = [&](const std::string& name) {
            const std::string left = left_by_a_killed_staging(dir / "making" / "P").filename().string();
            for (const std::string& entry : names_in(dir / "making")) {
                std::string moved = entry;
                moved.replace(moved.find(left), left.size(), name);
                fs::rename(dir / "making" / entry, here / moved);
                if (moved != name) beside[name].push_back(moved);
            }
        };
        const auto theirs = [&](const std::string& name) {
            fs::create_directories(here / name);
            put_file(here / name / "mine.tessaril", "mine");
        };
        const auto file = [&](const std::string& name) { put_file(here / name, "file"); };
        const auto link = [&](const std::string& name) {
            fs::create_directory_symlink(dir / "elsewhere", here / name);
        };
        const auto temporary = [&](const std::string& name) {
            fs::rename(left_by_a_killed_write(here / "setlists.txt"), here / name);
        };
        struct Case {
            std::string name;
            std::function<void(const std::string&)> make;
            bool removed;
        };
        const std::vector<Case> cases = {
            {"P.incompleto." + ended, ours, true},
            {"Other pack 2.incompleto." + ended, ours, true},
            {"a.incompleto.5.incompleto." + ended, ours, true},
            // A user's link: no staging folder is ever a link.
            {"L.incompleto." + ended, link, false},
            // Moved into place by a run killed before it took away what it kept beside the folder.
            {"Moved.incompleto." + ended,
             [&](const std::string& name) {
                 ours(name);
                 fs::rename(here / name, here / "Moved");
             },
             true},
            {"P.incompleto." + live, ours, false},
            {"P.incompleto." + pid(), ours, false},
            {"x.incompleto." + ended, theirs, false},
            {"1.incompleto.999999", theirs, false},
            {"F.incompleto." + ended, file, false},
            {"P.incompleto.0" + ended, ours, false},
            {"P.incompleto.+" + ended, ours, false},
            {"P.incompleto." + ended + "x", ours, false},
            {"P.incompleto." + ended + ".old", ours, false},
            {"P.incompleto.", ours, false},
            {"P.incompleto.99999999999999999999", ours, false},
            {"P.incompleto", ours, false},
            {".incompleto." + ended, ours, false},
            {".setlists.txt." + ended + ".tmp", temporary, true},
            {".fw-1.2.bin." + ended + ".tmp", temporary, true},
            {".l." + ended + ".tmp", link, true},
            {".setlists.txt." + live + ".tmp", temporary, false},
            {".setlists.txt." + pid() + ".tmp", temporary, false},
            {".d." + ended + ".tmp", theirs, false},
            {"setlists.txt." + ended + ".tmp", temporary, false},
            {"." + ended + ".tmp", temporary, false},
            {".." + ended + ".tmp", temporary, false},
            {".x.0" + ended + ".tmp", temporary, false},
            {".x." + ended + ".tmp.old", temporary, false},
            {".x." + ended + ".TMP", temporary, false},
        };
        for (const auto& c : cases)
            c.make(c.name);
        // A link inside an abandoned folder leads to something that is not removed with it.
        fs::create_directory_symlink(dir / "elsewhere", here / ("P.incompleto." + ended) / "sub" / "link");

        if (below) {
            // Swept from the folder above, which also holds a link to a folder with a leftover of its own.
            put_file(outside / (".x." + ended + ".tmp"), "kept");
            fs::create_directory_symlink(outside.path(), dir / "link");
            remove_abandoned_temporaries_below(dir.path());
        } else {
            remove_abandoned_temporaries(here);
        }
        remove_abandoned_staging_in(here);
        for (const auto& c : cases) {
            EXPECT_EQ(fs::exists(fs::symlink_status(here / c.name)), !c.removed) << c.name;
            // What stood beside a folder for it goes with it, and only then.
            for (const auto& name : beside[c.name])
                EXPECT_EQ(fs::exists(fs::symlink_status(here / name)), !c.removed) << name;
        }
        EXPECT_EQ(names_in(dir / "elsewhere"), std::vector<std::string>{"kept"});
        if (below) {
            EXPECT_EQ(names_in(outside.path()), std::vector<std::string>{".x." + ended + ".tmp"});
        }
        EXPECT_EQ(contents(here / ("x.incompleto." + ended) / "mine.tessaril"), "mine");
        EXPECT_EQ(contents(here / ("P.incompleto." + live) / "sub" / "001.tessaril"), "half");
    }
}

// A link in place of a swept folder is not followed: what lies behind it is left whole.
TEST(Sweep, NeverFollowsALinkInPlaceOfTheFolder) {
    TempDir dir;
    const fs::path altrove = dir / "elsewhere";
    fs::create_directories(altrove / "sub");
    const fs::path temporary = left_by_a_killed_write(altrove / "setlists.txt");
    const fs::path staging = left_by_a_killed_staging(altrove / "P");
    const fs::path below = left_by_a_killed_write(altrove / "sub" / "x");
    const auto prima = names_in(altrove);
    fs::create_directory_symlink(altrove, dir / "link");
    remove_abandoned_temporaries(dir / "link");
    remove_abandoned_temporaries_below(dir / "link");
    remove_abandoned_staging_in(dir / "link");
    EXPECT_EQ(names_in(altrove), prima);
    EXPECT_TRUE(fs::exists(temporary));
    EXPECT_TRUE(fs::exists(staging));
    EXPECT_TRUE(fs::exists(below));
}

TEST(Sweep, NamesOurWritesAndStagingMakeAreRecognisedForAnyTarget) {
    for (const fs::path target :
         {"/x/setlists.txt", "/x/fw-1.2.bin", "/x/Bass Deep 1.2", "/x/a.incompleto.5"}) {
        EXPECT_EQ(temporary_pid(temporary_path(target).filename().native()), ::getpid()) << target;
        EXPECT_EQ(staging_pid(staging_path(target).filename().native()), ::getpid()) << target;
        EXPECT_TRUE(made_for_a_process(temporary_path(target).filename().native())) << target;
        EXPECT_TRUE(made_for_a_process(staging_path(target).filename().native())) << target;
    }
    for (const std::string name : {"setlists.txt", "fw-1.2.bin", "Bass Deep 1.2", "1.incompleto", "x.tmp",
                                   "Pack 1.incompleto.2b", ".x.tmp", "x.5.tmp"})
        EXPECT_FALSE(made_for_a_process(name)) << name;
}

// In the folders the user fills a temporary is named in a shape of its own, and every name the system takes
// has a temporary, a staging folder and a mark whose names it takes too.
TEST(Sweep, TheNamesOfTemporariesAndStagingFoldersFitWhereverTheTargetsNameDoes) {
    for (const std::string& name :
         {std::string("Pad.tessaril"), std::string(220, 'n'), std::string(255, 'n')}) {
        const fs::path target = fs::path("/x") / name;
        const std::string temporary = user_temporary_path(target).filename().native();
        const std::string staging = staging_path(target).filename().native();
        EXPECT_EQ(user_temporary_pid(temporary), ::getpid()) << name;
        EXPECT_EQ(staging_pid(staging), ::getpid()) << name;
        EXPECT_LE(temporary.size(), LONGEST_NAME);
        EXPECT_LE(("." + staging + ".segno").size(), LONGEST_NAME);
    }
    EXPECT_EQ(staging_path("/x/Pack 1"), fs::path("/x/Pack 1.incompleto." + pid()));
    EXPECT_NE(staging_path("/x/" + std::string(254, 'n') + "a"),
              staging_path("/x/" + std::string(254, 'n') + "b"));
    for (const std::string name : {".notes.5.tmp", ".Pad.tessaril.5.tmp", ".tessaril-0123456789ABCDEF.5.tmp",
                                   ".tessaril-0123456789abcde.5.tmp", ".tessaril-0123456789abcdef.05.tmp",
                                   ".tessaril-0123456789abcdef..tmp", "tessaril-0123456789abcdef.5.tmp"})
        EXPECT_FALSE(user_temporary_pid(name)) << name;
    EXPECT_EQ(user_temporary_pid(".tessaril-0123456789abcdef.5.tmp"), 5);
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

// Where the file system cannot swap names, `sostituisci` removes the old folder and moves the new one in;
// `scambia` never does: the old folder stays whole, and the staging folder and its mark go.
TEST(StagedDir, ScambiaNeverRemovesTheOldFolderFirst) {
    TempDir dir;
    const auto staged_over = [&](const std::string& name) {
        fs::create_directory(dir / name);
        put_file(dir / name / "old", "old");
        auto staged = StagedDir::prepara(dir / name);
        EXPECT_TRUE(staged);
        put_file(staged->path() / "new", "new");
        return staged;
    };
    FileOpsGuasti counter;
    {
        auto probe = staged_over("probe");
        ScopedFileOps use(counter);
        ASSERT_TRUE(std::move(*probe).scambia());
    }
    EXPECT_EQ(names_in(dir / "probe"), std::vector<std::string>{"new"});
    const auto& log = counter.log();
    const std::size_t swap =
        static_cast<std::size_t>(std::find(log.begin(), log.end(), "rename_exchange") - log.begin()) + 1;
    ASSERT_LE(swap, log.size());
    for (const bool replace : {false, true}) {
        const std::string name = replace ? "replaced" : "kept";
        auto staged = staged_over(name);
        FileOpsGuasti ops;
        ops.fail_at(swap, EINVAL);
        ScopedFileOps use(ops);
        auto done = replace ? std::move(*staged).sostituisci() : std::move(*staged).scambia();
        EXPECT_EQ(static_cast<bool>(done), replace) << name;
        EXPECT_EQ(names_in(dir / name), std::vector<std::string>{replace ? "new" : "old"}) << name;
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"kept", "probe", "replaced"}));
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
