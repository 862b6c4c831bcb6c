/*
 * Checks how the slots of a loaded state become files in a newly made folder, how names are
 * cleaned on the way, and which destinations are refused. The fixture loads 500 slots and holds
 * the clock at one value, so a folder's name can be written out in full as the time followed by a
 * label. Exports then run on real folders under a pretended home or a temporary one, and the tests
 * compare the returned result with what is left on disk. Two tests swap in file operations that
 * fail or kill the process at a chosen call.
 */
#include "tessaril-app/funzioni/cartella/esporta.h"

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-app/tests/esito.h"
#include "tessaril-app/tests/mappe.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/orologio.h"
#include "tests/support/child_process.h"
#include "tests/support/file_ops_guasti.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace tessaril::esporta {
namespace {

namespace fs = std::filesystem;
using test::esito;

// What is not kept becomes a blank, and blanks are then trimmed at both ends. Inner runs are not
// collapsed, and no length is imposed: 300 letters come back as 300.
TEST(NomeDiFile, KeepsOnlyPlainPrintableCharacters) {
    struct Caso {
        std::string nome;
        std::string atteso;
    };
    // One blank stands for one character, not one byte: the accented letters take two bytes each,
    // yet only three blanks separate "Caf" from "t". Bytes that are not valid UTF-8 count singly,
    // so \xFF\xFE between two spaces leaves four blanks. The explicit length 10 keeps the text
    // after the embedded NUL, which a plain literal would lose.
    const std::vector<Caso> casi = {
        {"Warm Pad", "Warm Pad"},
        {"  Warm   Pad  ", "Warm   Pad"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a b c d e f g h i j"},
        {"../../etc/passwd", ".. .. etc passwd"},
        {"..", ".."},
        {"/", ""},
        {"  \t  ", ""},
        {"Caf\u00E9 \u00C9t\u00E9", "Caf   t"},
        {"tab\there\nline\rcr\x7F"
         "del",
         "tab here line cr del"},
        {std::string("nul\0inside", 10), "nul inside"},
        {"bad \xFF\xFE utf8 \xC3", "bad    utf8"},
        {"\u2014dash\u2014", "dash"},
        {"~!#$%&'()+,-.;=@[]^_`{}", "~!#$%&'()+,-.;=@[]^_`{}"},
        {std::string(300, 'x'), std::string(300, 'x')},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.nome);
        const std::string nome = nome_di_file(caso.nome);
        EXPECT_EQ(nome, caso.atteso);
        // These checks hold for every row whatever its expected text, so a mistaken row added to
        // the table cannot accept a byte outside printable ASCII. Where char is signed, bytes
        // above 0x7F are negative and fail the lower bound.
        EXPECT_TRUE(std::all_of(nome.begin(), nome.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }));
        EXPECT_EQ(nome.find_first_of("/\\:*?\"<>|"), std::string::npos);
    }
}

// A new fixture is built for each test, so a test may change or erase slots of stato_ without
// disturbing the others.
class Esporta : public test::CasaFinta {
  protected:
    Esporta() {
        // 500 slots, 120 of them empty.
        SlotMap mappa;
        // s % 25 is below 6 for six slots in every 25, and 500 / 25 = 20 such groups give the 120
        // empty ones. Slots 0 to 5 are therefore empty, and 6 is the first with a name, "P 6".
        for (unsigned s = 0; s < 500; ++s)
            mappa.insert_or_assign(static_cast<slot::Slot>(s),
                                   test::programma(s % 25 < 6 ? "" : "P " + std::to_string(s), s));
        test::carica(stato_, mappa);
    }

    // Lists one level only. A set makes the system's listing order irrelevant; a folder that does
    // not exist makes the iterator throw.
    std::set<std::string> nomi(const fs::path& cartella) const {
        std::set<std::string> n;
        for (const auto& voce : fs::directory_iterator(cartella))
            n.insert(voce.path().filename().string());
        return n;
    }

