/*
 * Checks how the library root, two settings and a unit's folder are derived from environment
 * variables, the program state and the registry file. The plain tests run tables of cases, setting
 * the variables afresh for each one. The UnitaLibreria tests work under a test home: they plant an
 * "unita.txt" in the library root, then ask for the library handle, the folder or the parsed
 * index. Since each of those calls reads the file again, a test can replace it halfway and expect
 * a new answer.
 */
#include "tessaril-app/luoghi/luoghi.h"

#include "tessaril-app/luoghi/registro.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::luoghi {
namespace {

using registro::cartella_per;
using registro::cartella_valida;
using registro::Indice;
using registro::Unita;

namespace fs = std::filesystem;

using test::leggi_file;

// ---- Where the library is

struct CasoRadice {
    // No value means the variable is not set, which is a different case from one set to an empty
    // string.
    std::optional<std::string> home, userprofile, xdg;
    fs::path radice; // expected; "{t}" stands for the test's temporary folder
};

// Each row sets one rule against the next. A full XDG_DATA_HOME wins even over a good HOME; a
// relative or empty one is passed over. HOME counts only when it is a full path in valid UTF-8,
// then USERPROFILE is tried the same way, and last the user's home from the password database. So
// HOME "relativa" with USERPROFILE "<t>/u" gives a root under "<t>/u".
TEST(UnitaRadice, FollowsHomeThenUserProfileThenThePasswordDatabaseAndXdg) {
    test::TempDir t;
    const std::string tt = t.path().string();
    const fs::path utente = test::casa_dell_utente() / ".local/share/Kelv/Tessaril Librarian";
    const std::vector<CasoRadice> casi = {
        {tt + "/h", tt + "/u", std::nullopt, t / "h/.local/share/Kelv/Tessaril Librarian"},
        {std::nullopt, tt + "/u", std::nullopt, t / "u/.local/share/Kelv/Tessaril Librarian"},
        {std::string("\xFF\xFE"), tt + "/u", std::nullopt, t / "u/.local/share/Kelv/Tessaril Librarian"},
        {std::nullopt, std::nullopt, std::nullopt, utente},
        // Only a full path is a home folder: a relative one would move the library with the working folder.
        {std::string("relativa"), std::nullopt, std::nullopt, utente},
        {std::string(""), std::nullopt, std::nullopt, utente},
        {std::string("relativa"), tt + "/u", std::nullopt, t / "u/.local/share/Kelv/Tessaril Librarian"},
        {std::nullopt, std::string("relativo"), std::nullopt, utente},
        {std::string("relativa"), std::nullopt, tt + "/x", t / "x/Kelv/Tessaril Librarian"},
        {tt + "/h", std::nullopt, tt + "/x", t / "x/Kelv/Tessaril Librarian"},
        {tt + "/h", std::nullopt, "relativa", t / "h/.local/share/Kelv/Tessaril Librarian"},
        {tt + "/h", std::nullopt, "", t / "h/.local/share/Kelv/Tessaril Librarian"},
    };
    for (const CasoRadice& caso : casi) {
        test::Ambiente ambiente;
        // All three variables are set or cleared in every case, so nothing from the environment
        // the tests run in can decide the result.
        ambiente.imposta("HOME", caso.home);
        ambiente.imposta("USERPROFILE", caso.userprofile);
        ambiente.imposta("XDG_DATA_HOME", caso.xdg);
        EXPECT_EQ(luoghi::libreria_predefinita(), caso.radice) << caso.home.value_or("(no HOME)");
    }
    EXPECT_TRUE(fs::is_empty(t.path())) << "computing the root creates nothing";
}

// An empty value reads as not set here, unlike the firmware catalogue below, and a path with
// spaces comes back whole.
TEST(FileCa, IsTheVariableWhenSetAndNotEmpty) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<fs::path>>> casi = {
        {std::nullopt, std::nullopt},
        {std::string(""), std::nullopt},
        {std::string("/tmp/ca di prova.pem"), fs::path("/tmp/ca di prova.pem")},
    };
    for (const auto& [valore, atteso] : casi) {
        test::Ambiente ambiente;
        ambiente.imposta("TESSARIL_CA_FILE", valore);
        EXPECT_EQ(luoghi::file_ca(), atteso) << valore.value_or("(not set)");
    }
}

// Empty text is an answer of its own and outer blanks are kept; only an unset variable or bytes
// that are not UTF-8, such as a lone 0xFF, give none.
TEST(CatalogoFirmware, IsTheVariableUnchangedWhenSetAndValidTextEvenEmpty) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> casi = {
        {std::nullopt, std::nullopt},
        {std::string(""), std::string("")},
        {std::string(" http://x/c.json "), std::string(" http://x/c.json ")},
        {std::string("http://x/\xFF"), std::nullopt},
    };
    for (const auto& [valore, atteso] : casi) {
        test::Ambiente ambiente;
        ambiente.imposta("TESSARIL_CATALOGO_FIRMWARE", valore);
        EXPECT_EQ(luoghi::catalogo_firmware(), atteso) << valore.value_or("(not set)");
    }
}

