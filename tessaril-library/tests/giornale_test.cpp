#include "tessaril-library/giornale.h"

#include "tessaril-library/snapshot.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaril::giornale {
namespace {

namespace fs = std::filesystem;
using test::FileOpsGuasti;
using test::leggi_file;
using test::pianta_file;
using test::TempDir;

const oggetti::ObjectId ID = oggetti::impronta(std::vector<std::uint8_t>{1, 2, 3});
const std::string HEX = ID.hex();

using Piano = std::map<slot::Slot, oggetti::ObjectId>;

std::string header(std::string_view backup, std::uint64_t planned, orologio::Istante started) {
    return "tessaril-journal 1\ninstrument UNIT1\nstarted " + std::to_string(started) + "\nbackup " +
           std::string(backup) + "\nplanned " + std::to_string(planned) + "\n";
}

class GiornaleTest : public ::testing::Test {
  protected:
    fs::path folder() const { return cartella(lib.base()); }
    void plant(const std::string& name, std::string_view text) const { pianta_file(folder() / name, text); }

    TempDir dir;
    snapshot::Libreria lib{dir.path(), "UNIT1"};
};

TEST_F(GiornaleTest, WritesHeaderAndRecordsAsTheyHappen) {
    orologio::Fermo clock(1700000000);
    auto g = Giornale::apri(lib, "2023-11-14_22-00-00", 3);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->path(), lib.base() / "giornali" / "2023-11-14_22-13-20.txt");
    std::string expected = header("2023-11-14_22-00-00", 3, 1700000000);
    EXPECT_EQ(leggi_file(g->path()), expected);

    const auto step = [&](Result<void, IoError> r, std::string line) {
        ASSERT_TRUE(r);
        expected += line;
        EXPECT_EQ(leggi_file(g->path()), expected);
    };
    step(g->in_invio(3, ID), "sent 003 " + HEX + "\n");
    step(g->confermato(3, 42), "ok 003 42\n");
    step(g->in_invio(4, ID), "sent 004 " + HEX + "\n");
    step(g->saltato(4), "skip 004\n");
    step(g->in_invio(5, ID), "sent 005 " + HEX + "\n");
    step(g->fallito(5, "timeout\non read\n"), "fail 005 timeout on read \n");
    const fs::path path = g->path();
    ASSERT_TRUE(std::move(*g).concludi());
    EXPECT_EQ(leggi_file(path), expected + "finished 1700000000\n");
}

TEST_F(GiornaleTest, EachRecordIsWrittenThenFlushedBeforeTheCallReturns) {
    FileOpsGuasti ops;
    atomic::ScopedFileOps use(ops);
    auto g = Giornale::apri(lib, "b", 1);
    ASSERT_TRUE(g);
    // The header is flushed, and so is the folder that names the new file.
    const std::vector<std::string> tail = {"open", "write", "fsync", "open", "fsync", "close"};
    ASSERT_GE(ops.log().size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(ops.log().end() - 6, ops.log().end()), tail);
    for (auto record :
         {+[](Giornale& j) { return j.in_invio(1, ID); }, +[](Giornale& j) { return j.confermato(1, 1); },
          +[](Giornale& j) { return j.saltato(1); }, +[](Giornale& j) { return j.fallito(1, "x"); }}) {
        ops.reset();
        ASSERT_TRUE(record(*g));
        EXPECT_EQ(ops.log(), (std::vector<std::string>{"write", "fsync"}));
    }
    ops.reset();
    ASSERT_TRUE(std::move(*g).concludi());
    EXPECT_EQ(ops.log(), (std::vector<std::string>{"write", "fsync", "close"}));
}