    stato::Stato stato_;
    // This value and the one given to ora_ must stay the same, or every expected folder name below
    // would miss.
    const orologio::Fermo fermo_{1'780'000'000};
    const std::string ora_ = orologio::per_nome_file(1'780'000'000);
};

TEST_F(Esporta, AllSlotsGoToANewFolderOfTheExportsFolderWithoutTheEmptyOnes) {
    // An empty selection stands for all slots; without a destination and a label, the Exports
    // folder and "all" are used.
    const auto fatta = esporta(stato_, {}, std::nullopt, std::nullopt);
    ASSERT_TRUE(fatta) << fatta.error();
    const fs::path cartella = cartella::proposta() / "Exports" / (ora_ + " all");
    // Comparing the dumped text fixes the names and order of the JSON fields as well as their
    // values. Written and skipped add up to the 500 slots.
    EXPECT_EQ(nlohmann::ordered_json(*fatta).dump(),
              R"({"cartella":")" + cartella.string() + R"(","scritti":380,"saltati":120})");
    const auto file = nomi(cartella);
    // Files carry their slot's number padded to three digits, 6 becoming 006. Skipped slots leave
    // gaps: 499 keeps its number although only 380 files are written.
    EXPECT_EQ(file.size(), 380u);
    EXPECT_TRUE(file.contains("006_P 6.tessaril"));
    EXPECT_TRUE(file.contains("499_P 499.tessaril"));
    const auto bytes = atomic::leggi(cartella / "042_P 42.tessaril");
    ASSERT_TRUE(bytes);
    const auto programma = stato_.target()->at(42);
    // The four-iterator form also compares lengths, so the file must hold the program's bytes with
    // nothing before or after them.
    EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), programma.bytes().begin(), programma.bytes().end()));
}

TEST_F(Esporta, SelectedSlotsInTheirOrderWithRepeatsAndHostileNames) {
    stato_.target()->insert_or_assign(0, test::programma("a/b", 900));
    stato_.target()->insert_or_assign(7, test::programma("**??", 901));
    stato_.target()->insert_or_assign(8, test::programma("..", 902));
    stato_.target()->erase(9);
    const test::TempDir dove;
    const auto fatta = esporta(stato_, {0, 7, 9, 8, 7}, dove.path().string(), std::nullopt);
    ASSERT_TRUE(fatta) << fatta.error();
    // The label counts the five entries asked for, not the files. Slot 9 is gone, which leaves
    // four writes, and the two for slot 7 share one name, so three files are on disk.
    EXPECT_EQ(fatta->cartella, dove / (ora_ + " 5 selected"));
    EXPECT_EQ(fatta->scritti, 4u) << "the slot that is not there counts nowhere; the repeated one twice";
    EXPECT_EQ(fatta->saltati, 0u);
    EXPECT_EQ(nomi(fatta->cartella),
              (std::set<std::string>{"000_a b.tessaril", "007.tessaril", "008_...tessaril"}));
}

TEST_F(Esporta, ExportsInTheSameSecondNeverShareAFolder) {
    const test::TempDir dove;
    // Whatever is at a name, a link to nowhere included, makes the next one taken.
    fs::create_symlink(dove / "nessuno", dove / (ora_ + " all (3)"));
    std::vector<std::string> cartelle;
    // Time and label are equal on every pass, so only the counter tells the folders apart: the
    // plain name, then (2), then (4), because the link already holds (3).
    for (int i = 0; i < 3; ++i) {
        const auto fatta = esporta(stato_, {}, dove.path().string(), std::nullopt);
        ASSERT_TRUE(fatta) << fatta.error();
        cartelle.push_back(fatta->cartella.filename().string());
    }
    EXPECT_EQ(cartelle, (std::vector<std::string>{ora_ + " all", ora_ + " all (2)", ora_ + " all (4)"}));
    // fs::exists follows links, so this would be true had an export created the link's target.
    EXPECT_FALSE(fs::exists(dove / "nessuno"));
}

TEST_F(Esporta, LabelsAndFailures) {
    const test::TempDir dove;
    std::ofstream(dove / "un file") << "x";
    struct Caso {
        std::string descrizione;
        std::optional<std::string> dove;
        std::optional<std::string> etichetta;
        std::string atteso;
    };
    const std::string d = dove.path().string();
    // Labels go through the same cleaning: the slash of "Live / Set" becomes the middle one of
    // three blanks, and " ** " leaves only the time and the blank after it. The last two rows sit
    // on either side of 255 bytes for time, blank and label together: 255 is accepted, 256 is
    // refused.
    const std::vector<Caso> casi = {
        {"a label", d, "Live / Set", d + "/" + ora_ + " Live   Set"},
        {"a label that cleans to nothing", d, " ** ", d + "/" + ora_ + " "},
        {"a relative destination", std::string("rel"), std::nullopt,
         "errore: rel could not be created: a folder path must be given in full, from \"/\", with no \".\" "
         "or "
         "\"..\" in it"},
        {"a destination that is a file", d + "/un file", std::nullopt,
         "errore: " + d + "/un file/" + ora_ + " all could not be created: File exists"},
        {"a label too long for a name", d, std::string(300, 'x'),
         "errore: " + d + "/" + ora_ + " " + std::string(300, 'x') +
             " could not be created: File name too long"},
        // The folder's name as long as the system takes: its staging folder and mark fit too.
        {"a label as long as a name can be", d + "/nuova", std::string(255 - ora_.size() - 1, 'x'),
         d + "/nuova/" + ora_ + " " + std::string(255 - ora_.size() - 1, 'x')},
        // Refused before the folder it would go in is made.
        {"a label one byte too long", d + "/altra", std::string(256 - ora_.size() - 1, 'x'),
         "errore: " + d + "/altra/" + ora_ + " " + std::string(256 - ora_.size() - 1, 'x') +
             " could not be created: File name too long"},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.descrizione);
        const auto fatta = esporta(stato_, {}, caso.dove, caso.etichetta);
        // A success shows as its folder and a failure as its message, so one column of the table
        // serves both outcomes.
        EXPECT_EQ(fatta ? fatta->cartella.string() : esito(fatta), caso.atteso);
    }
    // Equality with a single name also proves that the staging folder is gone after a success.
    EXPECT_EQ(nomi(dove / "nuova"),
              std::set<std::string>{ora_ + " " + std::string(255 - ora_.size() - 1, 'x')});
    EXPECT_FALSE(fs::exists(dove / "altra"));
}

