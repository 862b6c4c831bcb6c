/*
 * Exercises the Set Lists text format, its loading and saving, and the two passes that rewrite
 * stored lists. Most cases build a Liste in memory, push it through testo, dal_testo, salva or
 * carica, and compare whole values, so a stray entry fails as surely as a lost one. The file cases
 * share a fixture in which the library's file and the instrument's file lie side by side in the
 * unit's folder. Failing or counting file calls are installed through a scoped object, and what
 * they left on disk is then compared with known texts.
 */
#include "tessaril-library/liste.h"

#include "tessaril-library/snapshot.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/programmi.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaril::liste {
namespace {

namespace fs = std::filesystem;
using oggetti::ObjectId;
using test::FileOpsGuasti;
using test::leggi_file;
using test::pianta_file;
using test::TempDir;

// Fingerprints a single byte, so a number stands for one repeatable id with no program behind it.
ObjectId id_of(std::uint8_t n) {
    return oggetti::impronta(std::vector<std::uint8_t>{n});
}

const std::string A = id_of(1).hex();
const std::string B = id_of(2).hex();
// Also the complete text of nine empty lists, which lets the save tests recognise an empty save by
// comparing with this string alone.
const std::string H2 = "tessaril-setlists 2\n";

// Holds the shapes a list can take: name and entries, entries without a name (3), a name without
// entries (9), and empty lists, which the text leaves out. Index 98 is the last one the reader
// accepts.
Liste esempio() {
    Liste l;
    l.lista(1)->nome = "Live Set";
    l.lista(1)->voci[0] = Voce{"Warm Pad", id_of(1)};
    l.lista(1)->voci[5] = Voce{"Bass 1", id_of(2)};
    l.lista(3)->voci[98] = Voce{"Lead", id_of(1)};
    l.lista(9)->nome = "Only a name";
    return l;
}

TEST(Etichetta, ListAndPositionFromOne) {
    // Positions are stored from 0 but shown from 1 with two digits, so index 6 reads 07 and index
    // 98 reads 99.
    EXPECT_EQ(etichetta(3, 0), "L3:01");
    EXPECT_EQ(etichetta(3, 6), "L3:07");
    EXPECT_EQ(etichetta(9, 98), "L9:99");
    Liste l;
    EXPECT_EQ(l.lista(2)->etichetta(9), "L2:10");
    // A number outside 1 to 9 gives a null pointer, so a caller with an unchecked number must test
    // the result before using it.
    EXPECT_EQ(l.lista(0), nullptr);
    EXPECT_EQ(l.lista(10), nullptr);
    for (std::uint8_t n = 1; n <= QUANTE; ++n)
        EXPECT_EQ(l.lista(n)->numero, n);
}

TEST(ListeTesto, WritesVersionTwo) {
    EXPECT_EQ(Liste().testo(), H2);
    EXPECT_EQ(esempio().testo(), H2 + "list 1 Live Set\n  0 " + A + " Warm Pad\n  5 " + B +
                                     " Bass 1\nlist 3 \n  98 " + A + " Lead\nlist 9 Only a name\n");

    Liste l;
    // A line feed would split the record, so testo writes a blank in its place, while doubled and
    // trailing blanks survive. This Liste therefore does not equal its own round trip.
    l.lista(2)->nome = "two\nlines";
    l.lista(2)->voci[1] = Voce{"a\nb  c ", id_of(1)};
    // An empty label still gets the blank after the fingerprint and reads back as an entry with an
    // empty label, not as a missing entry.
    l.lista(2)->voci[2] = Voce{"", id_of(2)};
    EXPECT_EQ(l.testo(), H2 + "list 2 two lines\n  1 " + A + " a b  c \n  2 " + B + " \n");
    Liste back = Liste::dal_testo(l.testo());
    EXPECT_EQ(back.lista(2)->nome, "two lines");
    EXPECT_EQ(back.lista(2)->voci[1]->nome, "a b  c ");
    EXPECT_EQ(back.lista(2)->voci[2]->nome, "");
}

TEST(ListeTesto, RoundTrip) {
    EXPECT_EQ(Liste::dal_testo(esempio().testo()), esempio());
    EXPECT_EQ(Liste::dal_testo(Liste().testo()), Liste());
}

struct CasoLettura {
    std::string name;
    std::string text;
    Liste expected;
};

TEST(ListeDalTesto, Cases) {
    // Lets an expected value be written inside the table below: it starts from nine empty lists
    // and applies one change.
    const auto with = [](auto change) {
        Liste l;
        change(l);
        return l;
    };
    const Liste a_in_1 = with([](Liste& l) { l.lista(1)->voci[0] = Voce{"x", id_of(1)}; });
    const std::string upper = [] {
        std::string s = A;
        for (char& c : s)
            c = static_cast<char>(std::toupper(c));
        return s;
    }();
    // Reading is lenient line by line but strict about the header. A line that does not parse is
    // dropped and reading goes on, whereas a header other than version 1 or 2, even by one
    // trailing blank, discards the whole text.
    const std::vector<CasoLettura> cases = {
        {"version 1 reads the same way", "tessaril-setlists 1\nlist 1 \n  0 " + A + " x\n", a_in_1},
        {"carriage returns before line feeds", "tessaril-setlists 2\r\nlist 1 \r\n  0 " + A + " x\r\n",
         a_in_1},
        {"no last line feed", H2 + "list 1 \n  0 " + A + " x", a_in_1},
        {"upper-case fingerprint", H2 + "list 1\n  0 " + upper + " x\n", a_in_1},
        {"list line without a blank after its number", H2 + "list 1\n  0 " + A + " x\n", a_in_1},
        {"index 99 and above, short fingerprint, entry before any list",
         H2 + "  0 " + B + " early\nlist 1 \n  99 " + B + " y\n  0 " + A + " x\n  1 " + B.substr(1) + " z\n",
         a_in_1},
        {"entries under lists 0, 10 and x are ignored",
         H2 + "list 1 \n  0 " + A + " x\nlist 0 zero\n  1 " + B + " y\nlist 10 ten\n  2 " + B +
             " y\nlist x\n  3 " + B + " y\n",
         a_in_1},
        {"the later of two entries wins, and so does the later name",
         H2 + "list 1 first\n  0 " + B + " y\nlist 1 second name\n  0 " + A + " x\n", with([](Liste& l) {
             // A second "list 1" line is accepted: its name replaces "first", and its entry at
             // index 0 replaces the one labelled y.
             l.lista(1)->nome = "second name";
             l.lista(1)->voci[0] = Voce{"x", id_of(1)};
         })},
        {"blanks in names and labels are kept", H2 + "list 4  two  blanks \n  7 " + A + "  spaced  label \n",
         with([](Liste& l) {
             // One blank separates the fields and the rest belongs to the value, so two blanks
             // after "list 4" give a name that begins with a blank.
             l.lista(4)->nome = " two  blanks ";
             l.lista(4)->voci[7] = Voce{" spaced  label ", id_of(1)};
         })},
        {"entry without a label, leading zeros and a plus", H2 + "list +01 \n  +000 " + A + "\n",
         with([](Liste& l) {
             // "+01" is read as list 1 and "+000" as index 0.
             l.lista(1)->voci[0] = Voce{"", id_of(1)};
         })},
        {"odd lines are skipped",
         H2 + "x\n\nlist\nlist \n   0 " + A + " x\n\tlist 1\nlist 1 \n  0 " + A + " x\n", a_in_1},
        {"header with a trailing blank", "tessaril-setlists 2 \nlist 1 \n  0 " + A + " x\n", Liste()},
        {"header on the second line", "\ntessaril-setlists 2\nlist 1 \n  0 " + A + " x\n", Liste()},
        {"another version", "tessaril-setlists 3\nlist 1 \n  0 " + A + " x\n", Liste()},
        {"empty text", "", Liste()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Liste::dal_testo(c.text), c.expected);
    }
}

class ListeFile : public ::testing::Test {
  protected:
    fs::path file(std::string_view name) const { return lib.base() / name; }