class UnitaLibreria : public test::CasaFinta {};

TEST_F(UnitaLibreria, OldLocationIsMusicInTheHomeFolder) {
    EXPECT_EQ(luoghi::libreria_vecchia(), casa() / "Music" / "Tessaril");
}

TEST_F(UnitaLibreria, NeedsAKnownSerialAndTouchesNoFileWithout) {
    stato::Stato stato;
    // The counting file operations must be in place before the call under test, or its file
    // accesses would go unseen. The fresh state has no serial, so the call has to fail with the
    // count still at zero.
    test::FileOpsGuasti ops;
    atomic::ScopedFileOps usa(ops);
    auto libreria = luoghi::libreria(stato);
    ASSERT_FALSE(libreria);
    EXPECT_EQ(libreria.error(), "read the instrument first, so we know which unit this is");
    EXPECT_EQ(ops.calls(), 0u);
}

TEST_F(UnitaLibreria, IsTheRegisteredFolderElseTheSerialUnderTheRoot) {
    stato::Stato stato;
    *stato.serie() = "BOARD2";
    // No registry exists yet, so the serial itself names the unit.
    auto libreria = luoghi::libreria(stato);
    ASSERT_TRUE(libreria) << libreria.error();
    EXPECT_EQ(libreria->root(), radice());
    EXPECT_EQ(libreria->unit(), "BOARD2");
    EXPECT_FALSE(fs::exists(radice())) << "the handle is built without touching the unit folder";

    // BOARD2 is now the second board of unit BOARD1, so the same state with the same serial must
    // move to that unit's folder.
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 1\nunit BOARD1\n  uid BOARD1\n  uid BOARD2\n");
    libreria = luoghi::libreria(stato);
    ASSERT_TRUE(libreria) << libreria.error();
    EXPECT_EQ(libreria->unit(), "BOARD1");
    EXPECT_EQ(libreria->base(), radice() / "BOARD1");
}

// The override replaces the whole root, not just a part of it. No registry is planted there, so
// the folder below it is named by the serial.
TEST_F(UnitaLibreria, TheStatesRootOverrideWins) {
    stato::Stato stato;
    *stato.serie() = "BOARD1";
    *stato.radice() = casa() / "altrove";
    EXPECT_EQ(luoghi::radice(stato), casa() / "altrove");
    auto libreria = luoghi::libreria(stato);
    ASSERT_TRUE(libreria) << libreria.error();
    EXPECT_EQ(libreria->base(), casa() / "altrove" / "BOARD1");
}

TEST_F(UnitaLibreria, RefusesSerialsAndRegisteredFoldersThatAreNoSafeFolderName) {
    stato::Stato stato;
    // With no registry planted, each serial reaches cartella_della_serie. The rows break the rule
    // in different ways: a leading dot, a slash, a line feed, and 65 characters where 64 is the
    // limit.
    for (const std::string& serie :
         std::vector<std::string>{"..", "a/../../x", ".hidden", "bad\nline", std::string(65, 'A')}) {
        *stato.serie() = serie;
        auto libreria = luoghi::libreria(stato);
        ASSERT_FALSE(libreria) << serie;
        EXPECT_EQ(libreria.error(),
                  "this instrument's USB serial cannot name its library folder: a library folder "
                  "name is 1 to 64 letters, digits, dots, underscores or hyphens, not starting "
                  "with a dot");
    }
    // BOARD1 would be a valid folder name by itself, so this failure can only come from the folder
    // the registry gives it.
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 1\nunit ../fuori\n  uid BOARD1\n");
    *stato.serie() = "BOARD1";
    auto libreria = luoghi::libreria(stato);
    ASSERT_FALSE(libreria);
    // Finding the text at position 0 makes this a prefix check; the rule that follows it in the
    // message is left out.
    EXPECT_EQ(libreria.error().rfind(
                  "the unit index gives this instrument the folder \xE2\x80\x9C../fuori\xE2\x80\x9D", 0),
              0u)
        << libreria.error();
}

TEST(UnitaCartellaValida, AcceptsOnlyShortNamesOfSafeCharacters) {
    // The longest name allowed, 64 characters, is here and its neighbour of 65 is in the refused
    // list. A dot is refused only in front, so "x." passes.
    for (const std::string& nome :
         std::vector<std::string>{"A", "8D7A3B2C1E0F", "a.b_c-d", "x.", std::string(64, 'z')})
        EXPECT_TRUE(cartella_valida(nome)) << nome;
    // The explicit length 3 keeps the zero byte inside "a\0b"; without it the string would end at
    // "a" and be valid. The bytes C3 A9 are one accented letter in UTF-8, and neither is in the
    // allowed ranges.
    for (const std::string& nome :
         std::vector<std::string>{"", ".", "..", ".x", "a/b", "a\\b", "a b", "a\nb", std::string("a\0b", 3),
                                  "\xC3\xA9", std::string(65, 'z')})
        EXPECT_FALSE(cartella_valida(nome)) << nome;
}

