/*
 * Checks what a drop of files does: each acceptable one is copied into the chosen folder's
 * Imports, or read where it lies, and its program joins the numbered rows of the open folder under
 * a name drawn from the file. The fixture chooses a user folder under a pretended home and keeps a
 * separate temporary folder for files that come from outside. Tests write programs there, import
 * them into one state, and compare the returned view with that state and with Imports. The state
 * is kept between the imports of a test, so rows and numbers build up.
 */
#include "tessaril-app/funzioni/cartella/importa.h"

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/funzioni/cartella/esporta.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-app/tests/mappe.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/testo.h"
#include "tests/support/child_process.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tessaril::importa {
namespace {

namespace fs = std::filesystem;

class Importa : public test::CasaFinta {
  protected:
    // Members are initialised before this body runs, so utente is ready although it is declared
    // further down. ASSERT_TRUE cannot be used in a constructor, since it returns from the
    // function.
    Importa() { EXPECT_TRUE(cartella::cartella_scegli(utente.string())); }

    // Makes the parent folders, writes one program and hands back its path. The name inside is
    // "INIT" unless given, so it usually differs from the file's and the import reports a rename;
    // passing the file's stem as nome avoids that.
    static fs::path metti(const fs::path& file, std::uint32_t seme, std::string_view nome = "INIT") {
        fs::create_directories(file.parent_path());
        const auto programma = test::programma(nome, seme);
        EXPECT_TRUE(atomic::scrivi(file, programma.bytes()));
        return file;
    }

    // Takes in whatever Imports holds, links and leftover temporaries included, so comparing it
    // with an exact set also catches stray files.
    std::set<std::string> importati() const {
        std::set<std::string> n;
        for (const auto& voce : fs::directory_iterator(utente / "Imports"))
            n.insert(voce.path().filename().string());
        return n;
    }

    const fs::path utente = casa() / "programmi";
    const test::TempDir scrivania_;
    stato::Stato stato_;
};

TEST_F(Importa, ADroppedFileIsCopiedIntoImportsAndTakesNumberZero) {
    const fs::path file = metti(scrivania_ / "Warm Strings.tessaril", 1);
    const auto locale = importa_file(stato_, {file.string()});
    const nlohmann::ordered_json json = locale;
    EXPECT_EQ(json["cartella"], "1 dropped file");
    EXPECT_EQ(json["saltati"], 0);
    EXPECT_EQ(json["cartelle"], nlohmann::ordered_json::array());
    EXPECT_EQ(json["su"], nullptr);
    EXPECT_EQ(json["briciole"], nlohmann::ordered_json::array());
    ASSERT_EQ(locale.righe.size(), 1u);
    EXPECT_EQ(locale.righe[0].slot, 0);
    EXPECT_EQ(locale.righe[0].nome, "Warm Strings");
    // "INIT" gives way to the file's stem, and the entry has a null slot even though the row got
    // number 0. Nothing is shortened, because "Warm Strings" has 12 characters and a name can keep
    // 16.
    EXPECT_EQ(
        json["rinominati"].dump(),
        R"([{"slot":null,"file":"Warm Strings.tessaril","prima":"INIT","dopo":"Warm Strings","accorciato":false}])");
    EXPECT_EQ(importati(), std::set<std::string>{"Warm Strings.tessaril"});
    // The new name lives only in the state: the copy has the very bytes of the dropped file, with
    // "INIT" still inside.
    EXPECT_EQ(atomic::leggi(utente / "Imports" / "Warm Strings.tessaril").value(),
              atomic::leggi(file).value());
    EXPECT_EQ(stato_.cartella()->at(0).name(), "Warm Strings");
}

// The temporary a copy is written under has a name of its own fixed length: a dropped file whose name is as
// long as the system allows is copied all the same, and a second copy's counter takes the end of its stem.
TEST_F(Importa, AFileWhoseNameIsAsLongAsTheSystemAllowsIsCopied) {
    std::set<std::string> attesi;
    for (const std::size_t lunghezza : {std::size_t(232), std::size_t(245), std::size_t(255)}) {
        SCOPED_TRACE(lunghezza);
        // Three digits, lunghezza - 12 letters and the nine characters of ".tessaril" add up to
        // lunghezza. For 255 the stem is 246 long.
        const std::string stem = std::to_string(lunghezza) + std::string(lunghezza - 12, 'L');
        const fs::path file = scrivania_ / (stem + ".tessaril");
        const auto programma = test::programma("INIT", static_cast<std::uint32_t>(lunghezza));
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(programma.bytes().data()),
                   std::streamsize(programma.bytes().size()));
        // The same path twice in one call makes the second copy need a counter.
        const auto locale = importa_file(stato_, {file.string(), file.string()});
        EXPECT_EQ(locale.saltati, 0u);
        // " (2).tessaril" takes 13 bytes and leaves 242 for the stem. Only the 246-byte stem is
        // cut, by four; those of 223 and 236 bytes stay whole.
        const std::string secondo =
            stem.substr(0, std::min(stem.size(), std::size_t(255 - 13))) + " (2).tessaril";
        attesi.insert({stem + ".tessaril", secondo});
        for (const std::string& copia : {stem + ".tessaril", secondo})
            EXPECT_EQ(atomic::leggi(utente / "Imports" / copia).value(), atomic::leggi(file).value());
        // The highest number belongs to the copy taken last. Its program name stops at 16
        // characters, long before the counter, so both copies end up with the same one.
        EXPECT_EQ(stato_.cartella()->rbegin()->second.name(), stem.substr(0, 16));
    }
    EXPECT_EQ(importati(), attesi);
}

