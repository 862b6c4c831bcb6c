/*
 * Checks what opening a folder of programs answers: its rows, sub-folders with counts, way up and
 * breadcrumbs, and the error when it cannot be listed. The fixture's constructor chooses a user
 * folder and writes four programs at different depths; a test adds whatever else it needs. Tests
 * call `apri_cartella` directly or through `apri`, which turns the answer into JSON. A successful
 * opening also leaves the folder's programs and path in `stato_`, so some tests look there too.
 */
#include "tessaril-app/funzioni/cartella/sfoglia.h"

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-app/tests/esito.h"
#include "tessaril-app/tests/mappe.h"
#include "tessaril-library/atomic.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tessaril::sfoglia {
namespace {

namespace fs = std::filesystem;

class Sfoglia : public test::CasaFinta {
  protected:
    // The base class and the members are set up before this body runs, so `casa()` and `utente`
    // can be used here.
    Sfoglia() {
        EXPECT_TRUE(cartella::cartella_scegli(utente.string()));
        metti(utente / "Exports" / "2026 all" / "007_Bass.tessaril", 7);
        metti(utente / "Exports" / "2026 all" / "Lead.tessaril", 8);
        metti(utente / "Packs" / "Uno" / "a" / "b" / "001_x.tessaril", 9);
        metti(utente / "Packs" / "Uno" / "a" / "b" / "c" / "002_troppo giu.tessaril", 10);
    }

    // Returns nothing because ASSERT_TRUE leaves with a plain return; a failed write therefore
    // ends this helper, not the whole test.
    static void metti(const fs::path& file, std::uint32_t seme, std::string_view nome = "") {
        fs::create_directories(file.parent_path());
        const auto programma = test::programma(nome, seme);
        ASSERT_TRUE(atomic::scrivi(file, programma.bytes()));
    }

    // A failed opening is recorded with its reason and answered as a null JSON value.
    nlohmann::ordered_json apri(const fs::path& percorso) {
        auto locale = apri_cartella(stato_, percorso.string());
        EXPECT_TRUE(locale) << (locale ? "" : locale.error());
        return locale ? nlohmann::ordered_json(*locale) : nlohmann::ordered_json();
    }

    const fs::path utente = casa() / "programmi";
    stato::Stato stato_;
};

TEST_F(Sfoglia, TheUserFolderShowsItsThreeFoldersWithTheirCounts) {
    const auto l = apri(utente);
    const std::string u = utente.string();
    // Comparing the dumped text pins the order of the keys as well. Imports must appear with 0
    // although the fixture puts no file there.
    EXPECT_EQ(l["cartelle"].dump(), R"([{"nome":"Exports","percorso":")" + u + R"(/Exports","quanti":2},)" +
                                        R"({"nome":"Imports","percorso":")" + u +
                                        R"(/Imports","quanti":0},)" + R"({"nome":"Packs","percorso":")" + u +
                                        R"(/Packs","quanti":1}])")
        << "a file four levels below a sub-folder is not counted";
    EXPECT_EQ(l["su"], nullptr);
    EXPECT_EQ(l["briciole"], nlohmann::ordered_json({"programmi"}));
    EXPECT_EQ(l["cartella"], u);
}

TEST_F(Sfoglia, WayUpAndBreadcrumbsFollowTheUserFolder) {
    const test::TempDir fuori;
    struct Caso {
        fs::path percorso;
        nlohmann::ordered_json su;
        nlohmann::ordered_json briciole;
    };
    // A dot step and a trailing slash must change nothing, so the first two cases expect the same
    // answer. The user folder has no way up, and a folder outside it shows just its own name.
    const std::vector<Caso> casi = {
        {utente / "Exports" / "2026 all",
         (utente / "Exports").string(),
         {"programmi", "Exports", "2026 all"}},
        {utente.string() + "/Exports/./2026 all/",
         (utente / "Exports").string(),
         {"programmi", "Exports", "2026 all"}},
        {utente.string() + "/", nullptr, {"programmi"}},
        {fuori.path(), nullptr, {fuori.path().filename().string()}},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.percorso.string());
        const auto l = apri(caso.percorso);
        EXPECT_EQ(l["su"], caso.su);
        EXPECT_EQ(l["briciole"], caso.briciole);
    }
}