TEST_F(GiornaleTest, ThePlanIsOneBlockOfRecordsFlushedAtOnceAndReadBack) {
    const oggetti::ObjectId altro = oggetti::impronta(std::vector<std::uint8_t>{4, 5, 6});
    orologio::Fermo clock(1700000000);
    auto g = Giornale::apri(lib, "b", 3);
    ASSERT_TRUE(g);
    FileOpsGuasti ops;
    {
        atomic::ScopedFileOps use(ops);
        ASSERT_TRUE(g->pianifica({{3, ID}, {4, altro}, {5, ID}}));
    }
    EXPECT_EQ(ops.log(), (std::vector<std::string>{"write", "fsync"}));
    EXPECT_EQ(leggi_file(g->path()), header("b", 3, 1700000000) + "plan 003 " + HEX + "\nplan 004 " +
                                         altro.hex() + "\nplan 005 " + HEX + "\n");
    ASSERT_TRUE(g->in_invio(3, ID));
    ASSERT_TRUE(g->confermato(3, 9));
    ASSERT_TRUE(g->in_invio(4, altro));

    const auto found = interrotti(lib);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].piano, (Piano{{3, ID}, {4, altro}, {5, ID}}));
    // The slot in doubt and the one never reached, with the programs meant for them.
    EXPECT_EQ(found[0].da_riprendere(), (Piano{{4, altro}, {5, ID}}));
}

struct CasoPiano {
    std::string name;
    std::string records;
    std::optional<Piano> da_riprendere;
    bool reported = true;
};

// What a restart can carry on, and whether the write is reported as stopped halfway at all.
TEST_F(GiornaleTest, AWriteIsCarriedOnOnlyFromItsWholePlan) {
    const std::string plan = "plan 001 " + HEX + "\nplan 002 " + HEX + "\n";
    const std::string sent = " " + HEX + "\n";
    const std::vector<CasoPiano> cases = {
        {"stopped after the first slot", plan + "sent 001" + sent + "ok 001 5\nsent 002" + sent,
         Piano{{2, ID}}},
        {"a journal of an older version", "sent 001" + sent + "ok 001 5\n", std::nullopt},
        {"the plan cut short by a crash", "plan 001 " + HEX + "\nplan 002 " + HEX.substr(0, 20),
         std::nullopt},
        {"a damaged plan record", "plan 001 " + HEX + "\nplan 002 xyz\n", std::nullopt},
        {"every slot confirmed, only the end missing",
         plan + "sent 001" + sent + "ok 001 5\nsent 002" + sent + "skip 002\n", Piano{}, false},
        {"an older version's write that confirmed every slot", "sent 001" + sent + "ok 001 5\nok 002 6\n",
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        plant("a.txt", header("B", 2, 100) + c.records);
        const auto lettura = leggi(header("B", 2, 100) + c.records.substr(0, c.records.rfind('\n') + 1));
        ASSERT_TRUE(lettura);
        EXPECT_EQ(lettura->ripresa.da_riprendere(), c.da_riprendere);
        const auto found = interrotti(lib);
        EXPECT_EQ(found.size(), c.reported ? 1u : 0u);
    }
    // A write that confirmed all it planned ends the report of an older one, as a finished write does.
    fs::remove_all(folder());
    plant("a.txt", header("A", 2, 100) + "sent 001" + sent);
    plant("b.txt", header("B", 1, 200) + "plan 003 " + HEX + "\nsent 003" + sent + "ok 003 1\n");
    EXPECT_TRUE(interrotti(lib).empty());
}

struct CasoRinuncia {
    std::string name;
    std::optional<std::set<slot::Slot>> slot;
    std::optional<Piano> da_riprendere;
    bool reported;
    // Slot 002, sent and never confirmed, is still in doubt.
    bool in_dubbio;
};

// Giving up is appended after the journal's last whole record, even when the write died in the middle of
// one: what it gave up no longer comes back, and a slot it left in doubt stays so unless the write is over
// as a whole.
TEST_F(GiornaleTest, WhatTheUserGaveUpIsAppendedAfterTheLastWholeRecord) {
    const std::string sent = " " + HEX + "\n";
    const std::string records = "plan 001 " + HEX + "\nplan 002 " + HEX + "\nplan 003 " + HEX + "\nsent 001" +
                                sent + "ok 001 5\nsent 002" + sent;
    const std::vector<CasoRinuncia> cases = {
        {"one slot", std::set<slot::Slot>{3}, Piano{{2, ID}}, true, true},
        {"every slot still to make", std::set<slot::Slot>{2, 3}, Piano{}, false, true},
        {"the write as a whole", std::nullopt, Piano{}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        // Killed while it wrote the read-back of slot 002.
        plant("a.txt", header("B", 3, 100) + records + "ok 00");
        const fs::path path = folder() / "a.txt";

        ASSERT_TRUE(rinuncia(path, c.slot));

        const auto lettura = leggi(test::leggi_file(path));
        ASSERT_TRUE(lettura);
        EXPECT_EQ(lettura->ripresa.ok, (std::set<slot::Slot>{1}));
        EXPECT_EQ(lettura->ripresa.da_riprendere(), c.da_riprendere);
        EXPECT_EQ(interrotti(lib).size(), c.reported ? 1u : 0u);
        EXPECT_EQ(scritte_dopo(lib, 0).at(2).aperta(), c.in_dubbio);
    }
}

TEST_F(GiornaleTest, ANewJournalNeverAppendsToAnExistingFile) {
    orologio::Fermo clock(0);
    plant("1970-01-01_00-00-00-2.txt", "not ours");
    auto first = Giornale::apri(lib, "a", 1);
    auto second = Giornale::apri(lib, "b", 2);
    auto third = Giornale::apri(lib, "c", 3);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->path().filename(), "1970-01-01_00-00-00.txt");
    EXPECT_EQ(second->path().filename(), "1970-01-01_00-00-00-3.txt");
    EXPECT_EQ(third->path().filename(), "1970-01-01_00-00-00-4.txt");
    ASSERT_TRUE(std::move(*first).concludi());
    ASSERT_TRUE(second->confermato(7, 1));
    EXPECT_EQ(leggi_file(folder() / "1970-01-01_00-00-00-2.txt"), "not ours");
    EXPECT_EQ(leggi_file(third->path()), header("c", 3, 0));

    // The finished first write does not hide the interruption of the later ones.
    const auto found = interrotti(lib);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].backup_id, "c");
    EXPECT_EQ(found[1].backup_id, "b");
    EXPECT_EQ(found[1].ok, std::set<slot::Slot>{7});
}

