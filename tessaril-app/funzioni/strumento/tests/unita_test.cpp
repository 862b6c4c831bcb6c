/*
 * Runs the commands that tie the connected board's serial to a named unit, checking both the
 * answer they return and the text they leave in unita.txt. ricorda_unita puts a serial in the
 * shared state, and has to come first: unita_stato and unita_registra take the board from there.
 * unita_stato looks that serial up in the registry and splits the units into the board's own and
 * the others. unita_registra appends, renames or merges a unit, then answers with the same status
 * a fresh lookup would give.
 */
#include "tessaril-app/funzioni/strumento/unita.h"

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/copie.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/funzioni/strumento/informazioni.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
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

using registro::Indice;
using registro::Unita;

namespace fs = std::filesystem;

using test::leggi_file;

// ---- The unit commands

class UnitaComandi : public test::CasaFinta {
  protected:
    // Puts the version 1 header in front, so a test passes only the unit records; a test that
    // needs another version has to plant the file itself.
    void registro(const std::string& corpo) {
        test::pianta_file(radice() / "unita.txt", "tessaril-unita 1\n" + corpo);
    }
    // Gives back the raw text, not the parsed index, so the comparisons also pin field order,
    // indentation and left-out lines.
    std::string registro() const { return leggi_file(radice() / "unita.txt"); }

    stato::Stato stato_;
};

TEST_F(UnitaComandi, StatusIsNullWithoutSerialAndSplitsTheUnits) {
    EXPECT_EQ(unita_stato(stato_), std::nullopt);
    // U2 and U4 both list CUR and the first in file order wins. U3 lists no serial at all and
    // still counts among the others.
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
    // The dump goes through ordered_json because a plain nlohmann json object sorts its keys,
    // which would hide the order being checked.
    StatoUnita stato{"CUR", Unita{"U2", "Mine", "TS", {"OLD", "CUR"}}, {{"U1", "", "", {}}}};
    EXPECT_EQ(nlohmann::ordered_json(stato).dump(),
              R"({"uid":"CUR","unita":{"cartella":"U2","nome":"Mine","seriale":"TS","uid":["OLD","CUR"]},)"
              R"("altre":[{"cartella":"U1","nome":"","seriale":"","uid":[]}]})");
    // With no unit the key stays in the output with a null value; it is not dropped.
    stato.unita.reset();
    EXPECT_EQ(nlohmann::ordered_json(stato).dump(), R"({"uid":"CUR","unita":null,"altre":[{"cartella":"U1",)"
                                                    R"("nome":"","seriale":"","uid":[]}]})");
}

TEST_F(UnitaComandi, RegisterNeedsASerial) {
    // The state starts without a serial, and the refusal comes before the root folder is created.
    EXPECT_EQ(unita_registra(stato_, "Tessaril", "", std::nullopt).error(), "no instrument connected");
    EXPECT_FALSE(fs::exists(radice()));
}

TEST_F(UnitaComandi, RegisteringANewBoardAppendsAUnitCreatingTheRoot) {
    ricorda_unita(stato_, "8D7A3B2C1E0F");
    // Without a folder to merge into, an unlisted serial serves twice: as the new unit's folder
    // and as its first uid. Spaces and tabs around both texts are trimmed.
    auto stato = unita_registra(stato_, "  Studio Tessaril \t", " TS-000123 ", std::nullopt);
    ASSERT_TRUE(stato) << stato.error();
    EXPECT_EQ(registro(), "tessaril-unita 1\nunit 8D7A3B2C1E0F\n  nome Studio Tessaril\n  seriale TS-000123\n"
                          "  uid 8D7A3B2C1E0F\n");
    const Unita nuova{"8D7A3B2C1E0F", "Studio Tessaril", "TS-000123", {"8D7A3B2C1E0F"}};
    EXPECT_EQ(*stato, (StatoUnita{"8D7A3B2C1E0F", nuova, {}}));

    ricorda_unita(stato_, "NEXT");
    stato = unita_registra(stato_, "Second", "", std::nullopt);
    ASSERT_TRUE(stato) << stato.error();
    EXPECT_EQ(stato->unita, (Unita{"NEXT", "Second", "", {"NEXT"}}));
    EXPECT_EQ(stato->altre, std::vector<Unita>{nuova}) << "appended after the existing units";
    EXPECT_EQ(Indice::carica(radice()).unita.back().cartella, "NEXT");
}

TEST_F(UnitaComandi, RenamingReplacesBothFieldsOnOneLineEach) {
    registro("unit U1\n  nome Old\n  seriale TS-1\n  uid CUR\n");
    ricorda_unita(stato_, "CUR");
    // CUR is already listed by U1, so this edits that unit and appends none. The line break inside
    // the name becomes a space, since the format holds one field per line, and the empty seriale
    // removes its line.
    const auto stato = unita_registra(stato_, "Two\nlines ", "", std::nullopt);
    ASSERT_TRUE(stato) << stato.error();
    EXPECT_EQ(registro(), "tessaril-unita 1\nunit U1\n  nome Two lines\n  uid CUR\n");
    EXPECT_EQ(stato->unita, (Unita{"U1", "Two lines", "", {"CUR"}})) << "the answer is what the file holds";
    EXPECT_EQ(unita_stato(stato_), *stato);
}

