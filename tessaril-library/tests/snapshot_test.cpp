/*
 * Checks the manifests that record which program sat in which slot at a given time, from building
 * them to restoring from them. A builder is given the expected slots, receives programs through
 * add, which puts their bytes in the object store, and ends with finish or abandon, which write a
 * text manifest to the snapshots or the interrupted folder. Loading parses that text, listing
 * returns the complete manifests newest first, and program joins an entry's stored content with
 * its own save counter. Ids come from the clock, so the tests stop it with Fermo to get known
 * names.
 */
#include "tessaril-library/snapshot.h"

#include "tests/support/file_ops_guasti.h"
#include "tests/support/programmi.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <numeric>
#include <sstream>

namespace tessaril::snapshot {
namespace {

namespace fs = std::filesystem;
using test::programma;

constexpr orologio::Istante T = 1700000000; // 2023-11-14_22-13-20

// Binary mode keeps carriage returns and line feeds as they are, so manifests can be compared byte
// by byte.
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Missing parent folders are created and an existing file is overwritten, so a test can plant a
// manifest before the library has made any folder.
void put_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Both ends are included: slots(0, 499) gives 500 values. The first must not be greater than the
// last, or the computed size would be wrong.
std::vector<slot::Slot> slots(slot::Slot from, slot::Slot to) {
    std::vector<slot::Slot> v(to - from + 1);
    std::iota(v.begin(), v.end(), from);
    return v;
}

std::vector<std::string> ids(const std::vector<Snapshot>& list) {
    std::vector<std::string> v;
    for (const auto& s : list)
        v.push_back(s.id);
    return v;
}

// Members are initialised in the order of their declaration, so dir has to stay above lib, whose
// constructor uses its path. GoogleTest builds a new fixture for each test, which therefore starts
// from a library of its own.
class SnapshotTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    Libreria lib{dir.path(), "8D7A3B2C1E0F"};

    // A finished snapshot of `programs` (slot -> seed, counter) taken at `when`.
    Snapshot take(orologio::Istante when,
                  const std::map<slot::Slot, std::pair<std::uint32_t, std::uint32_t>>& programs) {
        // The clock is stopped only until take returns. A test that holds its own Fermo gets its
        // time back afterwards.
        orologio::Fermo clock(when);
        std::vector<slot::Slot> expected;
        for (const auto& [s, p] : programs)
            expected.push_back(s);
        // The expected slots are exactly the keys of the map, and the loop below adds every one,
        // so finish has nothing missing to complain about.
        auto b = lib.builder(program::FORMAT_SIZE, expected);
        for (const auto& [s, p] : programs)
            EXPECT_TRUE(b.add(s, programma("P", p.first, p.second)));
        // Finishing consumes the builder, hence the move; it must not be used after this line.
        auto done = std::move(b).finish();
        EXPECT_TRUE(done);
        return *done;
    }
};

TEST_F(SnapshotTest, ManifestOfAnInheritedSnapshot) {
    const Snapshot source = take(T - 100, {{1, {1, 10}}, {3, {3, 30}}, {7, {7, 70}}});
    orologio::Fermo clock(T);
    // Only slots 3 and 7 are expected from the new reading. Slot 1 is in the source alone, so its
    // entry is carried over unread, fingerprint and counter together.
    auto b = SnapshotBuilder::da(lib, program::FORMAT_SIZE, {3, 7}, source);
    const auto p3 = programma("Three", 33, 300);
    const auto p7 = programma("Seven", 77, 0xABCDEF01);
    ASSERT_TRUE(b.add(3, p3));
    ASSERT_TRUE(b.add(7, p7));
    auto done = std::move(b).finish();
    ASSERT_TRUE(done);

    EXPECT_EQ(done->id, "2023-11-14_22-13-20");
    EXPECT_EQ(done->verified_now, 2u);
    // Three entries are listed but only two were read now, hence "slots 3" and "verified-now 2".
    // Entries go in slot order with the slot padded to three digits and the counter written as
    // eight hexadecimal digits: 10 becomes 0000000a and 300 becomes 0000012c. The source is named
    // by id and by time, T - 100 = 1699999900.
    const std::string expected = "tessaril-snapshot 1\n"
                                 "instrument 8D7A3B2C1E0F\n"
                                 "taken 1700000000\n"
                                 "program-size 1276\n"
                                 "slots 3\n"
                                 "verified-now 2\n"
                                 "inherited-from 2023-11-14_22-11-40 1699999900\n"
                                 "complete yes\n"
                                 "001 " +
                                 source.voci.at(1).id.hex() + " 0000000a\n" + "003 " +
                                 oggetti::impronta(p3.content_bytes()).hex() + " 0000012c\n" + "007 " +
                                 oggetti::impronta(p7.content_bytes()).hex() + " abcdef01\n";
    EXPECT_EQ(contents(lib.snapshots_dir() / "2023-11-14_22-13-20.txt"), expected);

    // Loading the file must give back what finish returned, so that a snapshot just made and one
    // read later can be used alike.
    auto loaded = Snapshot::load(lib.snapshots_dir() / "2023-11-14_22-13-20.txt");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->voci, done->voci);
    EXPECT_EQ(loaded->inherited_from, done->inherited_from);
    EXPECT_EQ(loaded->instrument, "8D7A3B2C1E0F");
    EXPECT_EQ(loaded->taken, T);
    EXPECT_EQ(loaded->verified_now, 2u);
    EXPECT_EQ(loaded->program_size, 1276u);
    EXPECT_EQ(loaded->leggibile(), "14-11-2023 22:13");
}