struct CasoLettura {
    std::string name;
    std::string text;
    bool journal = true;
    bool finished = false;
    std::set<slot::Slot> ok = {}, skipped = {}, sent = {};
    std::map<slot::Slot, std::string> failed = {};
    orologio::Istante started = 0;
    std::uint64_t planned = 0;
};

TEST(LeggiGiornale, Cases) {
    const std::string h = "tessaril-journal 1\n";
    const std::string sent = " " + HEX + "\n";
    const std::vector<CasoLettura> cases = {
        {"stopped while writing the third slot",
         h + "instrument U\nstarted 5\nbackup b\nplanned 3\nsent 003" + sent + "ok 003\nsent 004" + sent +
             "ok 004\nsent 005" + sent,
         true,
         false,
         {3, 4},
         {},
         {5},
         {},
         5,
         3},
        {"sent then skip", h + "sent 007" + sent + "skip 007\n", true, false, {}, {7}, {}, {}},
        {"sent then fail",
         h + "sent 007" + sent + "fail 007 timeout on read\n",
         true,
         false,
         {},
         {},
         {},
         {{7, "timeout on read"}}},
        {"fail without a text, a later fail replaces",
         h + "fail 8\nfail 9 a\nfail 9 b c\n",
         true,
         false,
         {},
         {},
         {},
         {{8, ""}, {9, "b c"}}},
        {"slots past 499 and bad numbers ignored",
         h + "ok 600\nok 500\nok 499\nsent 500" + sent +
             "fail 500 x\nok x\nok +12\nsent\nskip -1\nok  013 \n",
         true,
         false,
         {12, 13, 499},
         {},
         {},
         {}},
        {"carriage returns belong to the line ending",
         "tessaril-journal 1\r\nstarted -9\r\nok 1\r\n",
         true,
         false,
         {1},
         {},
         {},
         {},
         -9},
        {"bad header values give 0", h + "started 1.5\nplanned -3\n", true, false, {}, {}, {}, {}, 0, 0},
        {"a last record without its line feed was cut short",
         h + "ok 1\nok 12",
         true,
         false,
         {1},
         {},
         {},
         {}},
        {"finished", h + "ok 1\nfinished 9\n", true, true, {1}, {}, {}, {}},
        {"ok with the save counter read back, and without",
         h + "sent 041" + sent + "ok 041 42\nok 7\n",
         true,
         false,
         {7, 41}},
        {"an ok whose counter is not one is not read",
         h + "sent 041" + sent + "ok 041 x\nok 042 4294967296\nok 043 -1\nok 044 1 2\n",
         true,
         false,
         {},
         {},
         {41}},
        {"empty file", "", false},
        {"another first line", "tessaril-journal 2\nok 1\n", false},
        {"header with a trailing blank", "tessaril-journal 1 \nok 1\n", false},
        {"header never finished", "tessaril-journal 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = leggi(c.text);
        ASSERT_EQ(r.has_value(), c.journal);
        if (!r) continue;
        EXPECT_EQ(r->finished, c.finished);
        EXPECT_EQ(r->ripresa.ok, c.ok);
        EXPECT_EQ(r->ripresa.skipped, c.skipped);
        EXPECT_EQ(r->ripresa.sent, c.sent);
        EXPECT_EQ(r->ripresa.failed, c.failed);
        EXPECT_EQ(r->ripresa.started, c.started);
        EXPECT_EQ(r->ripresa.planned, c.planned);
    }
}

TEST(Ripresa, SlotsToWriteAgain) {
    Ripresa r;
    r.planned = 10;
    r.ok = {3, 4};
    r.skipped = {6};
    r.sent = {5};
    r.failed = {{7, "x"}};
    EXPECT_EQ(r.da_rifare(3, 5), (std::vector<slot::Slot>{5}));
    EXPECT_EQ(r.da_rifare(3, 8), (std::vector<slot::Slot>{5, 7, 8}));
    EXPECT_EQ(r.da_rifare(0, 499).size(), 497u);
    EXPECT_EQ(r.da_rifare(65534, 65535).size(), 2u);
    // Only what the write planned: 10 less the 3 confirmed or skipped.
    EXPECT_EQ(r.ancora_da_rifare(), 7u);
    r.skipped.insert(3);
    EXPECT_EQ(r.ancora_da_rifare(), 7u);
    r.planned = 2;
    EXPECT_EQ(r.ancora_da_rifare(), 0u);
    r.started = 1700000000;
    EXPECT_EQ(r.leggibile(), "14-11-2023 22:13");
}

TEST_F(GiornaleTest, InterrottiNewestFirstUntilALaterWriteFinished) {
    const std::string h = "tessaril-journal 1\n";
    EXPECT_TRUE(interrotti(lib).empty()); // no journal folder at all
    plant("a.txt", h + "started 100\nbackup A\nok 1\n");
    plant("b.TXT", h + "started 300\nbackup B\n");
    plant("c.txt", h + "started 200\nbackup C\n");
    plant("d.txt", h + "started 50\nbackup D\nfinished 60\n");
    plant("e.txt.4711.tmp", h + "started 900\nbackup E\n");
    plant("f.txt", "tessaril-journal 2\nstarted 900\n");
    plant("g.txt", "");
    plant("h.txt", h + "started 900\nbackup \xff\n");
    fs::create_directories(folder() / "i.txt");

    auto found = interrotti(lib);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].backup_id, "B");
    EXPECT_EQ(found[1].backup_id, "C");
    EXPECT_EQ(found[2].backup_id, "A");
    EXPECT_EQ(found[2].path, folder() / "a.txt");
    EXPECT_EQ(found[2].ok, std::set<slot::Slot>{1});

    // A write that finished after them ends their report; the files stay.
    plant("j.txt", h + "started 250\nfinished 260\n");
    found = interrotti(lib);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].backup_id, "B");
    EXPECT_TRUE(fs::exists(folder() / "a.txt"));

    // Within one second the suffixed name is the later journal.
    plant("x.txt", h + "started 400\nbackup X\n");
    plant("x-2.txt", h + "started 400\nfinished 401\n");
    plant("y.txt", h + "started 500\nfinished 501\n");
    plant("y-2.txt", h + "started 500\nbackup Y2\n");
    found = interrotti(lib);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].backup_id, "Y2");
}