// Every file and folder below `cartella`, as relative paths.
std::set<fs::path> contenuto(const fs::path& cartella) {
    std::set<fs::path> tutto;
    // This iterator does not descend into links to folders unless told to, so such a link counts
    // as one entry.
    for (const auto& voce : fs::recursive_directory_iterator(cartella))
        tutto.insert(fs::relative(voce.path(), cartella));
    return tutto;
}

TEST_F(Esporta, ADestinationIsTakenOnlyInFullAndAsItShows) {
    const test::TempDir x;
    fs::create_directories(x / "Exports");
    const std::string e = (x / "Exports").string();
    const std::string pieno =
        "a folder path must be given in full, from \"/\", with no \".\" or \"..\" in it";
    const std::string leggibile = "a folder path cannot hold control characters or text-direction marks";
    struct Caso {
        std::string dove;
        std::string perche;
    };
    // ".." is refused even where it would lead to an existing folder, as e + "/.." does. In the
    // last group the message quotes only the part at fault: " nome" for "/ nome/sotto" and ".x"
    // for "/nuova/.x".
    const std::vector<Caso> casi = {
        {e + "/../fuori", pieno},
        {e + "/./qui", pieno},
        {e + "/..", pieno},
        {e + "/qui/.", pieno},
        {"Exports", pieno},
        {e + "/a\nb", leggibile},
        {e + "/a\tb", leggibile},
        {e + "/a\x7F", leggibile},
        {e + "/\x1B[31m", leggibile},
        {e + "/x\u202Eb", leggibile},
        {e + "/\u2067y", leggibile},
        {e + "/a\u200Eb", leggibile},
        {e + "/\u061Cx", leggibile},
        {e + "/a\u0085b", leggibile},
        {e + "/\u009B31m", leggibile},
        // Folders it would make under names a listing hides or shows other than written.
        {e + "/   ", "\u201C   \u201D: the name cannot be empty"},
        {e + "/nome ", "\u201Cnome \u201D: the name cannot begin or end with blanks"},
        {e + "/ nome/sotto", "\u201C nome\u201D: the name cannot begin or end with blanks"},
        {e + "/.nascosto", "\u201C.nascosto\u201D: the name cannot begin with a dot, which would hide it"},
        {e + "/nuova/.x", "\u201C.x\u201D: the name cannot begin with a dot, which would hide it"},
    };
    const fs::path da_dove = fs::current_path();
    // From here the relative "Exports" names a folder that does exist, so it can only be refused
    // for its form. The previous working folder must be put back, since it is shared by the whole
    // process.
    fs::current_path(x.path());
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.dove);
        EXPECT_EQ(esito(esporta(stato_, {6}, caso.dove, std::nullopt)),
                  "errore: " + caso.dove + " could not be created: " + caso.perche);
        EXPECT_EQ(contenuto(x.path()), std::set<fs::path>{"Exports"}) << "nothing is made anywhere";
    }
    fs::current_path(da_dove);
    // Letters of any script are names like the others.
    const auto fatta = esporta(stato_, {6}, e + "/\u00C9t\u00E9 \u05D0", std::nullopt);
    ASSERT_TRUE(fatta) << fatta.error();
    EXPECT_EQ(nomi(fatta->cartella), std::set<std::string>{"006_P 6.tessaril"});
    // A folder that is there already is the user's, whatever its name.
    fs::create_directories(x / ".mia");
    const auto nella_mia = esporta(stato_, {6}, (x / ".mia").string(), std::nullopt);
    ASSERT_TRUE(nella_mia) << nella_mia.error();
}