TEST_F(Importa, TheSubFoldersOfTheFolderOpenedAreCountedAgainAfterEachDrop) {
    ASSERT_TRUE(sfoglia::apri_cartella(stato_, utente.string()));
    // A missing row yields a text that cannot equal a count, so the test fails with a readable
    // message and does not dereference the end iterator.
    const auto imports = [&](const sfoglia::Locale& locale) {
        const auto c = std::ranges::find(locale.cartelle, "Imports", &sfoglia::Sottocartella::nome);
        return c == locale.cartelle.end() ? std::string("no row") : std::to_string(c->quanti);
    };
    // The folder is not opened again between the drops, so the new count must come with each
    // import's own answer.
    EXPECT_EQ(imports(importa_file(stato_, {metti(scrivania_ / "One.tessaril", 1).string()})), "1");
    const auto secondo = importa_file(stato_, {metti(scrivania_ / "Two.tessaril", 2).string()});
    EXPECT_EQ(imports(secondo), "2");
    EXPECT_EQ(secondo.cartelle.front().percorso, utente / "Exports");
    // The drop adds programs to the view but leaves the open folder where it was.
    EXPECT_EQ(*stato_.cartella_percorso(), utente);
}

TEST_F(Importa, ATakenNameGetsACounterAndNothingThereIsEverReplaced) {
    // The name inside already equals the file's stem, so the first import has nothing to rename.
    const fs::path file = metti(scrivania_ / "Bass.tessaril", 2, "Bass");
    fs::create_directories(utente / "Imports");
    // A link to nowhere under the next name: an open that followed it would create its target.
    fs::create_symlink(casa() / "bersaglio", utente / "Imports" / "Bass (3).tessaril");
    std::vector<std::string> nomi;
    for (int i = 0; i < 3; ++i) {
        const auto locale = importa_file(stato_, {file.string()});
        // With no rename on the first pass, the row's name is taken. Later copies are called "Bass
        // (2)" and so on, which differs from the "Bass" inside, so a rename is reported and its
        // file shows which counter was used. The third pass finds (3) held by the link and goes on
        // to (4).
        nomi.push_back(locale.rinominati.empty() ? locale.righe.back().nome : locale.rinominati[0].file);
    }
    EXPECT_EQ(nomi, (std::vector<std::string>{"Bass", "Bass (2).tessaril", "Bass (4).tessaril"}));
    EXPECT_EQ(stato_.cartella()->size(), 3u);
    EXPECT_EQ(stato_.cartella()->at(1).name(), "Bass (2)") << "the name comes from the copy's file name";
    EXPECT_FALSE(fs::exists(casa() / "bersaglio"));
    // The link must neither be followed nor be replaced by a copy.
    EXPECT_TRUE(fs::is_symlink(utente / "Imports" / "Bass (3).tessaril"));
}

