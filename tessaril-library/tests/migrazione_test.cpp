/*
 * Exercises the conversion of a library root from objects named by their raw bytes to objects
 * named by their content, and the making of a new root. A fixture plants an old root and keeps its
 * whole tree as a map, which later checks compare with the live root or with the copy set aside.
 * The conversion is built in a sibling folder, then the old root is renamed away and the sibling
 * renamed in, so the tests interrupt or fail that sequence and look at all three places. The
 * failure tests take their call numbers from an earlier clean run, which works only while equal
 * input gives an equal order of calls.
 */
#include "tessaril-library/migrazione.h"

#include "tessaril-library/liste.h"
#include "tessaril-library/orologio.h"
#include "tessaril-library/snapshot.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/programmi.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace tessaril::migrazione {
namespace {

namespace fs = std::filesystem;
using test::FileOpsGuasti;
using test::leggi_file;
using test::pianta_file;
using test::TempDir;

// 2024-03-03 00:00:00 UTC.
constexpr orologio::Istante MARCH_3 = 1709424000;

// Built from a range and not from a C string, so zero bytes inside a program are kept.
std::string text_of(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// The name a format-1 library gave an object: the fingerprint of its raw bytes, save counters included.
std::string old_name(const program::Program& p) {
    return oggetti::impronta(p.bytes()).hex();
}

// Leaves the save counter out, so pad5 and pad9 share this name while old_name tells them apart.
std::string new_name(const program::Program& p) {
    return oggetti::impronta(p.content_bytes()).hex();
}

// An entry line holds slot, fingerprint and save counter, the counter as eight hex digits: 9
// becomes 00000009. The two count lines both follow from the number of entries.
std::string manifest(orologio::Istante taken,
                     const std::map<slot::Slot, std::pair<std::string, std::uint32_t>>& entries,
                     bool complete = true) {
    std::string text = "tessaril-snapshot 1\ninstrument UNIT1\ntaken " + std::to_string(taken) +
                       "\nprogram-size 1276\nslots " + std::to_string(entries.size()) + "\nverified-now " +
                       std::to_string(entries.size()) + "\ncomplete " + (complete ? "yes" : "no") + "\n";
    for (const auto& [slot, entry] : entries) {
        char counter[16];
        std::snprintf(counter, sizeof counter, "%08x", entry.second);
        text += slot::show(slot) + " " + entry.first + " " + counter + "\n";
    }
    return text;
}

// Every file and folder below `root`, with the files' contents.
std::map<std::string, std::string> albero(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // Keys are relative to root, so trees in different places compare equal when names and
    // contents agree. Folders are recorded too, which makes a leftover empty one visible. The root
    // must exist, or the iterator throws.
    for (const auto& e : fs::recursive_directory_iterator(root))
        tree[fs::relative(e.path(), root).string()] = e.is_directory() ? "<folder>" : leggi_file(e.path());
    return tree;
}

// The given file calls are in force only while migra runs, so the caller's checks afterwards are
// not subject to the planned failure.
Result<std::optional<Resoconto>, std::string> migra_con(atomic::FileOps& ops, const fs::path& root) {
    atomic::ScopedFileOps use(ops);
    return migra(root);
}

// A format-1 library root: unit UNIT1 with one program saved twice (counters 5 and 9, two old objects
// that become one) and another program, two complete snapshots, an abandoned copy, Set Lists, a journal;
// a registry file at the root, and a folder that is no unit.
class Migrazione : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path unit = root / "UNIT1";
        for (const auto* p : {&pad5, &pad9, &bass}) {
            const std::string name = old_name(*p);
            const auto bytes = p->bytes();
            // The first two digits of the fingerprint name the folder and the other 62 the file.
            pianta_file(unit / "objects" / name.substr(0, 2) / name.substr(2), text_of(bytes));
        }
        pianta_file(unit / "snapshots" / "2024-01-01_00-00-00.txt",
                    manifest(100, {{0, {old_name(pad5), 5}}, {1, {old_name(bass), 1}}}));
        // Newer than the January snapshot both by file name and by its taken value, 200 against
        // 100. That makes pad9 the version whose bytes the merged object must keep.
        pianta_file(unit / "snapshots" / "2024-02-01_00-00-00.txt",
                    manifest(200, {{0, {old_name(pad9), 9}}, {1, {old_name(bass), 1}}}));
        // In a sub-folder the library's listing does not reach it; the conversion has to bring it
        // up among the others.
        pianta_file(unit / "snapshots" / "older" / "2023-01-01_00-00-00.txt",
                    manifest(50, {{3, {old_name(bass), 1}}}));
        // Names an object that does not exist. An interrupted snapshot may do that, while a
        // complete one would stop the migration.
        pianta_file(unit / "snapshots-interrotti" / "2024-02-02_00-00-00.txt",
                    manifest(300, {{0, {std::string(64, 'e'), 1}}}, false));
        // The second fingerprint belongs to no object, so that entry must come through unchanged
        // and only the first is counted as re-keyed.
        pianta_file(unit / "setlists.txt", "tessaril-setlists 1\nlist 1 Live\n  0 " + old_name(pad5) +
                                               " Pad\n  1 " + std::string(64, 'd') + " Unknown\n");
        pianta_file(unit / "giornali" / "2024-02-01_00-00-05.txt", "tessaril-journal 1\nok 000\n");
        pianta_file(unit / "archivio.conf", "url https://example.invalid\n");
        pianta_file(root / "unita.txt", "tessaril-unita 1\nunit UNIT1\n");
        pianta_file(root / "stray" / "notes.txt", "no objects here");
        // Has to come last, once each file is planted, because it is the reference for "nothing
        // changed".
        before = albero(root);
    }