TEST_F(GiornaleTest, ScritteDopoFollowsTheJournalsInTheOrderTheyWereWritten) {
    const std::string h = "tessaril-journal 1\n";
    const oggetti::ObjectId altro = oggetti::impronta(std::vector<std::uint8_t>{4, 5, 6});
    const auto in_dubbio = [](const oggetti::ObjectId& id) { return Scritta{id, false, std::nullopt, std::nullopt}; };
    const auto ok = [](std::optional<std::uint32_t> c, std::optional<oggetti::ObjectId> id = ID) {
        return Scritta{std::nullopt, true, c, id};
    };
    EXPECT_TRUE(scritte_dopo(lib, 0).empty());
    // Listed in any order; "c" is the latest, then "b-2" (same second as "b", opened after it).
    plant("c.txt",
          h + "started 300\nsent 001 " + altro.hex() + "\nfail 001 no reply\nsent 004 " + HEX + "\n");
    plant("b-2.txt", h + "started 200\nsent 002 " + HEX + "\nok 002 8\nfinished 201\n");
    plant("b.txt", h + "started 200\nsent 002 " + altro.hex() + "\nok 002 7\nsent 003 " + HEX + "\n");
    plant("a.txt", h + "started 100\nsent 001 " + HEX + "\nok 001 5\nok 006\n");
    // Neither is a journal: another extension, no first line.
    plant("d.tmp", h + "started 900\nok 007 1\n");
    plant("e.txt", "started 900\nok 008 1\n");
    plant("f.txt", h + "ok 009 1\n");

    // Each "ok" confirms what its journal sent before it: "ok 006" follows no "sent 006".
    auto expected = std::map<slot::Slot, Scritta>{{1, Scritta{altro, true, 5, ID}},
                                                  {2, ok(8)},
                                                  {3, in_dubbio(ID)},
                                                  {4, in_dubbio(ID)},
                                                  {6, ok(std::nullopt, std::nullopt)}};
    EXPECT_EQ(scritte_dopo(lib, 100), expected);
    // A journal started at the given second counts; one started before it does not.
    EXPECT_EQ(scritte_dopo(lib, 101),
              (std::map<slot::Slot, Scritta>{
                  {1, in_dubbio(altro)}, {2, ok(8)}, {3, in_dubbio(ID)}, {4, in_dubbio(ID)}}));
    EXPECT_EQ(scritte_dopo(lib, 301), (std::map<slot::Slot, Scritta>{}));
    // A journal without a start line counts as started at 0.
    expected.emplace(9, ok(1, std::nullopt));
    EXPECT_EQ(scritte_dopo(lib, 0), expected);
}