TEST_F(SnapshotTest, SameSecondGivesSuffixedIds) {
    std::vector<std::string> got;
    // The stopped clock gives the same name three times. The first keeps it bare and the suffixes
    // start from 2.
    for (int i = 0; i < 3; ++i)
        got.push_back(take(T, {{0, {1, static_cast<std::uint32_t>(i)}}}).id);
    EXPECT_EQ(got, (std::vector<std::string>{"2023-11-14_22-13-20", "2023-11-14_22-13-20-2",
                                             "2023-11-14_22-13-20-3"}));
    // Newest first, although all three have the same time.
    EXPECT_EQ(
        ids(lib.snapshots()),
        (std::vector<std::string>{"2023-11-14_22-13-20-3", "2023-11-14_22-13-20-2", "2023-11-14_22-13-20"}));
}

TEST_F(SnapshotTest, OnlyTheFormOfTheIdsGivenIsAnId) {
    // Every id a builder gives, at any time, is one.
    for (const orologio::Istante t : {T, orologio::Istante(0), orologio::Istante(-1),
                                      orologio::Istante(253402300799), orologio::Istante(253402300800)}) {
        const std::string id = take(t, {{0, {1, 1}}}).id;
        EXPECT_TRUE(id_valido(id)) << id;
        // A second snapshot in the same second makes the builder add a suffix, so both forms are
        // tried for each time.
        EXPECT_TRUE(id_valido(take(t, {{0, {1, 2}}}).id)) << id << " and a suffix";
    }
    // A suffix may go up to 999, and the year may have more than four digits.
    for (const std::string_view id :
         {"2023-11-14_22-13-20-999", "2023-12-31_23-59-59", "12345-01-01_00-00-00"})
        EXPECT_TRUE(id_valido(id)) << id;
    // The suffix must be a plain number from 2 to 999: 1, a leading zero, a sign and 1000 are all
    // refused. Date and time fields must be in range, so month 13, day 00, hour 24 and minute 60
    // fail. Separators, a trailing newline and anything before or after the pattern fail too,
    // which matters because an id becomes part of a file name.
    for (const std::string_view id : {"",
                                      ".",
                                      "..",
                                      "lavoro.4242",
                                      "x",
                                      "2023-11-14_22-13-20-1",
                                      "2023-11-14_22-13-20-02",
                                      "2023-11-14_22-13-20-+2",
                                      "2023-11-14_22-13-20-1000",
                                      "2023-11-14_22-13-20-",
                                      "2023-11-14_22-13-20-dopo",
                                      "2023-11-14_22-13-20.setlists",
                                      "2023-11-14_22-13-2",
                                      "2023-11-14 22-13-20",
                                      "2023-13-14_22-13-20",
                                      "2023-11-00_22-13-20",
                                      "2023-11-14_24-13-20",
                                      "2023-11-14_22-60-20",
                                      "023-11-14_22-13-20",
                                      "2023-11-14_22-13-20/../x",
                                      "../2023-11-14_22-13-20",
                                      "2023-11-14_22-13-20\n",
                                      "x2023-11-14_22-13-20",
                                      "2023-1a-14_22-13-20",
                                      "2023-11-14_22:13:20"})
        EXPECT_FALSE(id_valido(id)) << id;
}

