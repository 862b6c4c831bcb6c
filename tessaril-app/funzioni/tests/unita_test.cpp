/*
 * Checks where the library of a unit lies, how the registry file is read and written, and how the
 * unit commands use both. Most tests plant a registry under the root of a made-up home, set the
 * current serial with ricorda_unita, call one function and then compare its answer and the file's
 * bytes. The serial kept in the state links the parts: the library handle, the status and the
 * registration all start from it. Failure tests also compare the registry before and after,
 * because a refusal must leave it untouched.
 */
#include "tessaril-app/funzioni/unita.h"

#include "tessaril-app/funzioni/comandi.h"
#include "tessaril-app/funzioni/copie.h"
#include "tessaril-app/funzioni/informazioni.h"
#include "tessaril-app/funzioni/scrittura.h"
#include "tessaril-app/funzioni/strumento.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tessaril::unita {
namespace {

using registro::cartella_per;
using registro::cartella_valida;
using registro::Indice;
using registro::Unita;

namespace fs = std::filesystem;

using test::leggi_file;

// ---- Where the library is

struct CasoRadice {
    // An empty optional stands for a variable that is not set, which is a different case from one
    // set to an empty string.
    std::optional<std::string> home, userprofile, xdg;
    fs::path radice; // expected; "{t}" stands for the test's temporary folder
};

TEST(UnitaRadice, FollowsHomeThenUserProfileThenWorkingFolderAndXdg) {
    test::TempDir t;
    const std::string tt = t.path().string();
    // HOME comes before USERPROFILE, a HOME that is not valid UTF-8 is passed over, and with
    // neither the path starts at the working folder. XDG_DATA_HOME takes the place of the
    // .local/share part when it is absolute; "relativa" and the empty string both fall back to
    // HOME.
    const std::vector<CasoRadice> casi = {
        {tt + "/h", tt + "/u", std::nullopt, t / "h/.local/share/Kelv/Tessaril Librarian"},
        {std::nullopt, tt + "/u", std::nullopt, t / "u/.local/share/Kelv/Tessaril Librarian"},
        {std::string("\xFF\xFE"), tt + "/u", std::nullopt, t / "u/.local/share/Kelv/Tessaril Librarian"},
        {std::nullopt, std::nullopt, std::nullopt, "./.local/share/Kelv/Tessaril Librarian"},
        {tt + "/h", std::nullopt, tt + "/x", t / "x/Kelv/Tessaril Librarian"},
        {tt + "/h", std::nullopt, "relativa", t / "h/.local/share/Kelv/Tessaril Librarian"},
        {tt + "/h", std::nullopt, "", t / "h/.local/share/Kelv/Tessaril Librarian"},
    };
    for (const CasoRadice& caso : casi) {
        // Made anew for each case, with all three variables given, so that no case depends on what
        // the one before it set.
        test::Ambiente ambiente;
        ambiente.imposta("HOME", caso.home);
        ambiente.imposta("USERPROFILE", caso.userprofile);
        ambiente.imposta("XDG_DATA_HOME", caso.xdg);
        EXPECT_EQ(luoghi::libreria_predefinita(), caso.radice) << caso.home.value_or("(no HOME)");
    }
    EXPECT_TRUE(fs::is_empty(t.path())) << "computing the root creates nothing";
}

// Adds nothing to the made-up home; it gives these tests a suite name of their own.
class UnitaLibreria : public test::CasaFinta {};

TEST_F(UnitaLibreria, OldLocationIsMusicInTheHomeFolder) {
    EXPECT_EQ(luoghi::libreria_vecchia(), casa() / "Music" / "Tessaril");
}

TEST_F(UnitaLibreria, NeedsAKnownSerialAndTouchesNoFileWithout) {
    stato::Stato stato;
    // Counts the file operations that pass through it. Zero calls at the end show that the missing
    // serial is noticed before the registry is opened.
    test::FileOpsGuasti ops;
    atomic::ScopedFileOps usa(ops);
    auto libreria = luoghi::libreria(stato);
    ASSERT_FALSE(libreria);
    EXPECT_EQ(libreria.error(), "read the instrument first, so we know which unit this is");
    EXPECT_EQ(ops.calls(), 0u);
}

TEST_F(UnitaLibreria, IsTheRegisteredFolderElseTheSerialUnderTheRoot) {
    stato::Stato stato;
    ricorda_unita(stato, "BOARD2");
    auto libreria = luoghi::libreria(stato);
    ASSERT_TRUE(libreria) << libreria.error();
    EXPECT_EQ(libreria->root(), radice());
    EXPECT_EQ(libreria->unit(), "BOARD2");
    EXPECT_FALSE(fs::exists(radice())) << "the handle is built without touching the unit folder";

    // The serial stays BOARD2, but the registry now lists it as the second board of BOARD1, so the
    // library moves from the serial's own folder to the unit's.
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 1\nunit BOARD1\n  uid BOARD1\n  uid BOARD2\n");
    libreria = luoghi::libreria(stato);
    ASSERT_TRUE(libreria) << libreria.error();
    EXPECT_EQ(libreria->unit(), "BOARD1");
    EXPECT_EQ(libreria->base(), radice() / "BOARD1");
}

TEST_F(UnitaLibreria, TheStatesRootOverrideWins) {
    stato::Stato stato;
    ricorda_unita(stato, "BOARD1");
    *stato.radice() = casa() / "altrove";
    // The override replaces the whole root, and the unit's folder is still added below it.
    EXPECT_EQ(luoghi::radice(stato), casa() / "altrove");
    auto libreria = luoghi::libreria(stato);
    ASSERT_TRUE(libreria) << libreria.error();
    EXPECT_EQ(libreria->base(), casa() / "altrove" / "BOARD1");
}

TEST_F(UnitaLibreria, RefusesSerialsAndRegisteredFoldersThatAreNoSafeFolderName) {
    stato::Stato stato;
    // These break the rule in different ways: a leading dot, a slash, a line feed, and a length of
    // 65 where 64 is the limit.
    for (const std::string& serie :
         std::vector<std::string>{"..", "a/../../x", ".hidden", "bad\nline", std::string(65, 'A')}) {
        ricorda_unita(stato, serie);
        auto libreria = luoghi::libreria(stato);
        ASSERT_FALSE(libreria) << serie;
        EXPECT_EQ(libreria.error(),
                  "this instrument's USB serial cannot name its library folder: a library folder "
                  "name is 1 to 64 letters, digits, dots, underscores or hyphens, not starting "
                  "with a dot");
    }
    // Here the serial is a valid name and the refusal comes from the folder the registry gives it.
    // Both have to be checked, since "../fuori" would lead out of the root.
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 1\nunit ../fuori\n  uid BOARD1\n");
    ricorda_unita(stato, "BOARD1");
    auto libreria = luoghi::libreria(stato);
    ASSERT_FALSE(libreria);
    // rfind with position 0 is a test for a prefix: it gives 0 when the text starts with these
    // words and npos otherwise.
    EXPECT_EQ(libreria.error().rfind(
                  "the unit index gives this instrument the folder \xE2\x80\x9C../fuori\xE2\x80\x9D", 0),
              0u)
        << libreria.error();
}

TEST(UnitaCartellaValida, AcceptsOnlyShortNamesOfSafeCharacters) {
    // The last name is 64 characters long, the greatest length allowed; the list below ends with
    // 65.
    for (const std::string& nome :
         std::vector<std::string>{"A", "8D7A3B2C1E0F", "a.b_c-d", "x.", std::string(64, 'z')})
        EXPECT_TRUE(cartella_valida(nome)) << nome;
    // The name with a zero byte is built with its length, 3. Without it the string would end at
    // the zero byte and be "a", which is valid.
    for (const std::string& nome :
         std::vector<std::string>{"", ".", "..", ".x", "a/b", "a\\b", "a b", "a\nb", std::string("a\0b", 3),
                                  "\xC3\xA9", std::string(65, 'z')})
        EXPECT_FALSE(cartella_valida(nome)) << nome;
}

TEST_F(UnitaLibreria, FolderLookupTakesTheFirstUnitAndMatchesBytes) {
    EXPECT_EQ(cartella_per(radice(), "AB12").value(), "AB12") << "no registry";
    // AB12 is listed by both units, so the order in the file decides for PRIMA; ab13 is listed by
    // the second one alone.
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 1\n"
                                              "unit PRIMA\n  uid X1\n  uid AB12\n"
                                              "unit SECONDA\n  uid AB12\n  uid ab13\n");
    EXPECT_EQ(cartella_per(radice(), "AB12").value(), "PRIMA");
    EXPECT_EQ(cartella_per(radice(), "ab13").value(), "SECONDA");
    EXPECT_EQ(cartella_per(radice(), "ab12").value(), "ab12") << "letter case makes another unit";
    // The trailing blank is not trimmed: no unit matches, so the serial itself would have to be
    // the folder name, and a blank is not allowed there.
    EXPECT_EQ(cartella_per(radice(), "AB12 ").error().rfind("this instrument's USB serial", 0), 0u);
    // The lookup falls back to the serial here, although the text names PRIMA for it. Writers get
    // an error for the same file.
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 2\nunit PRIMA\n  uid AB12\n");
    EXPECT_EQ(cartella_per(radice(), "AB12").value(), "AB12") << "another format reads as no registry";
}