// A safety copy taken while the clock ran ahead is followed by writes that seem older than it: they are
// still the writes made on it.
TEST_F(GiornaleTest, ScritteDopoTakesTheJournalsOfTheSnapshotWhateverTheirTime) {
    const std::string h = "tessaril-journal 1\n";
    plant("a.txt", h + "started 100\nbackup S\nsent 001 " + HEX + "\nok 001 5\nfinished 101\n");
    plant("b.txt", h + "started 90\nbackup R\nsent 002 " + HEX + "\nok 002 6\nfinished 91\n");
    // A journal that names no backup is never taken for one of a snapshot.
    plant("c.txt", h + "started 90\nbackup \nok 003 6\n");
    EXPECT_EQ(scritte_dopo(lib, 7300, "S"),
              (std::map<slot::Slot, Scritta>{{1, Scritta{std::nullopt, true, 5, ID}}}));
    EXPECT_EQ(scritte_dopo(lib, 7300), (std::map<slot::Slot, Scritta>{}));
}

struct CasoNostra {
    std::string name;
    Scritta scritta;
    oggetti::ObjectId id;
    std::uint32_t ora;
    bool nostra;
};

TEST(Scritta, OwnWritesAreToldFromSavesMadeSince) {
    const oggetti::ObjectId altro = oggetti::impronta(std::vector<std::uint8_t>{4, 5, 6});
    const std::vector<CasoNostra> cases = {
        {"confirmed, counter unchanged", {std::nullopt, true, 42, std::nullopt}, ID, 42, true},
        {"confirmed, then saved again with the same program", {std::nullopt, true, 42, std::nullopt}, ID, 43, false},
        {"confirmed, then saved with another program", {std::nullopt, true, 42, std::nullopt}, altro, 43, false},
        {"confirmed by a journal that did not record the counter",
         {std::nullopt, true, std::nullopt, std::nullopt},
         altro,
         99,
         true},
        {"in doubt, holding what was sent", {ID, false, std::nullopt, std::nullopt}, ID, 7, true},
        {"in doubt, holding something else", {ID, false, std::nullopt, std::nullopt}, altro, 7, false},
        {"confirmed, then a later write failed before its save", {altro, true, 42, std::nullopt}, ID, 42, true},
        {"confirmed, then a later write saved but was not confirmed", {altro, true, 42, std::nullopt}, altro, 43, true},
        {"confirmed, then a later write failed and the slot was saved", {altro, true, 42, std::nullopt}, ID, 43, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.scritta.nostra(c.id, c.ora), c.nostra);
    }
}