    // The sibling in which the new library is built. After a successful run it is gone, having
    // become the root.
    std::string staging() const { return accanto(root, "- in migrazione"); }

    // Declared first because root is built from it.
    TempDir dir;
    const fs::path root = dir / "Tessaril Librarian";
    const program::Program pad5 = test::programma("Pad", 1, 5);
    // Differs from pad5 in the save counter alone, which gives two old objects but one new one.
    const program::Program pad9 = test::programma("Pad", 1, 9);
    const program::Program bass = test::programma("Bass", 2, 1);
    std::map<std::string, std::string> before;
};

TEST_F(Migrazione, ConvertsSetsAsideAndMarksLast) {
    // The date becomes part of the name of the folder set aside, so the clock is held still.
    orologio::Fermo clock(MARCH_3);
    auto r = migra(root);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    const fs::path set_aside = dir / "Tessaril Librarian - prima della migrazione 2024-03-03";
    Resoconto expected;
    expected.unita = {"UNIT1"};
    // Three objects become two as pad5 and pad9 merge. The four snapshots are two in the main
    // folder, one in its sub-folder and one interrupted.
    expected.oggetti_prima = 3;
    expected.oggetti_dopo = 2;
    expected.fotografie = 4;
    expected.voci = 1;
    expected.copia_precedente = set_aside;
    EXPECT_EQ(**r, expected);

    // The old library must survive whole, the stray folder included, since the new root does not
    // take that folder over.
    EXPECT_EQ(albero(set_aside), before);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_EQ(leggi_file(root / "impronta.txt"), "tessaril-impronta 2\n");
    EXPECT_EQ(formato(root), 2u);
    EXPECT_EQ(leggi_file(root / "unita.txt"), before["unita.txt"]);
    EXPECT_EQ(leggi_file(root / "UNIT1" / "giornali" / "2024-02-01_00-00-05.txt"),
              before["UNIT1/giornali/2024-02-01_00-00-05.txt"]);
    EXPECT_EQ(leggi_file(root / "UNIT1" / "archivio.conf"), before["UNIT1/archivio.conf"]);
    EXPECT_FALSE(fs::exists(root / "stray"));

    // The two savings of one program are one object, holding the newest snapshot's bytes.
    const snapshot::Libreria lib(root, "UNIT1");
    EXPECT_EQ(leggi_file(lib.objects().percorso(*oggetti::ObjectId::parse(new_name(pad5)))),
              text_of(pad9.bytes()));
    const auto snapshots = lib.snapshots();
    ASSERT_EQ(snapshots.size(), 3u);
    EXPECT_EQ(snapshots[0].id, "2024-02-01_00-00-00");
    EXPECT_EQ(snapshots[2].id, "2023-01-01_00-00-00"); // out of its sub-folder
    auto restored = lib.program(snapshots[1], 0);
    ASSERT_TRUE(restored);
    // January's line carries counter 5 while the shared object holds pad9's bytes, so both are
    // needed to give back pad5 as it was saved.
    EXPECT_EQ(*restored, pad5);
    EXPECT_EQ(*lib.program(snapshots[0], 0), pad9);
    EXPECT_EQ(*lib.program(snapshots[0], 1), bass);
    // Carried over without a check, its unknown fingerprint kept.
    EXPECT_EQ(leggi_file(root / "UNIT1" / "snapshots-interrotti" / "2024-02-02_00-00-00.txt"),
              before["UNIT1/snapshots-interrotti/2024-02-02_00-00-00.txt"]);
    // Set Lists re-keyed but still version 1: turning them into sounds is a later step.
    EXPECT_EQ(leggi_file(root / "UNIT1" / "setlists.txt"), "tessaril-setlists 1\nlist 1 Live\n  0 " +
                                                               new_name(pad5) + " Pad\n  1 " +
                                                               std::string(64, 'd') + " Unknown\n");
    // The order of the two passes matters: this one finds programs by the names in the object
    // store, so the entries must already carry the new names.
    const auto voci = liste::migra_voci(lib);
    EXPECT_EQ(voci.tradotte, 1u);
    EXPECT_EQ(liste::Liste::carica(lib).lista(1)->voci[0]->suono, oggetti::impronta(pad5.sound_bytes()));

    // Converted once: the next start has nothing to do.
    auto again = migra(root);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
}