// A copy whose name would be hidden by a listing, or show other than written, takes a name that shows:
// without the blanks at its ends and the dots it begins with, else the program's own name.
TEST_F(Importa, ACopyTakesANameThatShows) {
    struct Caso {
        std::string file;
        std::string copia;
    };
    // The rows share one Imports folder, so their order matters. The second ".nascosto" finds
    // "nascosto" taken and gets (2). ". .tessaril" has nothing left once dots and blanks are
    // removed, falls back to "Pad" and also gets (2), because the first row used that name. A
    // blank inside a name, as in "Mezzo piano", stays.
    const std::vector<Caso> casi = {
        {"   .tessaril", "Pad.tessaril"},
        {".nascosto.tessaril", "nascosto.tessaril"},
        {".nascosto.tessaril", "nascosto (2).tessaril"},
        {" Lead .tessaril", "Lead.tessaril"},
        {". .tessaril", "Pad (2).tessaril"},
        {"Mezzo piano.tessaril", "Mezzo piano.tessaril"},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.file);
        const fs::path file = metti(scrivania_ / caso.file, 3, "Pad");
        const auto locale = importa_file(stato_, {file.string()});
        EXPECT_EQ(locale.saltati, 0u);
        EXPECT_TRUE(importati().count(caso.copia));
        EXPECT_EQ(atomic::leggi(utente / "Imports" / caso.copia).value(), atomic::leggi(file).value());
        fs::remove(file);
    }
    for (const std::string& nome : importati())
        EXPECT_FALSE(testo::nome_nascosto(nome)) << nome;
}

// "Imports" a link into the library, in the chosen folder or the proposed one: no copy is made there, and
// the dropped file is read where it is.
TEST_F(Importa, NoCopyLandsInTheLibrary) {
    const fs::path unita = radice() / "8D7A3B2C1E0F";
    fs::create_directories(unita / "snapshots");
    // Collects every path below the library, so a copy at any depth would show up in the
    // comparison.
    const auto libreria = [&] {
        std::set<std::string> n;
        for (const auto& voce : fs::recursive_directory_iterator(radice()))
            n.insert(voce.path().string());
        return n;
    };
    const fs::path file = metti(scrivania_ / "snapshots.tessaril", 4, "Pad");
    for (const bool scelta : {true, false}) {
        SCOPED_TRACE(scelta ? "chosen" : "proposed");
        // Removing the settings forgets the choice made by the fixture, and Imports is then looked
        // for under the proposal.
        if (!scelta) fs::remove(luoghi::impostazioni());
        const fs::path imports = (scelta ? utente : cartella::proposta()) / "Imports";
        fs::remove_all(imports);
        fs::create_directories(imports.parent_path());
        // One round links to the library itself and the other to a folder inside it, so both
        // depths are tried.
        fs::create_directory_symlink(scelta ? radice() : unita, imports);
        // Makes sure the import would really go through the link; otherwise an unchanged library
        // would prove nothing.
        ASSERT_EQ(esporta::cartella_import(), imports);
        const auto prima = libreria();
        const auto locale = importa_file(stato_, {file.string()});
        EXPECT_EQ(locale.saltati, 0u);
        // The program is still named after its file, not "Pad", just as if it had been copied.
        EXPECT_EQ(locale.righe.back().nome, "snapshots");
        EXPECT_EQ(libreria(), prima);
    }
}

// Killed at any of its file calls, an import leaves the whole copy or none under a name the user sees;
// what it left beside is what the start clears away.
TEST_F(Importa, AKilledImportLeavesTheWholeCopyOrNone) {
    const fs::path file = metti(scrivania_ / "Warm.tessaril", 5, "Warm");
    const fs::path imports = utente / "Imports";
    std::size_t chiamate = 0;
    {
        test::FileOpsGuasti ops;
        const atomic::ScopedFileOps usa(ops);
        importa_file(stato_, {file.string()});
        // An uninterrupted run tells how many file calls there are, and the loop below cuts at
        // each of them in turn.
        chiamate = ops.calls();
    }
    ASSERT_EQ(importati(), std::set<std::string>{"Warm.tessaril"});
    for (std::size_t n = 1; n <= chiamate; ++n) {
        SCOPED_TRACE(n);
        // Imports is emptied each round. A whole copy from an earlier round would otherwise pass
        // for this one's, or push the new one to a counter.
        fs::remove_all(imports);
        fs::create_directories(imports);
        // The killed call takes its process down with it, so the import runs in a child.
        test::killed_after([&] {
            test::FileOpsGuasti ops;
            ops.kill_at(n);
            const atomic::ScopedFileOps usa(ops);
            importa_file(stato_, {file.string()});
        });
        // This has to come before the listing, or the temporary of an interrupted copy would be
        // counted among the names.
        atomic::remove_abandoned_temporaries(imports);
        const auto rimasti = importati();
        if (rimasti.empty()) continue;
        ASSERT_EQ(rimasti, std::set<std::string>{"Warm.tessaril"});
        EXPECT_EQ(atomic::leggi(imports / "Warm.tessaril").value(), atomic::leggi(file).value());
    }
}