// A staging folder is known by its mark: a folder the user named like one (a rename to "Take.incompleto.x",
// a pack whose name ends so) is the user's and shows.
TEST_F(Sfoglia, SubFoldersLeaveOutHiddenAndStagingFoldersAndSortIgnoringCase) {
    const test::TempDir c;
    for (const char* nome : {"Cherry", "banana", "Apple", ".nascosta", "Pacco.incompleto.123",
                             "Take.incompleto.x", "Live 1.incompleto.456", "\xC3\xA9t\xC3\xA9"})
        fs::create_directories(c / nome);
    std::ofstream(c / ".Pacco.incompleto.123.segno").flush();
    // The byte 0xFF never occurs in valid UTF-8, so this name cannot stand in JSON text; the
    // folder is expected to be left out.
    fs::create_directories(c / std::string("rotta\xFF"));
    fs::create_directory_symlink(utente / "Exports", c / "collegata");
    std::ofstream(c / "un file") << "x";
    const auto l = apri(c.path());
    std::vector<std::string> nomi;
    for (const auto& s : l["cartelle"])
        nomi.push_back(s["nome"]);
    EXPECT_EQ(nomi,
              (std::vector<std::string>{"Apple", "banana", "Cherry", "collegata", "Live 1.incompleto.456",
                                        "Take.incompleto.x", "\xC3\xA9t\xC3\xA9"}));
    // Index 3 is `collegata`: the link is followed, and the two programs below Exports are counted
    // through it.
    EXPECT_EQ(l["cartelle"][3]["quanti"], 2);
}

TEST_F(Sfoglia, NumberedAndUnnumberedFilesAndBadOnes) {
    const fs::path c = utente / "Exports" / "2026 all";
    std::ofstream(c / "corto.tessaril") << std::string(1275, 'x');
    fs::create_directories(c / "cartella.tessaril");
    // Opening a pipe for reading normally waits for a writer, and none comes here: a listing that
    // did so would hang.
    ASSERT_EQ(::mkfifo((c / "tubo.tessaril").c_str(), 0600), 0);
    std::ofstream(c / "note.txt") << "x";
    const auto locale = apri_cartella(stato_, c.string());
    ASSERT_TRUE(locale) << locale.error();
    ASSERT_EQ(locale->righe.size(), 2u);
    EXPECT_EQ(locale->righe[0].slot, 7);
    EXPECT_EQ(locale->righe[0].etichetta, modello::riga(7, test::programma("", 7)).etichetta);
    EXPECT_FALSE(locale->righe[0].etichetta.empty());
    EXPECT_EQ(locale->righe[1].nome, "Lead");
    // A file without a number gets a slot of 1000 or more, beyond the instrument's 500, and no
    // label.
    EXPECT_GE(locale->righe[1].slot, 1000);
    EXPECT_EQ(locale->righe[1].etichetta, "");
    EXPECT_EQ(locale->saltati, 3u) << "the short file, the folder and the pipe";
    EXPECT_EQ(locale->rinominati.size(), 2u);
    EXPECT_EQ(stato_.cartella()->size(), 2u);
    EXPECT_EQ(*stato_.cartella_percorso(), c);
}

TEST_F(Sfoglia, AFolderThatCannotBeListedFailsAndKeepsTheFolderMap) {
    apri(utente / "Exports" / "2026 all");
    std::ofstream(casa() / "un file") << "x";
    // A missing path, a plain file, a name holding a zero byte and a relative path. The length 3
    // is needed because the text would otherwise end at the zero byte.
    for (const std::string& via : {(casa() / "via").string(), (casa() / "un file").string(),
                                   std::string("a\0b", 3), std::string("Exports")}) {
        SCOPED_TRACE(via);
        const auto locale = apri_cartella(stato_, via);
        EXPECT_FALSE(locale);
        // These are still the two programs of the folder opened first; a failed opening must
        // neither replace nor empty them.
        EXPECT_EQ(stato_.cartella()->size(), 2u);
        EXPECT_EQ(*stato_.cartella_percorso(), utente / "Exports" / "2026 all");
    }
    EXPECT_EQ(test::esito(apri_cartella(stato_, (casa() / "via").string())),
              "errore: No such file or directory");
}

TEST_F(Sfoglia, CountsGoThreeLevelsDownAndTakeHiddenFilesToo) {
    const test::TempDir c;
    for (const char* file : {"a.tessaril", ".b.TESSARIL", "x/c.tessaril", "x/y/z/d.tessaril",
                             "x/y/z/w/e.tessaril", "x.incompleto.1/f.tessaril", "g.txt"}) {
        fs::create_directories((c / file).parent_path());
        std::ofstream(c / file) << "x";
    }
    // Depth 0 takes a.tessaril and .b.TESSARIL. Depth 3 adds x/c, x/y/z/d and the file in
    // x.incompleto.1, making 5; depth 4 reaches x/y/z/w/e, the sixth.
    EXPECT_EQ(conta_tessaril(c.path(), 0), 2u);
    EXPECT_EQ(conta_tessaril(c.path(), 3), 5u);
    EXPECT_EQ(conta_tessaril(c.path(), 4), 6u);
    EXPECT_EQ(conta_tessaril(c / "via", 3), 0u);
}

} // namespace
} // namespace tessaril::sfoglia