    // Must stay ahead of lib, which takes its path on construction; members are initialised in the
    // order they are declared.
    TempDir dir;
    snapshot::Libreria lib{dir.path(), "UNIT1"};
};

TEST_F(ListeFile, SaveAndLoad) {
    EXPECT_EQ(Liste::carica(lib), Liste()); // no unit folder yet
    ASSERT_TRUE(esempio().salva(lib));
    EXPECT_EQ(leggi_file(file(FILE_LIBRERIA)), esempio().testo());
    EXPECT_EQ(Liste::carica(lib), esempio());

    // The plain salva and carica work on FILE_LIBRERIA, and the other pair takes the file name. An
    // empty save to the instrument's file must not touch the library's lists.
    ASSERT_TRUE(Liste().salva_in(lib, FILE_STRUMENTO));
    EXPECT_EQ(leggi_file(file(FILE_STRUMENTO)), H2);
    EXPECT_EQ(Liste::carica_da(lib, FILE_STRUMENTO), Liste());
    EXPECT_EQ(Liste::carica(lib), esempio());
}

TEST_F(ListeFile, UnreadableFilesLoadAsNineEmptyLists) {
    // The lone byte e9 is not valid UTF-8, so the first text is refused as a whole although its
    // header is right.
    for (const std::string& text : {std::string("tessaril-setlists 2\nlist 1 caf\xe9\n"),
                                    std::string("garbage"), std::string("tessaril-setlists 9\nlist 1 x\n")}) {
        pianta_file(file(FILE_LIBRERIA), text);
        EXPECT_EQ(Liste::carica(lib), Liste());
    }
    fs::remove(file(FILE_LIBRERIA));
    // A folder in the file's place makes the read itself fail, which must end in the same empty
    // result as bad text.
    fs::create_directories(file(FILE_LIBRERIA));
    EXPECT_EQ(Liste::carica(lib), Liste());
}

TEST_F(ListeFile, FailedSaveReportsAndKeepsTheOldFile) {
    for (int code : {ENOSPC, EIO}) {
        // Each turn starts with esempio on disk and saves an empty Liste over it, so the text
        // found afterwards tells whether the replacement happened.
        for (std::size_t n = 1;; ++n) {
            ASSERT_TRUE(esempio().salva(lib));
            FileOpsGuasti ops;
            ops.fail_at(n, code);
            Result<void, atomic::IoError> saved;
            {
                atomic::ScopedFileOps use(ops);
                saved = Liste().salva(lib);
            }
            // Past the last call nothing was made to fail, and each smaller number has had its
            // turn: a save of 6 calls ends the loop at n = 7.
            if (n > ops.calls()) break;
            SCOPED_TRACE("call " + std::to_string(n) + " (" + ops.log()[n - 1] + ")");
            const std::string now = leggi_file(file(FILE_LIBRERIA));
            // Success has to be reported exactly when the new text is in place, so a failure after
            // the replacement may not turn the result into an error.
            EXPECT_EQ(saved.ok(), now == H2);
            EXPECT_TRUE(now == H2 || now == esempio().testo());
            if (!saved) {
                EXPECT_EQ(saved.error().code, code);
            }
            // The one entry is the list file itself; a temporary file left by the failed save
            // would make it two.
            EXPECT_EQ(std::distance(fs::directory_iterator(lib.base()), fs::directory_iterator()), 1);
        }
    }
}

// A child saving two versions in turn is killed before each of its file calls, and by the parent at
// moments of its own: the file is always one version whole.
TEST_F(ListeFile, KilledWhileSavingLeavesOneVersionWhole) {
    // The name of 5000 letters makes the two versions differ widely in length, so a cut or mixed
    // file matches neither text.
    Liste other;
    other.lista(2)->nome = std::string(5000, 'n');
    const std::string one = esempio().testo();
    const std::string two = other.testo();
    ASSERT_TRUE(esempio().salva(lib));

    // Counts the calls of the same two saves, in the same order as the child makes them, so that
    // each n below falls within the child's run.
    FileOpsGuasti counter;
    {
        atomic::ScopedFileOps use(counter);
        ASSERT_TRUE(other.salva(lib));
        ASSERT_TRUE(esempio().salva(lib));
    }
    const auto check = [&] {
        const std::string now = leggi_file(file(FILE_LIBRERIA));
        EXPECT_TRUE(now == one || now == two);
        EXPECT_TRUE(Liste::carica(lib) == esempio() || Liste::carica(lib) == other);
    };
    for (std::size_t n = 1; n <= counter.calls(); ++n) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child may not fall through into the test runner: the chosen call kills it, or _exit
        // ends it without running the exit handlers copied from the parent.
        if (pid == 0) {
            FileOpsGuasti ops;
            ops.kill_at(n);
            atomic::ScopedFileOps use(ops);
            (void)other.salva(lib);
            (void)esempio().salva(lib);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A normal exit would mean that call n was not reached and the turn had shown nothing.
        EXPECT_TRUE(WIFSIGNALED(status));
        check();
    }
    // The byte on the pipe arrives after round + 1 finished saves, so round 3 lets 4 saves through
    // before the signal. The kill then lands wherever the endless loop happens to be.
    for (int round = 0; round < 20; ++round) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipe_fds[0]);
            for (int i = 0;; ++i) {
                (void)(i % 2 ? esempio() : other).salva(lib);
                if (i == round) (void)!::write(pipe_fds[1], "x", 1);
            }
        }
        ::close(pipe_fds[1]);
        char c;
        // With the parent's write end closed, a child that died early makes this read return 0 and
        // fail, instead of blocking for good.
        ASSERT_EQ(::read(pipe_fds[0], &c, 1), 1);
        ::close(pipe_fds[0]);
        ::kill(pid, SIGKILL);
        int status = 0;
        // The child must be gone before check reads the file, or a save could still replace it
        // between two reads.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        check();
    }
}