// ---- The registry file

struct CasoIndice {
    const char* quale;
    std::string testo;
    // The units expected, in file order, each given as folder, name, serial number and USB
    // serials.
    std::vector<Unita> unita;
};

TEST_F(UnitaLibreria, RegistryReadsTolerantly) {
    // The header has to be the first line, and one invalid byte makes the whole file read as
    // empty. A value starts after a single blank: "nome  Secondo " gives " Secondo", with the
    // second blank kept and the trailing one trimmed. A repeated name replaces the earlier one,
    // whereas each uid line adds a board. The indented " unit U2" is skipped, so the uid after it
    // goes to U1.
    const std::vector<CasoIndice> casi = {
        {"the full form",
         "tessaril-unita 1\nunit U1\n  nome Studio\n  seriale TS-1\n  uid A\n  uid B\nunit U2\n",
         {{"U1", "Studio", "TS-1", {"A", "B"}}, {"U2", "", "", {}}}},
        {"CR LF endings, a trimmed header",
         "  tessaril-unita 1 \r\nunit U1\r\n  uid A\r\n",
         {{"U1", "", "", {"A"}}}},
        {"no last line feed", "tessaril-unita 1\nunit U1\n  uid A", {{"U1", "", "", {"A"}}}},
        {"another version", "tessaril-unita 2\nunit U1\n", {}},
        {"a blank line before the header", "\ntessaril-unita 1\nunit U1\n", {}},
        {"an empty file", "", {}},
        {"not UTF-8", "tessaril-unita 1\nunit U\xFF\n", {}},
        {"lines before the first unit are ignored",
         "tessaril-unita 1\n  nome X\n  uid A\nunit U1\n",
         {{"U1", "", "", {}}}},
        {"an indented unit line is not a unit line",
         "tessaril-unita 1\nunit U1\n unit U2\n  uid A\n",
         {{"U1", "", "", {"A"}}}},
        {"field lines need no indent; the last name wins",
         "tessaril-unita 1\nunit U1\nnome Primo\n  nome  Secondo \nseriale S\n\n  altro x\n  uid A\nuid B\n",
         {{"U1", " Secondo", "S", {"A", "B"}}}},
        {"a unit line's folder is trimmed",
         "tessaril-unita 1\nunit   U1  \nunit \n",
         {{"U1", "", "", {}}, {"", "", "", {}}}},
    };
    for (const CasoIndice& caso : casi) {
        test::pianta_file(radice() / "unita.txt", caso.testo);
        EXPECT_EQ(Indice::carica(radice()).unita, caso.unita) << caso.quale;
    }
    fs::remove(radice() / "unita.txt");
    EXPECT_TRUE(Indice::carica(radice()).unita.empty());
    // Writers depend on this: the first registration starts from a root where there is no registry
    // yet.
    EXPECT_TRUE(Indice::leggi(radice())) << "a missing registry is an empty one";
}