TEST_F(UnitaLibreria, FolderLookupTakesTheFirstUnitAndMatchesBytes) {
    EXPECT_EQ(cartella_per(radice(), "AB12").value(), "AB12") << "no registry";
    // AB12 is listed under both units, so the answer PRIMA shows that file order decides.
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 1\n"
                                              "unit PRIMA\n  uid X1\n  uid AB12\n"
                                              "unit SECONDA\n  uid AB12\n  uid ab13\n");
    EXPECT_EQ(cartella_per(radice(), "AB12").value(), "PRIMA");
    EXPECT_EQ(cartella_per(radice(), "ab13").value(), "SECONDA");
    EXPECT_EQ(cartella_per(radice(), "ab12").value(), "ab12") << "letter case makes another unit";
    // The trailing blank keeps this from matching the registered AB12, so it is judged as a serial
    // and refused for the blank.
    EXPECT_EQ(cartella_per(radice(), "AB12 ").error().rfind("this instrument's USB serial", 0), 0u);
    // The first line no longer matches, so carica yields an empty index and the serial names the
    // folder although the file lists it.
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 2\nunit PRIMA\n  uid AB12\n");
    EXPECT_EQ(cartella_per(radice(), "AB12").value(), "AB12") << "another format reads as no registry";
}

// ---- The registry file

struct CasoIndice {
    // Printed when the case fails, to tell which row it was.
    const char* quale;
    std::string testo;
    // The expected units, each given as folder, name, printed serial and boards. An empty list
    // stands for text that is not accepted as a registry.
    std::vector<Unita> unita;
};

TEST_F(UnitaLibreria, RegistryReadsTolerantly) {
    // Beyond the header, nothing in the text makes reading fail except bytes that are not UTF-8.
    // In the indented unit case " unit U2" is skipped, so the board A after it still goes to U1.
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
        // Each case overwrites the same file, so no case sees the units of the one before.
        test::pianta_file(radice() / "unita.txt", caso.testo);
        EXPECT_EQ(Indice::carica(radice()).unita, caso.unita) << caso.quale;
    }
    fs::remove(radice() / "unita.txt");
    EXPECT_TRUE(Indice::carica(radice()).unita.empty());
    // Tested as a success, not just as an empty result: a writer must be able to start a registry
    // where there is none.
    EXPECT_TRUE(Indice::leggi(radice())) << "a missing registry is an empty one";
}

TEST_F(UnitaLibreria, RegistryThatExistsButIsNoRegistryIsAnErrorForWriters) {
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 2\nunit U1\n");
    EXPECT_EQ(Indice::leggi(radice()).error(),
              "the unit index " + (radice() / "unita.txt").string() +
                  " is not in a form this version knows, so it was left as it "
                  "is; move it away to start a new one");
    // The file has to go first, since a directory of the same name cannot be created over it.
    // Reading the directory then fails with an error other than "not found", which leggi reports
    // and carica turns into an empty index.
    fs::remove(radice() / "unita.txt");
    fs::create_directories(radice() / "unita.txt");
    EXPECT_EQ(Indice::leggi(radice()).error(),
              "the unit index " + (radice() / "unita.txt").string() + " could not be read: Is a directory");
    EXPECT_TRUE(Indice::carica(radice()).unita.empty());
}

TEST(UnitaIndice, WritesEachFieldOnOneLineAndReadsBack) {
    // The line feed in the first name must not split its line, and the empty serial and empty name
    // must leave no line at all.
    const Indice indice{{{"U1", "Two\nlines", "", {"A", "B"}}, {"U2", "", "TS 9", {}}}};
    EXPECT_EQ(indice.testo(), "tessaril-unita 1\n"
                              "unit U1\n  nome Two lines\n  uid A\n  uid B\n"
                              "unit U2\n  seriale TS 9\n");
    test::TempDir t;
    // Neither "nuova" nor "radice" exists yet, so this also shows that salva creates missing
    // parent folders.
    ASSERT_TRUE(indice.salva(t / "nuova" / "radice"));
    // What comes back differs from the index saved in one place: the line feed in the name has
    // become a space.
    EXPECT_EQ(Indice::carica(t / "nuova" / "radice").unita,
              (std::vector<Unita>{{"U1", "Two lines", "", {"A", "B"}}, {"U2", "", "TS 9", {}}}));
}

} // namespace
} // namespace tessaril::luoghi