// Two copies started in the same second that overlap must not end in one manifest.
TEST_F(SnapshotTest, OverlappingBuildersNeverReplaceAManifest) {
    orologio::Fermo clock(T);
    auto first = lib.builder(program::FORMAT_SIZE, {0});
    auto second = lib.builder(program::FORMAT_SIZE, {0});
    // Neither manifest exists yet, so both builders start with the same id. The id seen before
    // finish is therefore provisional, and callers must take the final one from the result.
    EXPECT_EQ(first.snapshot().id, second.snapshot().id);
    ASSERT_TRUE(first.add(0, programma("A", 1)));
    ASSERT_TRUE(second.add(0, programma("B", 2)));
    auto a = std::move(first).finish();
    auto b = std::move(second).finish();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->id, "2023-11-14_22-13-20");
    // The name was free when this builder started but taken when it finished, so finish moved on
    // to the next suffix.
    EXPECT_EQ(b->id, "2023-11-14_22-13-20-2");
    EXPECT_EQ(Snapshot::load(lib.snapshots_dir() / (a->id + ".txt"))->voci, a->voci);
    EXPECT_EQ(Snapshot::load(lib.snapshots_dir() / (b->id + ".txt"))->voci, b->voci);
}

TEST_F(SnapshotTest, NoFreeIdLeftFailsWithoutReplacing) {
    orologio::Fermo clock(T);
    put_file(lib.snapshots_dir() / "2023-11-14_22-13-20.txt", "mine");
    // With the bare name this fills all 999 possible names. Odd numbers go to the snapshots folder
    // and even ones to the interrupted folder, so the search has to look in both: ignoring either
    // would leave a name that seems free.
    for (int n = 2; n <= 999; ++n)
        put_file((n % 2 ? lib.snapshots_dir() : lib.interrupted_dir()) /
                     ("2023-11-14_22-13-20-" + std::to_string(n) + ".txt"),
                 "mine");
    // An empty list of expected slots rules out an incomplete copy, so the failure can only come
    // from the lack of a free name.
    auto b = lib.builder(program::FORMAT_SIZE, {});
    auto done = std::move(b).finish();
    ASSERT_FALSE(done);
    EXPECT_TRUE(std::holds_alternative<Io>(done.error()));
    EXPECT_EQ(contents(lib.snapshots_dir() / "2023-11-14_22-13-20.txt"), "mine");
}

TEST_F(SnapshotTest, FinishWithAMissingSlotWritesNothing) {
    auto b = lib.builder(program::FORMAT_SIZE, slots(0, 499));
    // Slot 42 sits in the middle of the range, so the message must find the first gap, not just
    // compare counts or look at the end.
    for (slot::Slot s = 0; s < 500; ++s) {
        if (s != 42) {
            ASSERT_TRUE(b.add(s, programma("P", 1)));
        }
    }
    auto done = std::move(b).finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(to_string(done.error()),
              "incomplete copy: 499 positions out of 500, the first one missing is 042");
    // Completeness is checked before anything is written for the manifest: not even its folder is
    // created.
    EXPECT_FALSE(fs::exists(lib.snapshots_dir()));
}