TEST_F(Importa, OnlyRegularFilesHoldingOneRecordAreTakenOrCopied) {
    const fs::path buono = metti(scrivania_ / "001_Uno.tessaril", 1, "Uno");
    const fs::path altro = metti(scrivania_ / "Due.TESSARIL", 2, "Due");
    std::ofstream(scrivania_ / "note.txt") << "x";
    // These two are one byte under and one byte over 1276, and neither is taken.
    std::ofstream(scrivania_ / "corto.tessaril") << std::string(1275, 'x');
    std::ofstream(scrivania_ / "lungo.tessaril") << std::string(1277, 'x');
    fs::create_directories(scrivania_ / "cartella.tessaril");
    // A blocking open of a FIFO for reading waits for a writer, and none ever comes here. An
    // import that opened it without first looking at its kind would hang.
    ASSERT_EQ(::mkfifo((scrivania_ / "tubo.tessaril").c_str(), 0600), 0);
    fs::create_symlink(buono, scrivania_ / "collegamento.tessaril");
    // The length 13 keeps the NUL and the extension after it: 3 + 1 + 9. The path before it names
    // a file that was never made.
    const std::vector<std::string> percorsi = {
        buono.string(),
        (scrivania_ / "note.txt").string(),
        (scrivania_ / "corto.tessaril").string(),
        (scrivania_ / "lungo.tessaril").string(),
        (scrivania_ / "cartella.tessaril").string(),
        (scrivania_ / "tubo.tessaril").string(),
        (scrivania_ / "via.tessaril").string(),
        std::string("nul\0.tessaril", 13),
        altro.string(),
        (scrivania_ / "collegamento.tessaril").string(),
    };
    const auto locale = importa_file(stato_, percorsi);
    EXPECT_EQ(locale.cartella, "10 dropped files");
    // Skipped are the text file, the two wrong sizes, the folder, the pipe, the missing file and
    // the path with a NUL. None of them stops the ones after it: the upper-case extension and the
    // link to a regular file are still taken.
    EXPECT_EQ(locale.saltati, 7u);
    ASSERT_EQ(locale.righe.size(), 3u);
    // Rows follow the order of the paths given: this is the ninth path but the second one taken.
    EXPECT_EQ(locale.righe[1].nome, "Due");
    EXPECT_EQ(importati(),
              (std::set<std::string>{"001_Uno.tessaril", "Due.TESSARIL", "collegamento.tessaril"}))
        << "a link's target is copied as a file; nothing bad is copied";
    EXPECT_FALSE(fs::is_symlink(utente / "Imports" / "collegamento.tessaril"));
}

TEST_F(Importa, AFileInsideTheUserFolderIsReadWhereItIs) {
    // Lying anywhere under the chosen folder is enough; the file need not be in Imports.
    const fs::path file = metti(utente / "Exports" / "2026 all" / "007_Bass.tessaril", 7, "Bass");
    const auto locale = importa_file(stato_, {file.string()});
    EXPECT_EQ(locale.righe.size(), 1u);
    EXPECT_FALSE(fs::exists(utente / "Imports" / "007_Bass.tessaril"));
}