// Stores a program in the unit's object store as the snapshots do.
ObjectId store(const snapshot::Libreria& lib, const program::Program& p) {
    // The first argument is what gets stored, the second what the object is named by.
    auto id = lib.objects().put(p.bytes(), p.content_bytes());
    EXPECT_TRUE(id);
    return *id;
}

// This is the id a version 2 entry holds, while the object store names the same program by its
// content bytes.
ObjectId sound(const program::Program& p) {
    return oggetti::impronta(p.sound_bytes());
}

TEST_F(ListeFile, VersionOneEntriesAreTranslatedToSounds) {
    const auto pad = test::programma("Pad", 1);
    const auto bass = test::programma("Bass", 2);
    const ObjectId pad_content = store(lib, pad);
    const ObjectId bass_content = store(lib, bass);
    const ObjectId missing = id_of(9);
    // Stored, but not a program: its fingerprint stays as it was.
    const std::vector<std::uint8_t> junk = {1, 2, 3};
    const ObjectId junk_id = *lib.objects().put(junk, junk);

    pianta_file(file(FILE_LIBRERIA), "tessaril-setlists 1\nlist 1 Live\n  0 " + pad_content.hex() +
                                         " Pad\n  4 " + missing.hex() + " Gone\nlist 2 \n  3 " +
                                         junk_id.hex() + " Junk\n");
    pianta_file(file(FILE_STRUMENTO), "tessaril-setlists 1\nlist 5 \n  0 " + bass_content.hex() + " Bass\n");
    const Conversione c = migra_voci(lib);
    // The counts cover both files: Pad and Bass are translated, while Gone, which has no object,
    // and Junk, which is no program, are left.
    EXPECT_EQ(c.tradotte, 2u);
    EXPECT_EQ(c.lasciate, 2u);

    Liste expected;
    expected.lista(1)->nome = "Live";
    expected.lista(1)->voci[0] = Voce{"Pad", sound(pad)};
    expected.lista(1)->voci[4] = Voce{"Gone", missing};
    expected.lista(2)->voci[3] = Voce{"Junk", junk_id};
    // The expected text has the version 2 header, so the file moves up even though two of its
    // entries keep their old fingerprints.
    EXPECT_EQ(leggi_file(file(FILE_LIBRERIA)), expected.testo());
    Liste instrument;
    instrument.lista(5)->voci[0] = Voce{"Bass", sound(bass)};
    EXPECT_EQ(leggi_file(file(FILE_STRUMENTO)), instrument.testo());

    // Now in version 2: nothing more to do.
    const Conversione again = migra_voci(lib);
    EXPECT_EQ(again.tradotte + again.lasciate, 0u);
    EXPECT_EQ(leggi_file(file(FILE_LIBRERIA)), expected.testo());
}