TEST_F(Migrazione, ALibraryOfThisFormatIsRewrittenToTheSameFingerprints) {
    const fs::path fresh = dir / "fresh";
    const snapshot::Libreria lib(fresh, "UNIT2");
    auto builder = lib.builder(program::FORMAT_SIZE, {0});
    ASSERT_TRUE(builder.add(0, bass));
    ASSERT_TRUE(std::move(builder).finish());
    // As a root made before roots were made with their marker: objects named as now, and no marker.
    EXPECT_EQ(formato(fresh), 2u);
    // Without a marker formato falls back to 1, so migra treats the root as old although its
    // objects already have the right names.
    fs::remove(fresh / "impronta.txt");
    const auto tree = albero(fresh);
    auto r = migra(fresh);
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->oggetti_prima, 1u);
    EXPECT_EQ((*r)->oggetti_dopo, 1u);
    EXPECT_EQ((*r)->fotografie, 1u);
    auto now = albero(fresh);
    // The marker is the one difference allowed: it was removed before tree was taken, and migra
    // writes it again.
    now.erase("impronta.txt");
    EXPECT_EQ(now, tree);
}

TEST_F(Migrazione, AStopBetweenTheTwoRenamesIsFinishedNextTime) {
    orologio::Fermo clock(MARCH_3);
    ASSERT_TRUE(migra(root));
    const auto converted = albero(root);
    // As left by a run killed after setting the old root aside and before moving the conversion in.
    fs::rename(root, staging());

    // The run has to recognise the finished conversion and move it in. Starting over is not
    // possible, since the root it would read from is gone.
    auto r = migra(root);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->unita, std::vector<std::string>{"UNIT1"});
    EXPECT_EQ(albero(root), converted);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_EQ(albero(dir / "Tessaril Librarian - prima della migrazione 2024-03-03"), before);
}