TEST_F(UnitaLibreria, RegistryThatExistsButIsNoRegistryIsAnErrorForWriters) {
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 2\nunit U1\n");
    EXPECT_EQ(Indice::leggi(radice()).error(),
              "the unit index " + (radice() / "unita.txt").string() +
                  " is not in a form this version knows, so it was left as it "
                  "is; move it away to start a new one");
    fs::remove(radice() / "unita.txt");
    // A folder in the file's place makes the read fail whatever the access rights of the user who
    // runs the tests.
    fs::create_directories(radice() / "unita.txt");
    EXPECT_EQ(Indice::leggi(radice()).error(),
              "the unit index " + (radice() / "unita.txt").string() + " could not be read: Is a directory");
    // The same obstacle that gives writers an error is an empty registry to those who just look.
    EXPECT_TRUE(Indice::carica(radice()).unita.empty());
}

TEST(UnitaIndice, WritesEachFieldOnOneLineAndReadsBack) {
    // Written as it stands, the line feed in "Two\nlines" would put "lines" on a line of its own,
    // which reads back as an unknown line and loses half the name. Empty fields get no line and
    // come back empty.
    const Indice indice{{{"U1", "Two\nlines", "", {"A", "B"}}, {"U2", "", "TS 9", {}}}};
    EXPECT_EQ(indice.testo(), "tessaril-unita 1\n"
                              "unit U1\n  nome Two lines\n  uid A\n  uid B\n"
                              "unit U2\n  seriale TS 9\n");
    test::TempDir t;
    // Neither of the two folders exists yet, so saving has to create them both.
    ASSERT_TRUE(indice.salva(t / "nuova" / "radice"));
    EXPECT_EQ(Indice::carica(t / "nuova" / "radice").unita,
              (std::vector<Unita>{{"U1", "Two lines", "", {"A", "B"}}, {"U2", "", "TS 9", {}}}));
}