// Passes calls to the system, except that one chosen write puts only part of its bytes in the file
// and the next write fails, as a disk filling up mid-record does.
class ScritturaTroncata final : public atomic::FileOps {
  public:
    std::size_t cut_write = 0; // counted from 1 over the write calls
    std::size_t writes = 0;

    Result<int, IoError> open(const fs::path& p, int flags, mode_t mode) override {
        return real().open(p, flags, mode);
    }
    Result<std::size_t, IoError> write(int fd, std::span<const std::uint8_t> b) override {
        ++writes;
        if (writes == cut_write) return real().write(fd, b.first(b.size() / 2));
        if (writes == cut_write + 1) return fail(IoError::from_errno(ENOSPC));
        return real().write(fd, b);
    }
    Result<std::size_t, IoError> read(int fd, std::span<std::uint8_t> b) override {
        return real().read(fd, b);
    }
    Result<void, IoError> fsync(int fd) override { return real().fsync(fd); }
    Result<void, IoError> close(int fd) override { return real().close(fd); }
    Result<void, IoError> rename(const fs::path& a, const fs::path& b) override {
        return real().rename(a, b);
    }
    Result<void, IoError> rename_noreplace(const fs::path& a, const fs::path& b) override {
        return real().rename_noreplace(a, b);
    }
    Result<void, IoError> rename_exchange(const fs::path& a, const fs::path& b) override {
        return real().rename_exchange(a, b);
    }
    Result<void, IoError> unlink(const fs::path& p) override { return real().unlink(p); }
    Result<void, IoError> mkdir(const fs::path& p, mode_t mode) override { return real().mkdir(p, mode); }

  private:
    static atomic::FileOps& real() { return atomic::system_file_ops(); }
};

TEST_F(GiornaleTest, ARecordCutShortIsTakenBackBeforeTheNext) {
    auto g = Giornale::apri(lib, "b", 3);
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->confermato(1, 7));
    const std::string before = leggi_file(g->path());
    ScritturaTroncata ops;
    ops.cut_write = 1;
    {
        atomic::ScopedFileOps use(ops);
        auto r = g->confermato(123, 7);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ENOSPC);
    }
    EXPECT_EQ(leggi_file(g->path()), before);
    ASSERT_TRUE(g->confermato(2, 7));
    EXPECT_EQ(leggi_file(g->path()), before + "ok 002 7\n");
    const auto found = interrotti(lib);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].ok, (std::set<slot::Slot>{1, 2}));
}

// A write as the engine journals it: slots 0 to n-1, each sent, then confirmed, skipped or failed by
// turns, and the journal finished.
struct Evento {
    char kind; // 's'ent, 'o'k, 'k' skip, 'f'ail, 'F'inished
    slot::Slot slot;
};

std::vector<Evento> copione(slot::Slot slots) {
    std::vector<Evento> events;
    for (slot::Slot s = 0; s < slots; ++s) {
        events.push_back({'s', s});
        events.push_back({"okf"[s % 3], s});
    }
    events.push_back({'F', 0});
    return events;
}