const std::string NELLA_LIBRERIA =
    "errore: That folder is the library that keeps your backups or lies inside "
    "it: please export to a folder apart from the library.";

TEST_F(Esporta, NothingIsExportedIntoTheLibrary) {
    // Not even a library that is not there yet is made by an export.
    EXPECT_EQ(esito(esporta(stato_, {6}, radice().string(), std::nullopt)), NELLA_LIBRERIA);
    // The parent is checked, not just the library, because making the library's folder would have
    // needed its parent first.
    EXPECT_FALSE(fs::exists(radice().parent_path()));

    const fs::path unita = radice() / "8D7A3B2C1E0F";
    fs::create_directories(unita / "snapshots");
    fs::create_directory_symlink(unita, casa() / "all'unita");
    const auto libreria = contenuto(radice());
    // The list covers the library itself, folders in it, a path whose last two levels are not
    // there yet, and the same through a link. The last two are written outside the library, so
    // comparing the path's text alone would let them through.
    for (const fs::path& dove : {radice(), unita, unita / "snapshots", unita / "nuova" / "sotto",
                                 casa() / "all'unita", casa() / "all'unita" / "nuova"}) {
        SCOPED_TRACE(dove.string());
        EXPECT_EQ(esito(esporta(stato_, {6}, dove.string(), std::nullopt)), NELLA_LIBRERIA);
        EXPECT_EQ(contenuto(radice()), libreria) << "nothing is made in the library";
    }
    // Beside it, or in a folder that holds it, an export is like any other.
    for (const fs::path& dove : {radice().parent_path(), casa()}) {
        SCOPED_TRACE(dove.string());
        const auto fatta = esporta(stato_, {6}, dove.string(), std::nullopt);
        ASSERT_TRUE(fatta) << fatta.error();
        EXPECT_EQ(nomi(fatta->cartella), std::set<std::string>{"006_P 6.tessaril"});
    }
    EXPECT_EQ(contenuto(radice()), libreria);
}

TEST_F(Esporta, AChosenFolderThatNowLeadsIntoTheLibraryIsNotUsed) {
    const fs::path c = casa() / "c";
    // The choice has to be made while c is an ordinary folder. Swapping c for a link afterwards
    // leaves the stored choice as it was but makes it lead elsewhere.
    ASSERT_TRUE(cartella::cartella_scegli(c.string()));
    const fs::path unita = radice() / "8D7A3B2C1E0F";
    fs::create_directories(unita);
    fs::remove_all(c);
    fs::create_directory_symlink(unita, c);
    const auto libreria = contenuto(radice());
    // It counts as none chosen: the export goes to the proposal.
    EXPECT_EQ(cartella_program(), (cartella::proposta() / "Exports").string());
    const auto fatta = esporta(stato_, {6}, std::nullopt, std::nullopt);
    ASSERT_TRUE(fatta) << fatta.error();
    EXPECT_EQ(fatta->cartella, cartella::proposta() / "Exports" / (ora_ + " 1 selected"));
    EXPECT_EQ(contenuto(radice()), libreria);

    // A folder of its own again, but its Exports a link into the library: the export is refused.
    fs::remove(c);
    fs::create_directory(c);
    fs::create_directory_symlink(unita, c / "Exports");
    // The choice counts again, so the export aims at the Exports inside c. This time there is no
    // falling back to the proposal: the link found there ends the export.
    ASSERT_EQ(cartella::scelta(), c);
    EXPECT_EQ(esito(esporta(stato_, {6}, std::nullopt, std::nullopt)), NELLA_LIBRERIA);
    EXPECT_EQ(contenuto(radice()), libreria);
}

TEST_F(Esporta, NothingReadMeansNothingExportedAndNothingMade) {
    stato::Stato vuoto;
    EXPECT_EQ(esito(esporta(vuoto, {}, std::nullopt, std::nullopt)),
              "errore: nothing has been read yet, so there is nothing to export");
    // Even the default destination must not be created when there is nothing to put in it.
    EXPECT_FALSE(fs::exists(cartella::proposta()));
}