// ---- The unit commands

class UnitaComandi : public test::CasaFinta {
  protected:
    // Puts the body under a valid header. The overload without arguments gives the whole file
    // back, header included, so the expected texts below start with the header.
    void registro(const std::string& corpo) {
        test::pianta_file(radice() / "unita.txt", "tessaril-unita 1\n" + corpo);
    }
    std::string registro() const { return leggi_file(radice() / "unita.txt"); }

    // googletest builds a new fixture for each test, so every test here starts with no serial in
    // the state.
    stato::Stato stato_;
};

TEST_F(UnitaComandi, StatusIsNullWithoutSerialAndSplitsTheUnits) {
    EXPECT_EQ(unita_stato(stato_), std::nullopt);
    // CUR stands in U2 and again in U4. U3 lists no board at all and still counts as another unit.
    registro("unit U1\n  uid X\nunit U2\n  nome Mine\n  uid OLD\n  uid CUR\nunit U3\nunit U4\n  uid CUR\n");
    ricorda_unita(stato_, "CUR");
    const auto stato = unita_stato(stato_);
    ASSERT_TRUE(stato);
    EXPECT_EQ(stato->uid, "CUR");
    EXPECT_EQ(stato->unita, (Unita{"U2", "Mine", "", {"OLD", "CUR"}}));
    EXPECT_EQ(stato->altre, (std::vector<Unita>{{"U1", "", "", {"X"}}, {"U3", "", "", {}}}))
        << "a later unit that lists the serial too is neither the unit nor another";
}

TEST_F(UnitaComandi, StatusJsonKeepsTheRecordOrder) {
    // The comparison is made on the dumped text, so the order of the keys counts as well as their
    // values.
    StatoUnita stato{"CUR", Unita{"U2", "Mine", "TS", {"OLD", "CUR"}}, {{"U1", "", "", {}}}};
    EXPECT_EQ(nlohmann::ordered_json(stato).dump(),
              R"({"uid":"CUR","unita":{"cartella":"U2","nome":"Mine","seriale":"TS","uid":["OLD","CUR"]},)"
              R"("altre":[{"cartella":"U1","nome":"","seriale":"","uid":[]}]})");
    // Without a unit the key stays in its place with null, so whoever reads the answer finds the
    // same three keys.
    stato.unita.reset();
    EXPECT_EQ(nlohmann::ordered_json(stato).dump(), R"({"uid":"CUR","unita":null,"altre":[{"cartella":"U1",)"
                                                    R"("nome":"","seriale":"","uid":[]}]})");
}

TEST_F(UnitaComandi, RegisterNeedsASerial) {
    EXPECT_EQ(unita_registra(stato_, "Tessaril", "", std::nullopt).error(), "no instrument connected");
    // The serial is checked before any file work, so not even the root folder appears.
    EXPECT_FALSE(fs::exists(radice()));
}