TEST_F(SnapshotTest, AbandonedCopyIsSetAsideAndKeepsItsId) {
    const Snapshot source = take(T - 100, {{1, {1, 10}}});
    orologio::Fermo clock(T);
    // The source supplies slot 1 and the test adds slot 0, leaving 498 of the 500 expected slots
    // without an entry.
    auto b = SnapshotBuilder::da(lib, program::FORMAT_SIZE, slots(0, 499), source);
    ASSERT_TRUE(b.add(0, programma("Zero", 5, 6)));
    // The reason contains a line break on purpose. The manifest holds one field per line, so the
    // break has to become a blank or the rest of the reason would be read as a line of its own.
    auto path = std::move(b).abandon("timeout on read\nat slot 002");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, lib.interrupted_dir() / "2023-11-14_22-13-20.txt");
    const std::string text = contents(*path);
    // The two slots are the one added and the one inherited. In an abandoned copy verified-now is
    // written as 0, even though slot 0 was added.
    EXPECT_NE(text.find("slots 2\nverified-now 0\ninherited-from 2023-11-14_22-11-40 1699999900\n"
                        "complete no\ninterrupted timeout on read at slot 002\n000 "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n001 " + source.voci.at(1).id.hex() + " 0000000a\n"), std::string::npos);

    // An interrupted manifest is refused on loading even when its path is given directly, not
    // merely left out of the list.
    auto loaded = Snapshot::load(*path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(to_string(loaded.error()),
              path->string() + " is an interrupted copy: it cannot be used to restore");
    EXPECT_EQ(ids(lib.snapshots()), std::vector<std::string>{"2023-11-14_22-11-40"});

    // The abandoned copy still occupies its name, so the next builder in that second gets suffix
    // 2.
    auto next = lib.builder(program::FORMAT_SIZE, {});
    EXPECT_EQ(next.snapshot().id, "2023-11-14_22-13-20-2");
}

// Two digits and 62 more make the 64 a fingerprint needs. The upper-case twin below stands for the
// same fingerprint.
const std::string FP = "ab" + std::string(62, 'c');
const std::string FP_UPPER = "AB" + std::string(62, 'C');

// Manifest body (after the header) and what loading it gives: an error message on a line, or success.
struct Caso {
    std::string body;
    std::size_t line; // 0: loads
    std::string message;
};

TEST_F(SnapshotTest, LoadingMalformedManifests) {
    const std::string yes = "complete yes\n";
    const std::vector<Caso> casi = {
        {yes + "foo bar\n", 3, "invalid slot number"},
        {yes + "500 " + FP + " 00000001\n", 3,
         "slot 500 oltre la memoria fisica dello strumento (massimo 499)"},
        {yes + "65536 " + FP + " 00000001\n", 3, "invalid slot number"},
        {yes + "-1 " + FP + " 00000001\n", 3, "invalid slot number"},
        {yes + "instrument\n", 3, "line without a value"},
        {"taken 12x\n" + yes, 2, "invalid date"},
        {"taken 9223372036854775808\n" + yes, 2, "invalid date"},
        {"taken +\n" + yes, 2, "invalid date"},
        {"program-size -1\n" + yes, 2, "invalid size"},
        {"program-size 4294967296\n" + yes, 2, "invalid size"},
        {"verified-now x\n" + yes, 2, "invalid number"},
        {"inherited-from 2023-11-14_22-11-40\n" + yes, 2, "the date of the source snapshot is missing"},
        {"inherited-from a b\n" + yes, 2, "invalid date"},
        {yes + "007 " + FP + "\n", 3, "the save counter is missing"},
        {yes + "007 " + FP.substr(1) + " 0000012c\n", 3, "invalid fingerprint"},
        {yes + "007 " + FP + " 12G\n", 3, "invalid counter"},
        {yes + "007 " + FP + " 100000000\n", 3, "invalid counter"},
        {yes + "007 " + FP + " 1 2\n", 3, "invalid counter"},
        {yes + "007 " + FP + " \n", 3, "invalid counter"},
        {yes + "007 " + FP + " 1\n\n+7 " + FP + " 2\n", 5, "this position appears twice"},
        // Keys are taken exactly: a blank before one makes it an entry line.
        {" taken 5\n" + yes, 2, "invalid slot number"},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.body);
        const fs::path path = lib.snapshots_dir() / "m.txt";
        put_file(path, "tessaril-snapshot 1\n" + c.body);
        auto r = Snapshot::load(path);
        ASSERT_FALSE(r);
        EXPECT_EQ(to_string(r.error()), path.string() + ":" + std::to_string(c.line) + ": " + c.message);
    }
}

TEST_F(SnapshotTest, LoadingWhatIsNotAComplete) {
    const fs::path path = lib.snapshots_dir() / "m.txt";
    const std::string interrupted = path.string() + " is an interrupted copy: it cannot be used to restore";
    // A wrong header on the first line means the file is no manifest, whereas an empty file counts
    // as interrupted. Without a "complete yes" line a manifest is not usable, so one cut short
    // cannot pass for whole. The value must match exactly, and when the line is repeated the last
    // one wins. Invalid UTF-8 is reported as such, ahead of the verdict on completeness.
    const std::vector<std::pair<std::string, std::string>> casi = {
        {"tessaril-snapshot 2\ncomplete yes\n", path.string() + ":1: not a snapshot manifest"},
        {" tessaril-snapshot 1\ncomplete yes\n", path.string() + ":1: not a snapshot manifest"},
        {"\ntessaril-snapshot 1\ncomplete yes\n", path.string() + ":1: not a snapshot manifest"},
        {"", interrupted},
        {"tessaril-snapshot 1\n", interrupted},
        {"tessaril-snapshot 1\ncomplete yes\ncomplete no\n", interrupted},
        {"tessaril-snapshot 1\ncomplete Yes\n", interrupted},
        {"tessaril-snapshot 1\ncomplete yes\xff\n", "stream did not contain valid UTF-8"},
    };
    for (const auto& [text, message] : casi) {
        SCOPED_TRACE(text);
        put_file(path, text);
        auto r = Snapshot::load(path);
        ASSERT_FALSE(r);
        EXPECT_EQ(to_string(r.error()), message);
    }
    auto missing = Snapshot::load(lib.snapshots_dir() / "none.txt");
    ASSERT_FALSE(missing);
    // A file that cannot be opened gives the system's message alone, without the path or a line
    // number.
    EXPECT_EQ(to_string(missing.error()), "No such file or directory");
}

TEST_F(SnapshotTest, LoadingIsTolerant) {
    const fs::path path = lib.snapshots_dir() / "2024-03-05_14-07-09-2.txt";
    // Lines may end in CRLF, and lines holding only blanks are skipped, the no-break space (C2 A0)
    // included. The repeated "taken" shows that the last value wins, and "slots 99" is not checked
    // against the five entries. Slots and counters may carry a plus sign, and counters may have
    // more than eight digits as long as the value fits: 0000000000012c is still 300. The last
    // entry has no line end and must be read all the same.
    put_file(path, "tessaril-snapshot 1\r\n"
                   "complete yes\r\n"
                   "\r\n"
                   " \t \n"
                   "\xc2\xa0\n"
                   "taken -5\n"
                   "taken +7\n"
                   "slots 99\n"
                   "interrupted but ignored\n"
                   "instrument Unit with blanks \n"
                   "inherited-from some-id 12\n"
                   "007 " +
                       FP_UPPER +
                       " 0000012C\r\n"
                       "+3 " +
                       FP +
                       " +ff\n"
                       "010 " +
                       FP +
                       " 000000000000\n"
                       "011 " +
                       FP +
                       " 0000000000012c\n"
                       "499 " +
                       FP + " ffffffff");
    auto r = Snapshot::load(path);
    ASSERT_TRUE(r) << to_string(r.error());
    // The id is taken from the file name without its extension; nothing in the text states it.
    EXPECT_EQ(r->id, "2024-03-05_14-07-09-2");
    EXPECT_EQ(r->taken, 7);
    // The blank at the end belongs to the value: only the line ending is removed.
    EXPECT_EQ(r->instrument, "Unit with blanks ");
    EXPECT_EQ(r->inherited_from, (std::pair<std::string, orologio::Istante>{"some-id", 12}));
    // An absent program size loads as 0, so a caller cannot take this field for granted.
    EXPECT_EQ(r->program_size, 0u);
    EXPECT_EQ(r->verified_now, 5u); // no "verified-now": the number of entries
    ASSERT_EQ(r->voci.size(), 5u);
    const auto fp = *oggetti::ObjectId::parse(FP);
    EXPECT_EQ(r->voci.at(7), (Voce{fp, 300}));
    EXPECT_EQ(r->voci.at(3), (Voce{fp, 255}));
    EXPECT_EQ(r->voci.at(10), (Voce{fp, 0}));
    EXPECT_EQ(r->voci.at(11), (Voce{fp, 300}));
    EXPECT_EQ(r->voci.at(499), (Voce{fp, 0xFFFFFFFF}));
}

TEST_F(SnapshotTest, ListingTakesCompleteTxtManifestsNewestFirst) {
    EXPECT_TRUE(lib.snapshots().empty()); // no folder yet
    // Taken out of time order, so that the order of the list cannot come from the order of
    // creation.
    take(T - 10, {{0, {1, 1}}});
    take(T, {{0, {2, 1}}});
    take(T - 20, {{0, {3, 1}}});
    const std::string body = contents(lib.snapshots_dir() / "2023-11-14_22-13-20.txt");
    // The extension is matched without regard to case. This copy has the same time as the snapshot
    // at T, and its id is again just the file name.
    put_file(lib.snapshots_dir() / "UPPER.TXT", body);
    put_file(lib.snapshots_dir() / ".x.txt.4711.tmp", body);
    put_file(lib.snapshots_dir() / "notes.md", body);
    // A manifest that does not load is skipped, so one bad file does not hide the others. The same
    // goes for the folder below, despite its name.
    put_file(lib.snapshots_dir() / "broken.txt", "tessaril-snapshot 1\ncomplete yes\nfoo bar\n");
    fs::create_directory(lib.snapshots_dir() / "folder.txt");
    EXPECT_EQ(ids(lib.snapshots()), (std::vector<std::string>{"2023-11-14_22-13-20", "UPPER",
                                                              "2023-11-14_22-13-10", "2023-11-14_22-13-00"}));
}

TEST_F(SnapshotTest, UnchangedRereadLeavesOneManifest) {
    const Snapshot first = take(T, {{0, {1, 5}}, {1, {2, 5}}});
    const Snapshot again = take(T + 60, {{0, {1, 5}}, {1, {2, 5}}});
    // The second reading has the same entries, so the earlier snapshot is returned and the later
    // manifest is removed from the list.
    EXPECT_EQ(lib.solo_se_nuova(again).id, first.id);
    EXPECT_EQ(ids(lib.snapshots()), std::vector<std::string>{first.id});

    // Another counter is another reading: kept.
    const Snapshot saved = take(T + 120, {{0, {1, 6}}, {1, {2, 5}}});
    EXPECT_EQ(lib.solo_se_nuova(saved).id, saved.id);
    EXPECT_EQ(ids(lib.snapshots()), (std::vector<std::string>{saved.id, first.id}));
}

TEST_F(SnapshotTest, TheOnlySnapshotIsNew) {
    const Snapshot only = take(T, {{0, {1, 5}}});
    // The snapshot is already in the list when it is examined, so it must not be taken for a
    // duplicate of itself, which would delete the only copy.
    EXPECT_EQ(lib.solo_se_nuova(only).id, only.id);
    EXPECT_EQ(ids(lib.snapshots()), std::vector<std::string>{only.id});
}

TEST_F(SnapshotTest, RestoringGivesBackTheCounterOfThatReading) {
    const Snapshot early = take(T, {{4, {9, 100}}});
    const Snapshot late = take(T + 60, {{4, {9, 101}}}); // same content, stored first with 100
    // Both entries point to one object, whose bytes hold counter 100. For the later snapshot the
    // library has to put 101 from the manifest into the program it returns, and comparing whole
    // programs checks that nothing else changed.
    for (const auto& [snap, counter] : {std::pair{early, 100u}, std::pair{late, 101u}}) {
        auto p = lib.program(snap, 4);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->save_counter(), counter);
        auto expected = programma("P", 9, counter);
        EXPECT_EQ(*p, expected);
    }
}