TEST_F(Migrazione, NothingToDo) {
    // An absent root, or a plain file in its place, is not an error: the call succeeds and carries
    // no report.
    EXPECT_FALSE(migra(dir / "absent")->has_value());
    pianta_file(dir / "a file", "x");
    EXPECT_FALSE(migra(dir / "a file")->has_value());
    // Format 2 and the higher 3 both count as done. The third marker shows that its first word is
    // not checked: only "+2" at the end matters.
    for (std::string_view marker : {"tessaril-impronta 2\n", "tessaril-impronta 3", "x\t+2 \n"}) {
        pianta_file(root / "impronta.txt", marker);
        EXPECT_FALSE(migra(root)->has_value()) << marker;
    }
    pianta_file(root / "impronta.txt", "tessaril-impronta 2\n");
    auto now = albero(root);
    now.erase("impronta.txt");
    EXPECT_EQ(now, before);
}

TEST(Formato, LastWordOfTheMarker) {
    TempDir dir;
    // No marker at all gives the same answer as one that cannot be read, so in doubt a root counts
    // as old.
    EXPECT_EQ(formato(dir.path()), 1u);
    // Only the last word counts, and it must be an unsigned number that fits 64 bits. "2 beta"
    // ends in a word, -2 is refused, the long row of nines overflows, and the byte ff is not valid
    // UTF-8, so all four give 1. The no-break space c2 a0 separates words like a blank. Its
    // literal is split before the 3 because the compiler would otherwise read that digit as part
    // of the hex escape.
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"tessaril-impronta 2\n", 2},
        {"tessaril-impronta 17", 17},
        {"  4  \r\n", 4},
        {"tessaril-impronta x\n", 1},
        {"tessaril-impronta 2 beta\n", 1},
        {"", 1},
        {"tessaril-impronta -2\n", 1},
        {"tessaril-impronta\xc2\xa0"
         "3",
         3},
        {"\xff 2", 1},
        {"99999999999999999999999", 1},
    };
    for (const auto& [text, expected] : cases) {
        pianta_file(dir / "impronta.txt", text);
        EXPECT_EQ(formato(dir.path()), expected) << text;
    }
}

TEST(Formato, RootWithoutUnitsIsOnlyMarked) {
    TempDir dir;
    pianta_file(dir / "unita.txt", "tessaril-unita 1\n");
    pianta_file(dir / "no-unit" / "x", "x");
    auto r = migra(dir.path());
    ASSERT_TRUE(r && r->has_value());
    // With no unit there is nothing to convert and no swap: the marker is added in place and the
    // report stays empty, without a folder set aside. That is why the folder that is no unit
    // remains here, unlike in a full conversion.
    EXPECT_EQ(**r, Resoconto{});
    EXPECT_EQ(leggi_file(dir / "impronta.txt"), "tessaril-impronta 2\n");
    EXPECT_TRUE(fs::exists(dir / "no-unit" / "x"));
}

TEST_F(Migrazione, ACompleteSnapshotNamingAMissingObjectStopsIt) {
    const std::string missing(64, 'a');
    pianta_file(root / "UNIT1" / "snapshots" / "2024-02-09_00-00-00.txt", manifest(250, {{0, {missing, 1}}}));
    // Taken again because the extra snapshot is now part of the library that must stay as it is.
    before = albero(root);
    auto r = migra(root);
    ASSERT_FALSE(r);
    // The message names the manifest and shortens the fingerprint to its first 12 digits.
    EXPECT_EQ(r.error(), "2024-02-09_00-00-00.txt: object aaaaaaaaaaaa is missing — non scambio niente");
    EXPECT_EQ(albero(root), before);
    EXPECT_TRUE(fs::exists(staging()));

    // The leftover is rebuilt by the next run.
    fs::remove(root / "UNIT1" / "snapshots" / "2024-02-09_00-00-00.txt");
    // Planted to show that the sibling is emptied before it is used again; otherwise this file
    // would reach the root with the swap.
    pianta_file(staging() + "/leftover", "x");
    ASSERT_TRUE(migra(root));
    EXPECT_FALSE(fs::exists(root / "leftover"));
    EXPECT_EQ(formato(root), 2u);
}