TEST_F(UnitaComandi, RegisteringANewBoardAppendsAUnitCreatingTheRoot) {
    ricorda_unita(stato_, "8D7A3B2C1E0F");
    // The blanks and the tab around the values are trimmed before they are stored, and the serial
    // serves both as the folder and as the first board.
    auto stato = unita_registra(stato_, "  Studio Tessaril \t", " TS-000123 ", std::nullopt);
    ASSERT_TRUE(stato) << stato.error();
    EXPECT_EQ(registro(), "tessaril-unita 1\nunit 8D7A3B2C1E0F\n  nome Studio Tessaril\n  seriale TS-000123\n"
                          "  uid 8D7A3B2C1E0F\n");
    const Unita nuova{"8D7A3B2C1E0F", "Studio Tessaril", "TS-000123", {"8D7A3B2C1E0F"}};
    EXPECT_EQ(*stato, (StatoUnita{"8D7A3B2C1E0F", nuova, {}}));

    // Another serial means another board: the second registration must add a unit and not rename
    // the first.
    ricorda_unita(stato_, "NEXT");
    stato = unita_registra(stato_, "Second", "", std::nullopt);
    ASSERT_TRUE(stato) << stato.error();
    EXPECT_EQ(stato->unita, (Unita{"NEXT", "Second", "", {"NEXT"}}));
    EXPECT_EQ(stato->altre, std::vector<Unita>{nuova}) << "appended after the existing units";
    // The answer leaves the current unit out of the others and so cannot show its position; the
    // file does.
    EXPECT_EQ(Indice::carica(radice()).unita.back().cartella, "NEXT");
}

TEST_F(UnitaComandi, RenamingReplacesBothFieldsOnOneLineEach) {
    registro("unit U1\n  nome Old\n  seriale TS-1\n  uid CUR\n");
    ricorda_unita(stato_, "CUR");
    // Without a unit to merge into, both fields are replaced. The empty serial number therefore
    // clears TS-1 and its line disappears from the file, while the line feed in the name becomes a
    // blank.
    const auto stato = unita_registra(stato_, "Two\nlines ", "", std::nullopt);
    ASSERT_TRUE(stato) << stato.error();
    EXPECT_EQ(registro(), "tessaril-unita 1\nunit U1\n  nome Two lines\n  uid CUR\n");
    EXPECT_EQ(stato->unita, (Unita{"U1", "Two lines", "", {"CUR"}})) << "the answer is what the file holds";
    // The status reads the registry again, so equality shows that the registration answered with
    // what was saved.
    EXPECT_EQ(unita_stato(stato_), *stato);
}

TEST_F(UnitaComandi, MergingAddsTheBoardAndKeepsWhatIsNotGiven) {
    // NEW starts out in U2 and is merged into U1. Both list it afterwards, and U1 wins because it
    // stands first.
    registro("unit U1\n  nome Studio\n  seriale TS-1\n  uid OLD\nunit U2\n  uid NEW\n");
    ricorda_unita(stato_, "NEW");
    // The name is a single blank, which trims to nothing and so counts as not given: Studio and
    // TS-1 stay.
    auto stato = unita_registra(stato_, " ", "", std::string("U1"));
    ASSERT_TRUE(stato) << stato.error();
    const Unita unita{"U1", "Studio", "TS-1", {"OLD", "NEW"}};
    EXPECT_EQ(stato->unita, unita) << "the merged unit comes first in the file";
    EXPECT_TRUE(stato->altre.empty()) << "U2 still lists the board, so it is not another unit";
    EXPECT_EQ(Indice::carica(radice()).unita[1].uid, std::vector<std::string>{"NEW"}) << "nothing is removed";
    EXPECT_EQ(luoghi::libreria(stato_)->unit(), "U1") << "the board now uses the unit's library";

    // The same merge once more, now with values. NEW is already in U1's list, so the two fields
    // change and the boards do not.
    stato = unita_registra(stato_, "Renamed", "TS-2", std::string("U1"));
    ASSERT_TRUE(stato) << stato.error();
    EXPECT_EQ(stato->unita, (Unita{"U1", "Renamed", "TS-2", {"OLD", "NEW"}}))
        << "a listed board is not added again";
}