TEST_F(Importa, WhereAFileLiesIsJudgedWithItsLinksResolved) {
    const fs::path fuori = metti(casa() / "fuori" / "Fuori.tessaril", 11, "Fuori");
    const fs::path dentro = metti(utente / "Exports" / "Dentro.tessaril", 12, "Dentro");
    fs::create_symlink(fuori, utente / "Exports" / "Verso fuori.tessaril");
    fs::create_directory_symlink(casa() / "fuori", utente / "Exports" / "fuori");
    fs::create_symlink(dentro, scrivania_ / "Verso dentro.tessaril");
    struct Caso {
        fs::path percorso;
        std::set<std::string> copie; // what "Imports" holds afterwards
    };
    // The first path starts with the user folder, but its two ".." climb back to the home, so it
    // ends outside. A copy made through a link takes the name as written, "Verso fuori", and not
    // that of the link's target.
    const std::vector<Caso> casi = {
        // Written inside, lying outside: copied.
        {utente / "Exports" / ".." / ".." / "fuori" / "Fuori.tessaril", {"Fuori.tessaril"}},
        {utente / "Exports" / "Verso fuori.tessaril", {"Verso fuori.tessaril"}},
        {utente / "Exports" / "fuori" / "Fuori.tessaril", {"Fuori.tessaril"}},
        // Written outside, lying inside: read where it is.
        {scrivania_ / "Verso dentro.tessaril", {}},
        {casa() / "fuori" / ".." / "programmi" / "Exports" / "Dentro.tessaril", {}},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.percorso.string());
        // Emptied for each case, so Imports then holds exactly what this one drop put there.
        fs::remove_all(utente / "Imports");
        fs::create_directories(utente / "Imports");
        const auto locale = importa_file(stato_, {caso.percorso.string()});
        EXPECT_EQ(locale.saltati, 0u);
        EXPECT_EQ(importati(), caso.copie);
    }
}

TEST_F(Importa, AFileNamedWithWhatWouldNotShowAsItIsIsReadWhereItIsAndNotCopied) {
    std::uint16_t numero = 0;
    for (const std::string nome : {"a\nb.tessaril", "a\tb.tessaril", "a\x7F.tessaril",
                                   "x\u202Elissaret.tessaril", "\u2066y.tessaril"}) {
        SCOPED_TRACE(nome);
        const fs::path file = metti(scrivania_ / nome, 13);
        const auto locale = importa_file(stato_, {file.string()});
        EXPECT_EQ(locale.saltati, 0u);
        // The rows of earlier names stay in the state, so the expected number climbs from 0 to 4
        // over the five names.
        EXPECT_EQ(locale.righe.back().slot, numero++) << "the program is taken";
        EXPECT_TRUE(importati().empty());
    }
}

TEST_F(Importa, NewProgramsFollowTheHighestNumberAndEveryRowKeepsItsLabel) {
    SlotMap aperta;
    aperta.insert_or_assign(3, test::programma("Tre", 3));
    aperta.insert_or_assign(1004, test::programma("Mille", 4));
    // The wide gap between 3 and 1004 is not filled: the two new programs continue from the
    // highest number as 1005 and 1006.
    test::apri_cartella(stato_, aperta);
    const auto locale = importa_file(stato_, {metti(scrivania_ / "A.tessaril", 5, "A").string(),
                                              metti(scrivania_ / "B.tessaril", 6, "B").string()});
    std::vector<unsigned> numeri;
    for (const auto& r : locale.righe) {
        numeri.push_back(r.slot);
        // The label is compared with that of a row made for the same number from an unnamed
        // program, so it must depend on the number alone.
        EXPECT_EQ(r.etichetta, modello::riga(r.slot, test::programma("", 1)).etichetta);
    }
    EXPECT_EQ(numeri, (std::vector<unsigned>{3, 1004, 1005, 1006}));
    EXPECT_EQ(stato_.cartella()->size(), 4u);
}

TEST_F(Importa, WithoutAnImportsFolderTheFileIsReadWhereItIs) {
    // "Imports" cannot be made: a file has its name.
    fs::remove_all(utente / "Imports");
    // Whatever had this name must be removed first, because a stream cannot open a folder for
    // writing.
    std::ofstream(utente / "Imports") << "x";
    const auto locale = importa_file(stato_, {metti(scrivania_ / "Lontano.tessaril", 8).string()});
    ASSERT_EQ(locale.righe.size(), 1u);
    EXPECT_EQ(locale.righe[0].nome, "Lontano");
    // With no copy made, the rename refers to the dropped file's own name.
    EXPECT_EQ(locale.rinominati.at(0).file, "Lontano.tessaril");
}

} // namespace
} // namespace tessaril::importa