// Every file call of the migration failed in turn: it either finishes (the failure was one it may
// ignore) or says why and leaves the old library exactly as it was, still loading.
TEST_F(Migrazione, FailingAnyCallLeavesTheOldLibraryUsable) {
    orologio::Fermo clock(MARCH_3);
    const fs::path set_aside = accanto(root, "- prima della migrazione 2024-03-03");
    // Rebuilds the old root from the map and clears both siblings, because a run leaves different
    // folders behind depending on the call that failed.
    const auto reset = [&] {
        fs::remove_all(root);
        fs::remove_all(set_aside);
        fs::remove_all(staging());
        for (const auto& [path, contents] : before)
            if (contents == "<folder>")
                fs::create_directories(root / path);
            else
                pianta_file(root / path, contents);
    };
    FileOpsGuasti counter;
    {
        atomic::ScopedFileOps use(counter);
        ASSERT_TRUE(migra(root));
    }
    std::size_t finished = 0;
    for (std::size_t n = 1; n <= counter.calls(); ++n) {
        reset();
        FileOpsGuasti ops;
        // Odd calls fail with EIO and even ones with ENOSPC, so the check below can tell that the
        // error text belongs to the code injected.
        ops.fail_at(n, n % 2 ? EIO : ENOSPC);
        const auto r = migra_con(ops, root);
        SCOPED_TRACE("call " + std::to_string(n) + " (" + ops.log()[n - 1] + ")");
        if (r) {
            // A run may ignore a failed call only if its result is complete, with the marker
            // written and the old library set aside whole.
            ++finished;
            EXPECT_EQ(formato(root), 2u);
            EXPECT_EQ(albero(set_aside), before);
            continue;
        }
        EXPECT_NE(r.error().find(n % 2 ? "Input/output error" : "No space left on device"), std::string::npos)
            << r.error();
        EXPECT_EQ(albero(root), before);
        EXPECT_FALSE(fs::exists(set_aside));
        // Two and not three, as the snapshot in the sub-folder is not listed before the
        // conversion.
        EXPECT_EQ(snapshot::Libreria(root, "UNIT1").snapshots().size(), 2u);
        // A failed rename may also be reported in other words, so only messages that begin with
        // "The " are held to the two texts of the swap.
        if (ops.log()[n - 1] == "rename" && r.error().starts_with("The ")) {
            EXPECT_TRUE(r.error().starts_with("The library could not be set aside: ") ||
                        r.error().starts_with("The migrated library could not be installed: "));
        }
    }
    // Only the flushes of folders may fail without stopping it.
    EXPECT_LT(finished, counter.calls() / 2);
}

TEST_F(Migrazione, SwapFailures) {
    orologio::Fermo clock(MARCH_3);
    FileOpsGuasti counter;
    {
        atomic::ScopedFileOps use(counter);
        ASSERT_TRUE(migra(root));
    }
    const auto& log = counter.log();
    // Stored counting from 1, as fail_at does. The swap closes the run, so its two renames are the
    // last two in the log: the old root going out, then the conversion coming in.
    std::vector<std::size_t> renames;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i] == "rename") renames.push_back(i + 1);
    ASSERT_GE(renames.size(), 2u);
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {renames[renames.size() - 2], "The library could not be set aside: Input/output error"},
        {renames.back(), "The migrated library could not be installed: Input/output error"},
    };
    const fs::path set_aside = accanto(root, "- prima della migrazione 2024-03-03");
    for (const auto& [n, text] : cases) {
        // Back to the old library.
        fs::remove_all(root);
        // Each turn begins with a finished migration. Renaming the old library back also frees the
        // dated name, which the next run needs again.
        fs::rename(set_aside, root);
        ASSERT_EQ(albero(root), before);
        FileOpsGuasti ops;
        ops.fail_at(n, EIO);
        const auto r = migra_con(ops, root);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text);
        // When the second rename fails, the first has already happened, so migra must undo it to
        // bring the old library back under its own name.
        EXPECT_EQ(albero(root), before);
        EXPECT_FALSE(fs::exists(set_aside));
        // The converted library is complete beside it, marker and all.
        EXPECT_EQ(formato(staging()), 2u);
        // Put back the state the loop starts from.
        ASSERT_TRUE(migra(root));
    }
}