TEST_F(UnitaComandi, MergingAddsTheBoardAndKeepsWhatIsNotGiven) {
    registro("unit U1\n  nome Studio\n  seriale TS-1\n  uid OLD\nunit U2\n  uid NEW\n");
    ricorda_unita(stato_, "NEW");
    // When merging, an empty text means keep, unlike in a rename, where it clears the field. The
    // blank name counts as empty once trimmed.
    auto stato = unita_registra(stato_, " ", "", std::string("U1"));
    ASSERT_TRUE(stato) << stato.error();
    const Unita unita{"U1", "Studio", "TS-1", {"OLD", "NEW"}};
    EXPECT_EQ(stato->unita, unita) << "the merged unit comes first in the file";
    EXPECT_TRUE(stato->altre.empty()) << "U2 still lists the board, so it is not another unit";
    // U2 still lists NEW after the merge; the lookup settles on U1 only because U1 stands earlier
    // in the file.
    EXPECT_EQ(Indice::carica(radice()).unita[1].uid, std::vector<std::string>{"NEW"}) << "nothing is removed";
    EXPECT_EQ(luoghi::libreria(stato_)->unit(), "U1") << "the board now uses the unit's library";

    stato = unita_registra(stato_, "Renamed", "TS-2", std::string("U1"));
    ASSERT_TRUE(stato) << stato.error();
    EXPECT_EQ(stato->unita, (Unita{"U1", "Renamed", "TS-2", {"OLD", "NEW"}}))
        << "a listed board is not added again";
}

TEST_F(UnitaComandi, MergingABoardNoUnitListedMakesItThatUnit) {
    registro("unit U1\n  uid OLD\nunit U2\n  uid OTHER\n");
    ricorda_unita(stato_, "NEW");
    // The target is deliberately the second unit: no other one lists NEW, so file order plays no
    // part here.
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
    // Folder names are matched with their case, so u1 does not find U1.
    EXPECT_EQ(unita_registra(stato_, "x", "", std::string("u1")).error(), "no such instrument in the index");

    // A new unit takes its folder name from the serial, so one that is not a plain name is
    // refused.
    ricorda_unita(stato_, "../x");
    EXPECT_EQ(
        unita_registra(stato_, "x", "", std::nullopt).error(),
        "this instrument's USB serial cannot be recorded: a library folder name is 1 to 64 letters, digits, "
        "dots, underscores or hyphens, not starting with a dot. Nothing was written.");
    // A merge needs no new folder name, yet the serial is still checked: written as it is, its
    // line break would add a second uid line to U1.
    ricorda_unita(stato_, "NEW\n  uid OLD");
    EXPECT_FALSE(unita_registra(stato_, "x", "", std::string("U1")));
    EXPECT_EQ(registro(), prima);

    test::pianta_file(radice() / "unita.txt", "tessaril-unita 2\nunit FUTURE\n");
    ricorda_unita(stato_, "NEW");
    // rfind from position 0 is a prefix test; the rest of the message is left unpinned.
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
        // Counts the file operations of one load. The block ends before the failing set is
        // installed, so only one replacement is active at a time.
        test::FileOpsGuasti conta;
        atomic::ScopedFileOps usa(conta);
        (void)Indice::carica(radice());
        // If the load takes 3 calls, the open is call 4 and the write call 5, found at index 4 of
        // the log.
        scrittura = conta.calls() + 2;
    }
    test::FileOpsGuasti ops;
    atomic::ScopedFileOps usa(ops);
    ops.fail_at(scrittura, ENOSPC);
    const auto stato = unita_registra(stato_, "x", "", std::nullopt);
    ASSERT_FALSE(stato);
    EXPECT_EQ(stato.error(), atomic::IoError::from_errno(ENOSPC).text);
    // Proves the failure hit the write: if the command made a different number of calls, the count
    // above would point at another operation.
    EXPECT_EQ(ops.log()[scrittura - 1], "write");
    EXPECT_EQ(registro(), prima);
    EXPECT_EQ(std::distance(fs::directory_iterator(radice()), fs::directory_iterator()), 1)
        << "no temporary file is left";
}

TEST_F(UnitaComandi, RememberingAUnitSetsTheSerialEvenToEmpty) {
    ricorda_unita(stato_, "U7");
    EXPECT_EQ(*stato_.serie(), "U7");
    // An empty serial overwrites the remembered one, which puts the status back to none.
    ricorda_unita(stato_, "");
    EXPECT_EQ(*stato_.serie(), "");
    EXPECT_EQ(unita_stato(stato_), std::nullopt);
}

} // namespace
} // namespace tessaril::unita