TEST_F(SnapshotTest, RestoringFailures) {
    Snapshot s = take(T, {{4, {9, 100}}});
    auto missing = lib.program(s, 42);
    ASSERT_FALSE(missing);
    // The total counts the one entry present plus the slot asked for, hence 1 out of 2.
    EXPECT_EQ(to_string(missing.error()),
              "incomplete copy: 1 positions out of 2, the first one missing is 042");

    const oggetti::ObjectStore store = lib.objects();
    const fs::path object = store.percorso(s.voci.at(4).id);
    std::string damaged = contents(object);
    // Byte 600 is part of the fingerprinted content, so the read fails the check and the store's
    // error arrives wrapped as Object.
    damaged[600] ^= 1;
    put_file(object, damaged);
    auto corrupt = lib.program(s, 4);
    ASSERT_FALSE(corrupt);
    EXPECT_TRUE(std::holds_alternative<Object>(corrupt.error()));
    EXPECT_NE(to_string(corrupt.error()).find("it has been corrupted"), std::string::npos);

    // Objects too short to be a program are refused as such, whatever their size.
    for (std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{10}}) {
        // The same bytes serve as data and as content, so the store accepts them and the check on
        // reading passes. The refusal has to come from parsing the program.
        const program::Bytes bytes(size, 7);
        auto id = store.put(bytes, bytes);
        ASSERT_TRUE(id);
        // The entry is put in by hand, since a builder takes programs and could not record such an
        // object. Each round replaces slot 5.
        s.voci[5] = Voce{*id, 1};
        auto short_one = lib.program(s, 5);
        ASSERT_FALSE(short_one);
        EXPECT_EQ(to_string(short_one.error()),
                  lib.base().string() + ":0: a " + std::to_string(size) +
                      " byte Program: we do not know this format (the only one we know is 1276)");
    }
}