TEST_F(ListeFile, VersionOneThatCannotBeWrittenStaysForTheNextStart) {
    const auto pad = test::programma("Pad", 1);
    const std::string v1 = "tessaril-setlists 1\nlist 1 \n  0 " + store(lib, pad).hex() + " Pad\n";
    pianta_file(file(FILE_LIBRERIA), v1);
    FileOpsGuasti counter;
    Conversione c;
    {
        atomic::ScopedFileOps use(counter);
        c = migra_voci(lib);
    }
    EXPECT_EQ(c.tradotte, 1u);
    const auto& log = counter.log();
    // The log is indexed from 0 and fail_at counts from 1, hence the + 1: a write at index 3 is
    // call 4.
    const std::size_t first_write = std::find(log.begin(), log.end(), "write") - log.begin() + 1;
    pianta_file(file(FILE_LIBRERIA), v1);
    FileOpsGuasti failing;
    failing.fail_at(first_write, ENOSPC);
    {
        atomic::ScopedFileOps use(failing);
        c = migra_voci(lib);
    }
    // The count says what was translated in memory, not what reached the disk, so it is 1 although
    // the file stays at version 1.
    EXPECT_EQ(c.tradotte, 1u);
    EXPECT_EQ(leggi_file(file(FILE_LIBRERIA)), v1);
}

// The caller's view of its current programs, counting how often it is asked.
struct Programmi {
    std::set<ObjectId> sounds;
    std::map<std::string, ObjectId> by_name;
    int orphan_questions = 0;
    int name_questions = 0;