TEST_F(UnitaComandi, MergingABoardNoUnitListedMakesItThatUnit) {
    registro("unit U1\n  uid OLD\nunit U2\n  uid OTHER\n");
    ricorda_unita(stato_, "NEW");
    // Both values are empty and U2 has neither, so the new board at the end of its list is the
    // sole change.
    ASSERT_TRUE(unita_registra(stato_, "", "", std::string("U2")));
    const auto stato = unita_stato(stato_);
    ASSERT_TRUE(stato);
    EXPECT_EQ(stato->unita, (Unita{"U2", "", "", {"OTHER", "NEW"}}));
    EXPECT_EQ(stato->altre, (std::vector<Unita>{{"U1", "", "", {"OLD"}}}));
}

TEST_F(UnitaComandi, RefusalsWriteNothing) {
    registro("unit U1\n  uid OLD\n");
    const std::string prima = registro();
    ricorda_unita(stato_, "NEW");
    // Folder names are compared byte by byte, so "u1" does not find U1.
    EXPECT_EQ(unita_registra(stato_, "x", "", std::string("u1")).error(), "no such instrument in the index");

    ricorda_unita(stato_, "../x");
    EXPECT_EQ(
        unita_registra(stato_, "x", "", std::nullopt).error(),
        "this instrument's USB serial cannot be recorded: a library folder name is 1 to 64 letters, digits, "
        "dots, underscores or hyphens, not starting with a dot. Nothing was written.");
    // Written as it is, this serial would add a uid line of its own to the registry. It is refused
    // for a merge too, where the serial would not become a folder name.
    ricorda_unita(stato_, "NEW\n  uid OLD");
    EXPECT_FALSE(unita_registra(stato_, "x", "", std::string("U1")));
    // One comparison of the bytes covers the three refusals above.
    EXPECT_EQ(registro(), prima);

    test::pianta_file(radice() / "unita.txt", "tessaril-unita 2\nunit FUTURE\n");
    ricorda_unita(stato_, "NEW");
    // The strict read fails before anything is changed. Starting from an empty registry instead
    // would replace the unknown file at the next save.
    EXPECT_EQ(unita_registra(stato_, "x", "", std::nullopt).error().rfind("the unit index ", 0), 0u);
    EXPECT_EQ(registro(), "tessaril-unita 2\nunit FUTURE\n") << "a registry of another version is kept";
}

TEST_F(UnitaComandi, AFailedWriteLeavesTheOldFile) {
    registro("unit U1\n  uid OLD\n");
    const std::string prima = registro();
    ricorda_unita(stato_, "NEW");
    // The command reads the registry, then opens the temporary file and fails to write it.
    std::size_t scrittura = 0;
    {
        // A dry run that counts how many file calls reading the registry takes, so the test holds
        // no fixed number. It has a block of its own, so that the counting ends before the failing
        // operations are put in place.
        test::FileOpsGuasti conta;
        atomic::ScopedFileOps usa(conta);
        (void)Indice::carica(radice());
        // The call after the read opens the temporary file and the next one writes it, hence 2. If
        // the read took 3 calls, the write would be call 5.
        scrittura = conta.calls() + 2;
    }
    test::FileOpsGuasti ops;
    atomic::ScopedFileOps usa(ops);
    ops.fail_at(scrittura, ENOSPC);
    const auto stato = unita_registra(stato_, "x", "", std::nullopt);
    ASSERT_FALSE(stato);
    EXPECT_EQ(stato.error(), atomic::IoError::from_errno(ENOSPC).text);
    // Calls are numbered from 1 and the log from 0. The check makes sure that the failure hit the
    // write and not a neighbouring step.
    EXPECT_EQ(ops.log()[scrittura - 1], "write");
    EXPECT_EQ(registro(), prima);
    // The distance from the first entry to the end counts the files in the root: the registry
    // alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(radice()), fs::directory_iterator()), 1)
        << "no temporary file is left";
}

TEST_F(UnitaComandi, RememberingAUnitSetsTheSerialEvenToEmpty) {
    ricorda_unita(stato_, "U7");
    EXPECT_EQ(*stato_.serie(), "U7");
    ricorda_unita(stato_, "");
    EXPECT_EQ(*stato_.serie(), "");
    // An empty serial is the same to the status as one that was never set.
    EXPECT_EQ(unita_stato(stato_), std::nullopt);
}

} // namespace
} // namespace tessaril::unita