// Runs the script up to its end; `done` is told each event that returned success, `before` each event
// about to run.
template <class F, class G = void (*)(std::size_t)>
Result<void, IoError> esegui(
    const snapshot::Libreria& lib, const std::vector<Evento>& script, F done, G before = [](std::size_t) {}) {
    auto g = Giornale::apri(lib, "backup-id", script.size() / 2);
    if (!g) return fail(g.error());
    for (std::size_t i = 0; i < script.size(); ++i) {
        before(i);
        const Evento& e = script[i];
        Result<void, IoError> r = e.kind == 's'   ? g->in_invio(e.slot, ID)
                                  : e.kind == 'o' ? g->confermato(e.slot, e.slot + 1000u)
                                  : e.kind == 'k' ? g->saltato(e.slot)
                                  : e.kind == 'f' ? g->fallito(e.slot, "no reply")
                                                  : std::move(*g).concludi();
        if (r) done(i);
    }
    return {};
}

// What reading back must find after the events in `written` reached the file.
struct Atteso {
    bool finished = false;
    std::set<slot::Slot> ok, skipped, sent;
    std::map<slot::Slot, std::string> failed;
    // Each slot confirmed, and whether its "sent" record reached the file: the program it names.
    std::map<slot::Slot, bool> confermate;
};

Atteso atteso(const std::vector<Evento>& script, const std::vector<bool>& written) {
    Atteso a;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (!written[i]) continue;
        const Evento& e = script[i];
        if (e.kind == 'F') a.finished = true;
        if (e.kind == 's') a.sent.insert(e.slot);
        if (e.kind == 'o' || e.kind == 'k' || e.kind == 'f') a.sent.erase(e.slot);
        if (e.kind == 'o') {
            a.ok.insert(e.slot);
            a.confermate[e.slot] = written[i - 1];
        }
        if (e.kind == 'k') a.skipped.insert(e.slot);
        if (e.kind == 'f') a.failed[e.slot] = "no reply";
    }
    return a;
}

// The slots that journals confirm, each with the save counter the script gave it and the program sent
// to it, when that record was written.
std::map<slot::Slot, Scritta> confermate(const std::map<slot::Slot, bool>& ok) {
    std::map<slot::Slot, Scritta> scritte;
    for (auto [s, inviata] : ok)
        scritte[s] = Scritta{std::nullopt, true, s + 1000u, inviata ? std::optional(ID) : std::nullopt};
    return scritte;
}

std::map<slot::Slot, Scritta> confermate_in(const snapshot::Libreria& lib) {
    auto scritte = scritte_dopo(lib, 0);
    std::erase_if(scritte, [](const auto& voce) { return !voce.second.confermata; });
    return scritte;
}

void expect_read_back(const snapshot::Libreria& lib, const Atteso& a, std::uint64_t planned) {
    const auto found = interrotti(lib);
    if (a.finished) {
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(confermate_in(lib), confermate(a.confermate));
        return;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].backup_id, "backup-id");
    EXPECT_EQ(found[0].planned, planned);
    EXPECT_EQ(found[0].ok, a.ok);
    EXPECT_EQ(found[0].skipped, a.skipped);
    EXPECT_EQ(found[0].sent, a.sent);
    EXPECT_EQ(found[0].failed, a.failed);
}

// The file calls of one run of the script, and where each event's own write call falls.
struct Mappa {
    std::size_t calls = 0;
    std::size_t header_write = 0;
    std::vector<std::size_t> event_write; // 1-based call numbers
};

Mappa mappa(const std::vector<Evento>& script) {
    TempDir dir;
    const snapshot::Libreria lib(dir.path(), "UNIT1");
    FileOpsGuasti ops;
    Mappa m;
    std::vector<std::size_t> starts;
    {
        atomic::ScopedFileOps use(ops);
        EXPECT_TRUE(esegui(
            lib, script, [](std::size_t) {}, [&](std::size_t) { starts.push_back(ops.calls()); }));
    }
    const auto& log = ops.log();
    m.calls = log.size();
    m.header_write = std::find(log.begin(), log.end(), "write") - log.begin() + 1;
    for (std::size_t start : starts)
        m.event_write.push_back(std::find(log.begin() + start, log.end(), "write") - log.begin() + 1);
    return m;
}