TEST_F(Esporta, AFileThatCannotBeWrittenStopsTheExportLeavingNoFolder) {
    const test::TempDir dove;
    test::FileOpsGuasti ops;
    const atomic::ScopedFileOps usa(ops);
    // One file takes an open, a write and a close; what comes before them is the record of the export and
    // the staging folder's making, which ends with its mkdir.
    ASSERT_TRUE(esporta(stato_, {6}, dove.path().string(), "prova"));
    // The first export has already made any folders it needed, so after this reset the log shows
    // an export that finds them in place, like the one that is to fail.
    ops.reset();
    ASSERT_TRUE(esporta(stato_, {6}, dove.path().string(), "prova"));
    const auto fatta_la_cartella = std::find(ops.log().begin(), ops.log().end(), "mkdir");
    // Adding one turns the position of mkdir into the number of calls up to and including it.
    // Slots 6 and 7 then take 3 * 2 = 6 calls, and the next one is the open for slot 8. If mkdir
    // were the fifth call, the twelfth would fail.
    const auto prima = static_cast<std::size_t>(fatta_la_cartella - ops.log().begin()) + 1;
    ops.reset();
    ops.fail_at(prima + 3 * 2 + 1, ENOSPC);
    const auto fatta = esporta(stato_, {6, 7, 8, 9}, dove.path().string(), std::nullopt);
    const fs::path cartella = dove / (ora_ + " 4 selected");
    // The message gives the path under the final folder name, although the file was being written
    // in the staging folder.
    EXPECT_EQ(esito(fatta), "errore: " + (cartella / "008_P 8.tessaril").string() +
                                " could not be written: No space left on device");
    EXPECT_EQ(nomi(dove.path()), (std::set<std::string>{ora_ + " prova", ora_ + " prova (2)"}));
}

// Killed at any of its file calls, an export leaves its whole folder or none under a name the user sees;
// what it left beside, in whichever folder the user picked, is what the next start clears away.
TEST_F(Esporta, AKilledExportLeavesItsWholeFolderOrNone) {
    const test::TempDir dove;
    std::size_t chiamate = 0;
    {
        // This uninterrupted run provides both the number of calls to cut at and the files to
        // compare with. The block ends the swap of file operations before the loop starts.
        test::FileOpsGuasti ops;
        const atomic::ScopedFileOps usa(ops);
        ASSERT_TRUE(esporta(stato_, {6, 7, 8}, (dove / "intera").string(), std::nullopt));
        chiamate = ops.calls();
    }
    const std::set<std::string> intera = nomi(dove / "intera" / (ora_ + " 3 selected"));
    ASSERT_EQ(intera.size(), 3u);
    for (std::size_t n = 1; n <= chiamate; ++n) {
        SCOPED_TRACE(n);
        // Each round has a destination of its own, so no earlier export can push the folder name
        // to a counter.
        const fs::path qui = dove / std::to_string(n);
        // The kill ends the process that makes the call, so the export runs in a child and the
        // parent remains to clear up and look.
        test::killed_after([&] {
            test::FileOpsGuasti ops;
            ops.kill_at(n);
            const atomic::ScopedFileOps usa(ops);
            (void)esporta(stato_, {6, 7, 8}, qui.string(), std::nullopt);
        });
        sgombera_esportazioni_interrotte();
        const fs::path registro = luoghi::esportazioni_in_corso();
        EXPECT_TRUE(!fs::exists(registro) || fs::is_empty(registro));
        // The export may have died before making the destination, which has to be tested first
        // because listing a missing folder throws. An empty destination is the other way of having
        // nothing.
        if (!fs::exists(qui)) continue;
        const auto rimasti = nomi(qui);
        if (rimasti.empty()) continue;
        ASSERT_EQ(rimasti, std::set<std::string>{ora_ + " 3 selected"});
        EXPECT_EQ(nomi(qui / (ora_ + " 3 selected")), intera);
        // The names alone would not reveal a file cut short, so the bytes are compared too.
        for (const std::string& file : intera)
            EXPECT_EQ(atomic::leggi(qui / (ora_ + " 3 selected") / file).value(),
                      atomic::leggi(dove / "intera" / (ora_ + " 3 selected") / file).value());
    }
}

TEST_F(Esporta, TheExportsFolderIsInTheChosenFolderElseInTheProposal) {
    // The same two calls answer differently once a folder is chosen, so the result must be worked
    // out at each call and not kept from the first.
    EXPECT_EQ(cartella_program(), (cartella::proposta() / "Exports").string());
    EXPECT_EQ(cartella_import(), cartella::proposta() / "Imports");
    ASSERT_TRUE(cartella::cartella_scegli((casa() / "scelta").string()));
    EXPECT_EQ(cartella_program(), (casa() / "scelta" / "Exports").string());
    EXPECT_EQ(cartella_import(), casa() / "scelta" / "Imports");
}

} // namespace
} // namespace tessaril::esporta