TEST_F(SnapshotTest, StoreAndWriteErrors) {
    orologio::Fermo clock(T);
    auto b = lib.builder(program::FORMAT_SIZE, {0});
    {
        test::FileOpsGuasti ops;
        ops.fail_at(1, ENOSPC);
        atomic::ScopedFileOps use(ops);
        auto added = b.add(0, programma("P", 1));
        ASSERT_FALSE(added);
        EXPECT_EQ(to_string(added.error()), "object store: No space left on device");
    }
    // A failed add leaves no entry behind, so the same builder can simply try that slot again, as
    // the next line does.
    EXPECT_TRUE(b.snapshot().voci.empty());
    ASSERT_TRUE(b.add(0, programma("P", 1)));
    // The folder is made beforehand so that finish does not have to. Otherwise its creation would
    // shift the count, and the second operation would no longer be the write.
    fs::create_directories(lib.snapshots_dir());
    {
        test::FileOpsGuasti ops;
        ops.fail_at(2, ENOSPC); // open the temporary file, then write it

        atomic::ScopedFileOps use(ops);
        auto done = std::move(b).finish();
        ASSERT_FALSE(done);
        EXPECT_EQ(to_string(done.error()), "No space left on device");
    }
    // The failed write leaves nothing that the list would take for a snapshot.
    EXPECT_TRUE(lib.snapshots().empty());
}

} // namespace
} // namespace tessaril::snapshot