// ---- A root made by this program

std::vector<std::string> nomi_in(const fs::path& folder) {
    std::vector<std::string> nomi;
    for (const auto& e : fs::directory_iterator(folder))
        nomi.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(nomi.begin(), nomi.end());
    return nomi;
}

TEST(PreparaRadice, MakesAMissingRootWithItsMarkerAndLeavesWhateverIsThereAsItIs) {
    struct Caso {
        const char* nome;
        std::function<void(const fs::path&)> prima;
        std::map<std::string, std::string> dopo; // none: the root is not a folder
    };
    const std::vector<Caso> casi = {
        {"nothing there, parents missing too",
         [](const fs::path&) {},
         {{"impronta.txt", "tessaril-impronta 2\n"}}},
        {"an empty folder", [](const fs::path& r) { fs::create_directories(r); }, {}},
        {"a library without a marker",
         [](const fs::path& r) { pianta_file(r / "unita.txt", "tessaril-unita 1\n"); },
         {{"unita.txt", "tessaril-unita 1\n"}}},
        {"a marker of another format",
         [](const fs::path& r) { pianta_file(r / "impronta.txt", "tessaril-impronta 1\n"); },
         {{"impronta.txt", "tessaril-impronta 1\n"}}},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.nome);
        TempDir dir;
        const fs::path r = dir / "share" / "Kelv" / "Tessaril Librarian";
        caso.prima(r);
        // Success does not mean that a marker was written. An existing empty folder stays empty,
        // and formato will answer 1 for it.
        ASSERT_TRUE(prepara_radice(r));
        EXPECT_EQ(albero(r), caso.dopo);
        // The parent holds the root alone, so whatever was used beside it during the making is
        // gone again.
        EXPECT_EQ(nomi_in(r.parent_path()), std::vector<std::string>{"Tessaril Librarian"});
        ASSERT_TRUE(prepara_radice(r));
        EXPECT_EQ(albero(r), caso.dopo) << "a second time changes nothing";
    }

    TempDir dir;
    pianta_file(dir / "a file", "x");
    // A plain file in the root's place also gives success and is left alone, so success does not
    // prove that the root is a folder.
    ASSERT_TRUE(prepara_radice(dir / "a file"));
    EXPECT_EQ(leggi_file(dir / "a file"), "x");
}