// Every file call of a journaled write failed in turn: each record that was reported written is read
// back, a record whose write failed is not, and a journal whose header did not make it is not there.
TEST(GiornaleGuasti, FailingAnyCallKeepsTheJournalReadable) {
    const auto script = copione(4);
    const Mappa m = mappa(script);
    for (int code : {ENOSPC, EIO}) {
        for (std::size_t n = 1; n <= m.calls; ++n) {
            TempDir dir;
            const snapshot::Libreria lib(dir.path(), "UNIT1");
            FileOpsGuasti ops;
            ops.fail_at(n, code);
            std::vector<bool> ok(script.size(), false);
            Result<void, IoError> opened;
            {
                atomic::ScopedFileOps use(ops);
                opened = esegui(lib, script, [&](std::size_t i) { ok[i] = true; });
            }
            SCOPED_TRACE("call " + std::to_string(n) + " (" + ops.log()[n - 1] + ") errno " +
                         std::to_string(code));
            if (!opened) {
                EXPECT_EQ(opened.error().code, code);
                EXPECT_TRUE(interrotti(lib).empty());
                EXPECT_TRUE(!fs::exists(cartella(lib.base())) || fs::is_empty(cartella(lib.base())));
                continue;
            }
            // A record whose flush failed is in the file all the same.
            std::vector<bool> written = ok;
            for (std::size_t i = 0; i < script.size(); ++i)
                if (!ok[i] && m.event_write[i] != n) written[i] = true;
            expect_read_back(lib, atteso(script, written), script.size() / 2);
        }
    }
}

// A child writing the journal is killed just before each of its file calls in turn: the journal then
// holds exactly the records written before that call.
TEST(GiornaleCrash, KilledAtEveryCall) {
    const auto script = copione(4);
    const Mappa m = mappa(script);
    for (std::size_t n = 1; n <= m.calls + 1; ++n) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        TempDir dir;
        const snapshot::Libreria lib(dir.path(), "UNIT1");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            FileOpsGuasti ops;
            ops.kill_at(n);
            atomic::ScopedFileOps use(ops);
            (void)esegui(lib, script, [](std::size_t) {});
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_EQ(n <= m.calls, WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        if (n <= m.header_write) {
            EXPECT_TRUE(interrotti(lib).empty());
            continue;
        }
        std::vector<bool> written(script.size());
        for (std::size_t i = 0; i < script.size(); ++i)
            written[i] = m.event_write[i] < n;
        expect_read_back(lib, atteso(script, written), script.size() / 2);
    }
}

// The parent kills a child in the middle of a long write, at moments of its own choosing: the journal
// holds at least every record the child had reported flushed, and nothing it had not begun.
TEST(GiornaleCrash, KilledByAnotherProcessMidWrite) {
    const auto script = copione(500);
    for (std::size_t after : {1u, 17u, 250u, 600u}) {
        SCOPED_TRACE("killed after " + std::to_string(after) + " records");
        TempDir dir;
        const snapshot::Libreria lib(dir.path(), "UNIT1");
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipe_fds[0]);
            (void)esegui(lib, script, [&](std::size_t) {
                const char done = 1;
                (void)!::write(pipe_fds[1], &done, 1);
            });
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        std::size_t reported = 0;
        char buffer[64];
        while (reported < after) {
            const ssize_t got =
                ::read(pipe_fds[0], buffer, std::min<std::size_t>(sizeof buffer, after - reported));
            ASSERT_GT(got, 0);
            reported += static_cast<std::size_t>(got);
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(pipe_fds[0]);

        const auto found = interrotti(lib);
        if (found.empty()) {
            // The child was quicker than the signal and finished the write.
            std::vector<bool> all(script.size(), true);
            EXPECT_EQ(confermate_in(lib), confermate(atteso(script, all).confermate));
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        // The records on disk are a prefix of the script at least `after` long.
        bool matched = false;
        for (std::size_t k = after; k < script.size() && !matched; ++k) {
            std::vector<bool> written(script.size(), false);
            std::fill(written.begin(), written.begin() + static_cast<long>(k), true);
            const Atteso a = atteso(script, written);
            matched = found[0].ok == a.ok && found[0].skipped == a.skipped && found[0].sent == a.sent &&
                      found[0].failed == a.failed;
        }
        EXPECT_TRUE(matched);
    }
}

} // namespace
} // namespace tessaril::giornale