    // The returned function captures this, so it must not outlive the Programmi it came from.
    Orfana orfana() {
        return [this](const ObjectId& id) {
            ++orphan_questions;
            return !sounds.contains(id);
        };
    }
    PerNome per_nome() {
        return [this](std::string_view name) -> std::optional<ObjectId> {
            ++name_questions;
            const auto found = by_name.find(std::string(name));
            if (found == by_name.end()) return std::nullopt;
            return found->second;
        };
    }
};

TEST_F(ListeFile, OrphansFollowTheNameOfTheFirstEntryMet) {
    const ObjectId old_sound = id_of(1), resaved = id_of(2), other = id_of(3), kept = id_of(4);
    Liste library;
    // Lists are walked by number, not in the order they are filled here. List 1 holds only a
    // current sound, so the first orphan met is A in list 2, and its label decides for each entry
    // with that id.
    library.lista(2)->voci[5] = Voce{"A", old_sound};
    library.lista(1)->voci[0] = Voce{"Still here", kept};
    library.lista(3)->voci[0] = Voce{"B", old_sound};
    ASSERT_TRUE(library.salva(lib));
    Liste instrument;
    instrument.lista(1)->voci[0] = Voce{"B", old_sound};
    ASSERT_TRUE(instrument.salva_in(lib, FILE_STRUMENTO));

    Programmi p;
    p.sounds = {resaved, other, kept};
    p.by_name = {{"A", resaved}, {"B", other}};
    const auto riparate = ripara_orfane(lib, p.orfana(), p.per_nome());
    EXPECT_EQ(riparate, (std::vector<Riparata>{{"A", 5, 2}, {"B", 0, 3}}));
    // old_sound occurs three times, in two files and under two labels, yet one lookup serves them
    // all; the answer carries over from the library's file to the instrument's.
    EXPECT_EQ(p.name_questions, 1);

    Liste expected = library;
    expected.lista(2)->voci[5]->suono = resaved;
    expected.lista(3)->voci[0]->suono = resaved;
    EXPECT_EQ(Liste::carica(lib), expected);
    Liste expected_instrument = instrument;
    expected_instrument.lista(1)->voci[0]->suono = resaved;
    EXPECT_EQ(Liste::carica_da(lib, FILE_STRUMENTO), expected_instrument);
}

TEST_F(ListeFile, OrphanWhoseFirstLabelFindsNothingStays) {
    Liste library;
    library.lista(1)->voci[0] = Voce{"A", id_of(1)};
    library.lista(1)->voci[1] = Voce{"B", id_of(1)};
    ASSERT_TRUE(library.salva(lib));
    Programmi p;
    // Only the second label would find a program. The first label met settles the id even when it
    // finds nothing, so B is not tried.
    p.by_name = {{"B", id_of(2)}};
    FileOpsGuasti ops;
    {
        atomic::ScopedFileOps use(ops);
        EXPECT_TRUE(ripara_orfane(lib, p.orfana(), p.per_nome()).empty());
    }
    EXPECT_EQ(p.orphan_questions, 1);
    EXPECT_EQ(ops.count("rename"), 0u); // nothing rewritten
    EXPECT_EQ(Liste::carica(lib), library);
}

TEST_F(ListeFile, RepairOnlyInTheInstrumentsCopyIsNotReported) {
    Liste library;
    library.lista(1)->voci[0] = Voce{"Fine", id_of(1)};
    ASSERT_TRUE(library.salva(lib));
    Liste instrument;
    instrument.lista(4)->voci[9] = Voce{"Moved", id_of(7)};
    ASSERT_TRUE(instrument.salva_in(lib, FILE_STRUMENTO));
    const std::string library_text = leggi_file(file(FILE_LIBRERIA));

    Programmi p;
    p.sounds = {id_of(1), id_of(8)};
    p.by_name = {{"Moved", id_of(8)}};
    // The result lists repairs to the library's file alone, so an empty one does not mean that
    // nothing was written.
    EXPECT_TRUE(ripara_orfane(lib, p.orfana(), p.per_nome()).empty());
    EXPECT_EQ(Liste::carica_da(lib, FILE_STRUMENTO).lista(4)->voci[9]->suono, id_of(8));
    EXPECT_EQ(leggi_file(file(FILE_LIBRERIA)), library_text);
}

TEST_F(ListeFile, RepairWithoutFilesWritesNothing) {
    Programmi p;
    EXPECT_TRUE(ripara_orfane(lib, p.orfana(), p.per_nome()).empty());
    // Missing files load as empty lists, and saving those would have created the unit folder.
    EXPECT_FALSE(fs::exists(lib.base()));
}

} // namespace
} // namespace tessaril::liste