TEST(PreparaRadice, AFailedFileCallLeavesNoRootAndNothingBesideIt) {
    TempDir dir;
    const fs::path r = dir / "Tessaril Librarian";
    FileOpsGuasti counter;
    {
        atomic::ScopedFileOps use(counter);
        ASSERT_TRUE(prepara_radice(r));
    }
    // Removes what the counting run made; the loop needs an absent root, as an existing one is
    // left as it is and its making would not be tried.
    fs::remove_all(r);
    std::size_t riuscite = 0;
    for (std::size_t n = 1; n <= counter.calls(); ++n) {
        FileOpsGuasti ops;
        ops.fail_at(n, EIO);
        atomic::ScopedFileOps use(ops);
        const auto fatta = prepara_radice(r);
        SCOPED_TRACE("call " + std::to_string(n) + " (" + ops.log()[n - 1] + ")");
        if (fatta) {
            // Only a folder flush after the root is in place may fail without undoing it, or taking away
            // the empty mark that stood beside it while it was built (a later clean-up takes that).
            ++riuscite;
            EXPECT_EQ(albero(r),
                      (std::map<std::string, std::string>{{"impronta.txt", "tessaril-impronta 2\n"}}));
            fs::remove_all(r);
            if (ops.log()[n - 1] == "unlink") {
                // The paths are collected first so that nothing is removed from the folder while
                // it is being iterated.
                std::vector<fs::path> segni;
                for (const auto& segno : fs::directory_iterator(dir.path()))
                    segni.push_back(segno.path());
                for (const auto& segno : segni) {
                    EXPECT_EQ(fs::file_size(segno), 0u) << segno;
                    fs::remove(segno);
                }
            }
        } else {
            EXPECT_EQ(fatta.error().code, EIO);
        }
        // Must hold after both branches. After a success the test itself has removed the root and
        // any mark, while after a failure prepara_radice has to have cleaned up.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
    EXPECT_LT(riuscite, counter.calls() / 2);
}

TEST(Impronte, ExactlySixtyFourLowercaseHexDigits) {
    const std::string a(64, 'a'), b(64, 'b');
    // Only runs of exactly 64 lowercase hex digits count. The letters x, F and g end a run without
    // belonging to it, so the a's next to them still match. The a's followed by 0 make a run of
    // 65, and the 63 a's before the capital A are one short.
    const std::string text = "x" + a + " " + a + "0 " + a.substr(1) + "A\n" + std::string(63, '1') + "F" + a +
                             "\n" + b + "\n" + a + "g";
    const auto lookup = [&](std::string_view fp) -> std::optional<std::string> {
        if (fp == a) return std::string(64, 'c');
        if (fp == b) return b;
        return std::nullopt;
    };
    const auto [out, changed] = rimpiazza_impronte(text, lookup);
    const std::string c(64, 'c');
    EXPECT_EQ(out, "x" + c + " " + a + "0 " + a.substr(1) + "A\n" + std::string(63, '1') + "F" + c + "\n" +
                       b + "\n" + c + "g");
    // Four runs qualify, but b is mapped to itself and does not count as a change, which leaves 3.
    EXPECT_EQ(changed, 3u);
    EXPECT_EQ(impronte_di(text), (std::vector<std::string>{a, a, b, a}));
}

TEST(MigrazioneAiuti, SiblingsAndToday) {
    EXPECT_EQ(accanto("/x/Tessaril Librarian", "- in migrazione"),
              fs::path("/x/Tessaril Librarian - in migrazione"));
    // The closing slash must be dropped, or the added words would name something inside the root
    // instead of beside it.
    EXPECT_EQ(accanto("/x/lib/", "- in migrazione"), fs::path("/x/lib - in migrazione"));
    {
        // 86399 seconds after midnight is the last second of the day in UTC, so the date may
        // neither roll over nor follow the local time zone.
        orologio::Fermo clock(MARCH_3 + 86399);
        EXPECT_EQ(oggi(), "2024-03-03");
    }
    orologio::Fermo clock(0);
    EXPECT_EQ(oggi(), "1970-01-01");
}

TEST(MigrazioneAiuti, AllFilesAndTreeCopies) {
    TempDir dir;
    pianta_file(dir / "src" / "a", "1");
    pianta_file(dir / "src" / "d" / "e" / "b", "2");
    fs::create_directories(dir / "src" / "empty");
    std::vector<fs::path> files = tutti_i_file(dir / "src");
    std::sort(files.begin(), files.end());
    // Only files are returned, at whatever depth; the folder "empty" does not appear.
    EXPECT_EQ(files, (std::vector<fs::path>{dir / "src" / "a", dir / "src" / "d" / "e" / "b"}));
    EXPECT_TRUE(tutti_i_file(dir / "absent").empty());

    ASSERT_TRUE(copia_albero(dir / "src", dir / "dst" / "deep"));
    // albero records folders as well, so the empty one must be copied too. A copy made only from
    // tutti_i_file would miss it.
    EXPECT_EQ(albero(dir / "dst" / "deep"), albero(dir / "src"));
    pianta_file(dir / "blocked", "a file where a folder should be");
    // No folder can be made below a plain file, and the copy has to report that through its
    // result.
    EXPECT_FALSE(copia_albero(dir / "src", dir / "blocked" / "x"));
}

} // namespace
} // namespace tessaril::migrazione
