/*
 * Exercises installing an update over an existing folder, unpacking a package on its own, finding
 * the installed folder and relaunching the program, all on real files in temporary folders. Entry
 * lists such as buono() are turned into package bytes by pacchetto() and handed to installa()
 * together with an old installation made by installata_vecchia(). Tests that expect success read
 * the result back with leggi() and modo(), while tests that expect a refusal compare elenco()
 * listings taken before and after the call. Failing or killed file calls come from a
 * FileOpsGuasti, which a ScopedFileOps must keep in place during the call. The relaunch tests
 * start a shell script that reports through a file.
 */
#include "tessaril-app/aggiornatore/installazione.h"

#include "tests/support/child_process.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/pacchetto_prova.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <archive_entry.h>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tessaril::aggiornatore {
namespace {

namespace fs = std::filesystem;
using test::cartella;
using test::file;
using test::pacchetto;
using test::Voce;

TEST(Installata, IsTheFolderAboveBinWhenItCarriesTheMark) {
    test::TempDir dir;
    const fs::path cartella = dir.path() / "share" / "tessaril-librarian";
    fs::create_directories(cartella / "bin");
    fs::create_directories(dir.path() / "build" / "bin");
    // The mark is the one thing that tells the two trees apart: both have a bin folder, so the
    // path alone could not decide.
    std::ofstream(cartella / SEGNO) << "installed\n";
    EXPECT_EQ(installata(cartella / "bin"), cartella);
    EXPECT_EQ(installata(dir.path() / "build" / "bin"), std::nullopt); // no mark: a build folder
    EXPECT_EQ(installata(cartella), std::nullopt);                     // not in bin
}

// The contents differ from what installata_vecchia() writes ("echo old", "installed 1.0"), so
// reading either file back tells which version is in place.
const Voce PROGRAMMA = file("bin/tessaril-librarian", "#!/bin/sh\necho new\n", 0755);
const Voce SEGNO_NUOVO = file("installazione.txt", "installed 2.0\n");

// The order matters to the callers: one test erases the first entry as "./", and rifiuti() changes
// the entry at index 2 as the program.
std::vector<Voce> buono() {
    return {cartella("./"),
            cartella("bin"),
            PROGRAMMA,
            SEGNO_NUOVO,
            cartella("vorne"),
            file("vorne/tessaril", "tool 2.0\n", 0755),
            file("leggimi.txt", "new\n")};
}

// Every name under `radice` with its type, permissions and contents: two equal listings mean nothing
// changed.
std::map<std::string, std::string> elenco(const fs::path& radice) {
    // Keyed by relative path and sorted, so the unspecified order of the directory iteration
    // cannot make two equal trees differ. The root's own permissions are not part of the listing.
    std::map<std::string, std::string> fuori;
    for (const auto& e : fs::recursive_directory_iterator(radice)) {
        // lstat describes a link itself; stat would follow it and report the target's type and
        // mode.
        struct stat st;
        ::lstat(e.path().c_str(), &st);
        std::ostringstream riga;
        // st_mode holds the file type and the permission bits together, so a file replaced by a
        // folder or a link shows up as well as a changed permission.
        riga << std::oct << st.st_mode;
        // An empty file inserts no characters and sets failbit on riga. That loses nothing, as the
        // mode is already written and a regular file gets no further output.
        if (S_ISREG(st.st_mode)) riga << ' ' << std::ifstream(e.path()).rdbuf();
        if (S_ISLNK(st.st_mode)) riga << " -> " << fs::read_symlink(e.path()).string();
        fuori[fs::relative(e.path(), radice).string()] = riga.str();
    }
    return fuori;
}

std::string leggi(const fs::path& p) {
    // A missing file reads as an empty string, the same as an empty one. rilancia_e_leggi() relies
    // on this to notice that its script never reported.
    std::ostringstream testo;
    testo << std::ifstream(p).rdbuf();
    return testo.str();
}

mode_t modo(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // The mask keeps the setuid, setgid and sticky bits besides the nine usual ones, so a setuid
    // program would read as 04755 and fail a comparison with 0755.
    return st.st_mode & 07777;
}

// An installed folder as the previous version left it, inside `casa`.
fs::path installata_vecchia(const fs::path& casa) {
    // The installed folder is the sole entry of "share", so whatever else turns up there after an
    // update was left by installa() or put there by the test.
    const fs::path cartella = casa / "share" / "tessaril-librarian";
    fs::create_directories(cartella / "bin");
    fs::create_directories(cartella / "vorne");
    std::ofstream(cartella / "bin" / "tessaril-librarian") << "#!/bin/sh\necho old\n";
    fs::permissions(cartella / "bin" / "tessaril-librarian", fs::perms(0755));
    std::ofstream(cartella / SEGNO) << "installed 1.0\n";
    // The tool keeps the default mode of a new file here. Tests that look at the mode of a
    // carried-over tool set it to 0755 first.
    std::ofstream(cartella / "vorne" / "tessaril") << "tool 1.0\n";
    // No package in these tests brings this file, so its absence afterwards shows that the folder
    // was replaced as a whole and not written over file by file.
    std::ofstream(cartella / "vecchio.txt") << "only in the old version\n";
    return cartella;
}

TEST(Installa, SwapsTheNewFolderInAndRemovesTheOldOne) {
    test::TempDir casa;
    const fs::path cartella = installata_vecchia(casa.path());
    auto nuovo = installa(pacchetto(buono()), cartella);
    ASSERT_TRUE(nuovo) << nuovo.error();
    // On success the answer is the path of the program inside the installed folder, not inside the
    // staging folder it was unpacked to.
    EXPECT_EQ(*nuovo, cartella / "bin" / "tessaril-librarian");
    EXPECT_EQ(leggi(*nuovo), "#!/bin/sh\necho new\n");
    EXPECT_EQ(modo(*nuovo), 0755u);
    EXPECT_EQ(leggi(cartella / SEGNO), "installed 2.0\n");
    EXPECT_EQ(leggi(cartella / "vorne" / "tessaril"), "tool 2.0\n");
    EXPECT_EQ(modo(cartella / "leggimi.txt"), 0644u);
    EXPECT_FALSE(fs::exists(cartella / "vecchio.txt"));
    // Nothing beside the installed folder: no staging folder, no old copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(cartella.parent_path()), fs::directory_iterator()), 1);
}

// The installed folder, its folders and programs are 0755 and its other files 0644 whatever the umask and
// whatever the package packed: a package without the folder itself, one packed from private folders and
// files, and one that brings no tool, so that the tool the user put there is carried over.
TEST(Installa, TheInstalledFolderIsOpenToRunForEveryone) {
    // Folder entries packed as 0700, which must still end up as 0755.
    const auto privata = [](std::string nome) { return Voce{std::move(nome), AE_IFDIR, 0700, {}, {}}; };
    const std::vector<Voce> privato = {privata("./"),
                                       privata("bin"),
                                       file("bin/tessaril-librarian", "#!/bin/sh\necho new\n", 0700),
                                       file("installazione.txt", "installed 2.0\n", 0600),
                                       privata("doc"),
                                       file("doc/leggimi.txt", "new\n", 0600)};
    // The copy is taken before "vorne" is added, so `privato` stays the package without a tool and
    // this one brings its own, packed as 0700.
    std::vector<Voce> privato_con_strumento = privato;
    privato_con_strumento.push_back(privata("vorne"));
    privato_con_strumento.push_back(file("vorne/tessaril", "tool 2.0\n", 0700));
    std::vector<Voce> senza_cartella = buono();
    senza_cartella.erase(senza_cartella.begin()); // "./"
    // The two masks pull in opposite directions: under 002 a folder created with 0777 becomes
    // 0775, under 077 it becomes 0700. Neither is the expected 0755, so modes left to the umask
    // would fail in both rounds.
    for (const mode_t maschera : {mode_t(002), mode_t(077)})
        for (const auto& voci : {senza_cartella, privato, privato_con_strumento}) {
            SCOPED_TRACE(std::to_string(maschera) + " " + std::to_string(voci.size()));
            test::TempDir casa;
            const fs::path cartella = installata_vecchia(casa.path());
            // Matters for `privato`, which has no "vorne": there the old tool is carried over and
            // is expected to be 0755 below.
            fs::permissions(cartella / "vorne" / "tessaril", fs::perms(0755));
            // The umask belongs to the whole process. It is changed after the old installation is
            // made and put back before the first ASSERT, which would otherwise leave the test with
            // the mask still set.
            const mode_t prima = ::umask(maschera);
            auto nuovo = installa(pacchetto(voci), cartella);
            ::umask(prima);
            ASSERT_TRUE(nuovo) << nuovo.error();
            EXPECT_EQ(modo(cartella), 0755u);
            for (const auto& voce : fs::recursive_directory_iterator(cartella)) {
                const std::string nome = fs::relative(voce.path(), cartella).string();
                // Folders and the two programs are expected to be 0755; whatever else the walk
                // finds must be 0644, including files packed as 0600.
                const bool aperta =
                    voce.is_directory() || nome == "bin/tessaril-librarian" || nome == "vorne/tessaril";
                EXPECT_EQ(modo(voce.path()), aperta ? 0755u : 0644u) << nome;
            }
            // The loop above checks only what it finds, so a tool that was dropped would go
            // unnoticed without this line.
            EXPECT_TRUE(fs::exists(cartella / "vorne" / "tessaril"));
        }
}

TEST(Installa, KeepsTheMakersToolThatThePackageDoesNotBring) {
    test::TempDir casa;
    const fs::path qui = installata_vecchia(casa.path());
    fs::permissions(qui / "vorne" / "tessaril", fs::perms(0755));
    // The package has no "vorne" at all, so the tool found afterwards can only be the old one:
    // version 1.0 beside a mark that already says 2.0, with its mode kept.
    auto nuovo = installa(pacchetto({cartella("bin"), PROGRAMMA, SEGNO_NUOVO}), qui);
    ASSERT_TRUE(nuovo) << nuovo.error();
    EXPECT_EQ(leggi(qui / SEGNO), "installed 2.0\n");
    EXPECT_EQ(leggi(qui / "vorne" / "tessaril"), "tool 1.0\n");
    EXPECT_EQ(modo(qui / "vorne" / "tessaril"), 0755u);
}

// A folder of the user's that only looks like a staging folder: named after the installed folder and a
// process that no longer runs, without the mark.
fs::path sosia_dell_utente(const fs::path& installata) {
    // The name has the form of a real staging folder, "tessaril-librarian.incompleto.<pid>", and
    // the process has ended, so the missing mark is all that sets it apart from a leftover.
    const fs::path sosia = installata.parent_path() / (installata.filename().string() + ".incompleto." +
                                                       std::to_string(test::ended_pid()));
    fs::create_directories(sosia / "bin");
    std::ofstream(sosia / "bin" / "mio") << "mine\n";
    return sosia;
}

// An update killed part-way leaves its staging folder; the next one removes it once that process no longer
// runs, and nothing else: not one a running update is making, not another target's, not the user's.
TEST(Installa, RemovesTheStagingFoldersOfUpdatesThatEndedPartWay) {
    test::TempDir casa;
    const fs::path cartella = installata_vecchia(casa.path());
    const fs::path sopra = cartella.parent_path();
    const std::string nuovo = pacchetto(buono());
    // Killed once the new folder is unpacked, as it is being flushed.
    const auto uccisa = [&](const fs::path& installata) {
        // The update must run in a process of its own, since it is killed. The pid answered here
        // is the one in the name of the staging folder it leaves.
        return test::killed_after([&] {
            test::FileOpsGuasti ops;
            // Counts file calls, so the number depends on the order in which installa() makes
            // them. If that order changes, the ASSERT on the unpacked program below shows whether
            // the kill still comes late enough.
            ops.kill_at(4);
            atomic::ScopedFileOps usa(ops);
            (void)installa(nuovo, installata);
        });
    };
    const std::string abbandonata = "tessaril-librarian.incompleto." + std::to_string(uccisa(cartella));
    // Guards the premise: without a leftover on disk the later check that it is gone would pass
    // for nothing.
    ASSERT_TRUE(fs::exists(sopra / abbandonata / "bin" / "tessaril-librarian"));
    const fs::path altra_installata = sopra / "altro";
    fs::create_directories(altra_installata);
    const std::string altra = "altro.incompleto." + std::to_string(uccisa(altra_installata));
    // This folder has the mark, so the running process is what protects it; the look-alike below
    // is the opposite case, with an ended process and no mark. The child has to outlive the
    // installa() call, hence an object that lasts to the end of the test.
    const test::RunningChild in_corso;
    const std::string viva = "tessaril-librarian.incompleto." + std::to_string(in_corso.pid());
    fs::create_directories(sopra / viva / "bin");
    std::ofstream(sopra / viva / "bin" / "mezzo") << "half\n";
    // The mark of a staging folder is an empty hidden file beside it, named "." + folder +
    // ".segno". It is not the SEGNO file inside an installed folder.
    std::ofstream(sopra / ("." + viva + ".segno")).flush();
    const std::string sosia = sosia_dell_utente(cartella).filename().string();

    auto fatto = installa(nuovo, cartella);
    ASSERT_TRUE(fatto) << fatto.error();
    EXPECT_EQ(leggi(cartella / SEGNO), "installed 2.0\n");
    // Gathers the names beside the installed folder as a set, so that one comparison catches both
    // something left over and something wrongly removed.
    std::set<std::string> rimasti;
    for (const auto& e : fs::directory_iterator(sopra))
        rimasti.insert(e.path().filename().string());
    EXPECT_EQ(rimasti,
              (std::set<std::string>{"tessaril-librarian", "altro", viva, "." + viva + ".segno", sosia}));
    // The contents are checked too, since a folder that was emptied and made again would still
    // have the right name.
    EXPECT_EQ(leggi(sopra / viva / "bin" / "mezzo"), "half\n");
    EXPECT_EQ(leggi(sopra / sosia / "bin" / "mio"), "mine\n");
}

// A staging folder under this process's own id is replaced only when it carries the mark, as a crashed
// run with the same id leaves it; a folder without it, or a link, is left alone and nothing is installed.
TEST(Installa, ReplacesTheLeftoverOfAnEarlierRunOnlyWhenItIsOurs) {
    test::TempDir casa;
    const fs::path cartella = installata_vecchia(casa.path());
    // installa() runs in this very process here, so its staging folder would get exactly this name
    // and collide with what the test puts there.
    const std::string nome = "tessaril-librarian.incompleto." + std::to_string(::getpid());
    const fs::path avanzo = cartella.parent_path() / nome;
    const fs::path segno = cartella.parent_path() / ("." + nome + ".segno");
    fs::create_directories(avanzo / "bin");
    std::ofstream(avanzo / "bin" / "mezzo") << "half\n";
    // With the mark in place the folder counts as a leftover, although the process in its name,
    // this one, is running.
    std::ofstream(segno).flush();
    ASSERT_TRUE(installa(pacchetto(buono()), cartella));
    EXPECT_FALSE(fs::exists(avanzo));
    EXPECT_FALSE(fs::exists(segno));
    EXPECT_EQ(leggi(cartella / SEGNO), "installed 2.0\n");

    // The target of the link case. It lies inside `casa`, so the listing would show a file written
    // or removed through the link.
    const fs::path altrove = casa.path() / "altrove";
    fs::create_directories(altrove);
    std::ofstream(altrove / "tenere.txt") << "keep\n";
    // Each case puts something of the user's at the staging path; the mark was removed by the
    // successful run above and is not made again.
    const std::vector<std::pair<std::string, std::function<void()>>> non_nostri = {
        {"a folder without the mark",
         [&] {
             fs::create_directories(avanzo / "bin");
             std::ofstream(avanzo / "bin" / "mio") << "mine\n";
         }},
        {"a link", [&] { fs::create_directory_symlink(altrove, avanzo); }},
    };
    for (const auto& [caso, metti] : non_nostri) {
        SCOPED_TRACE(caso);
        // Clears what the case before left there. On a link remove_all takes away the link and not
        // its target, so "altrove" survives.
        fs::remove_all(avanzo);
        metti();
        // Taken after metti(), so the listing includes the foreign folder or link and the
        // comparison below proves that it was left in place.
        const auto prima = elenco(casa.path());
        auto esito = installa(pacchetto(buono()), cartella);
        ASSERT_FALSE(esito);
        EXPECT_NE(esito.error().find("cannot be written"), std::string::npos) << esito.error();
        EXPECT_EQ(esito.error().find("esiste"), std::string::npos) << esito.error();
        EXPECT_EQ(elenco(casa.path()), prima);
    }
}

struct Rifiuto {
    // Also used as the test's name suffix, so it must be unique and made of letters and digits, as
    // GoogleTest demands.
    std::string caso;
    std::string pacchetto;
    std::string errore; // part of the error text
};

// The first half still begins like a gzip file, so it passes for one and fails later, while
// unpacking. The expected error is therefore a different one from NotGzip.
std::string troncato() {
    const std::string intero = pacchetto(buono());
    return intero.substr(0, intero.size() / 2);
}

// The bad entry follows a complete good package, so a refusal cannot be due to a missing program
// or mark.
std::vector<Voce> con(Voce in_piu) {
    auto voci = buono();
    voci.push_back(std::move(in_piu));
    return voci;
}

// An absolute path outside the temporary folder, which no elenco() listing covers; the test
// therefore checks for it separately.
const char* const FUORI_ASSOLUTO = "/etc/tessaril-aggiornatore-prova";

std::vector<Rifiuto> rifiuti() {
    // Drops one entry by its exact name and keeps the rest in order.
    auto senza = [](std::string_view nome) {
        auto voci = buono();
        std::erase_if(voci, [&](const Voce& v) { return v.nome == nome; });
        return voci;
    };
    auto non_eseguibile = buono();
    // Index 2 is the program, after "./" and "bin".
    non_eseguibile[2].permessi = 0644;
    // In SymlinkThenFile the link "su" leads to "..", so "su/x" would land beside the folder; the
    // expected error names the link, not the file behind it. HardLink has the type of a regular
    // file and is told apart by its link target alone.
    return {
        {"DotDot", pacchetto(con(file("../x", "out\n"))), "../x, which lies outside its folder"},
        {"Absolute", pacchetto(con(file(FUORI_ASSOLUTO, "out\n"))), "which lies outside its folder"},
        {"DotDotInside", pacchetto(con(file("a/../../x", "out\n"))), "a/../../x, which lies outside"},
        {"Symlink", pacchetto(con({"etc", AE_IFLNK, 0777, {}, "/etc"})), "etc, which is neither a file"},
        {"SymlinkThenFile",
         pacchetto({cartella("bin"),
                    PROGRAMMA,
                    SEGNO_NUOVO,
                    {"su", AE_IFLNK, 0777, {}, ".."},
                    file("su/x", "out\n")}),
         "su, which is neither"},
        {"HardLink", pacchetto(con({"copia", AE_IFREG, 0644, {}, "installazione.txt"})),
         "copia, which is neither"},
        {"CharacterDevice", pacchetto(con({"nulla", AE_IFCHR, 0666, {}, {}})), "nulla, which is neither"},
        {"Fifo", pacchetto(con({"tubo", AE_IFIFO, 0644, {}, {}})), "tubo, which is neither"},
        {"Truncated", troncato(), "the update package could not be unpacked: "},
        {"NotGzip", "just some text, not a package", "the update package is not a tar.gz file"},
        {"Empty", "", "the update package is not a tar.gz file"},
        {"NoProgram", pacchetto(senza("bin/tessaril-librarian")), "holds no program bin/tessaril-librarian"},
        {"ProgramNotExecutable", pacchetto(non_eseguibile),
         "bin/tessaril-librarian in the update package is not executable"},
        {"NoMark", pacchetto(senza("installazione.txt")), "holds no installazione.txt"},
    };
}

class Rifiuta : public ::testing::TestWithParam<Rifiuto> {};

TEST_P(Rifiuta, LeavesTheInstalledFolderAsItWasAndNoStagingBehind) {
    test::TempDir casa;
    const fs::path cartella = installata_vecchia(casa.path());
    // Made before the listing, so each refusal must also leave the user's look-alike folder
    // untouched.
    sosia_dell_utente(cartella);
    const auto prima = elenco(casa.path());
    auto esito = installa(GetParam().pacchetto, cartella);
    ASSERT_FALSE(esito);
    EXPECT_NE(esito.error().find(GetParam().errore), std::string::npos) << esito.error();
    // The listing covers all of `casa`, so a staging folder or its mark left beside the installed
    // folder would make it differ.
    EXPECT_EQ(elenco(casa.path()), prima);
    EXPECT_FALSE(fs::exists(FUORI_ASSOLUTO));
}

INSTANTIATE_TEST_SUITE_P(Pacchetti, Rifiuta, ::testing::ValuesIn(rifiuti()),
                         [](const auto& info) { return info.param.caso; });

// Every flush and the swap itself may fail: up to the swap the installed folder stays the old one,
// after it (the parent folder's flush) the new version is installed all the same.
TEST(Installa, AFailingFileCallBeforeTheSwapChangesNothing) {
    const std::string nuovo = pacchetto(buono());
    test::FileOpsGuasti ops;
    // `scambio` is the position of the swap among the file calls, counted from 1 like the argument
    // of fail_at(); `chiamate` is the number of calls in one whole update.
    std::size_t scambio = 0, chiamate = 0;
    {
        // A first run without faults measures the sequence. The inner block ends its ScopedFileOps
        // and temporary folder before the runs with faults begin.
        test::TempDir casa;
        const fs::path cartella = installata_vecchia(casa.path());
        atomic::ScopedFileOps usa(ops);
        ASSERT_TRUE(installa(nuovo, cartella));
        const auto& log = ops.log();
        // The + 1 turns the index into a position: a swap logged at index 4 is call 5. If it were
        // not in the log, find() would give the end and the result would be one past the log's
        // length.
        scambio =
            static_cast<std::size_t>(std::find(log.begin(), log.end(), "rename_exchange") - log.begin()) + 1;
        chiamate = ops.calls();
        ASSERT_LE(scambio, chiamate);
    }
    // Fails each call once. With 6 calls and the swap as call 5, runs 1 to 5 must change nothing
    // and run 6 must succeed.
    for (std::size_t n = 1; n <= chiamate; ++n) {
        test::TempDir casa;
        const fs::path cartella = installata_vecchia(casa.path());
        const fs::path sosia = sosia_dell_utente(cartella);
        const auto prima = elenco(casa.path());
        // Clears the count of the run before, so that n is counted from the start of this update.
        ops.reset();
        ops.fail_at(n, EIO);
        atomic::ScopedFileOps usa(ops);
        auto esito = installa(nuovo, cartella);
        // The swap itself belongs to this branch: if it fails, the old folder is still the
        // installed one.
        if (n <= scambio) {
            ASSERT_FALSE(esito) << "call " << n;
            EXPECT_EQ(esito.error(), "the application folder " + cartella.string() +
                                         " cannot be written: Input/output error");
            EXPECT_EQ(elenco(casa.path()), prima) << "call " << n;
        } else {
            ASSERT_TRUE(esito) << "call " << n << ": " << esito.error();
            EXPECT_EQ(leggi(cartella / SEGNO), "installed 2.0\n");
            EXPECT_EQ(leggi(sosia / "bin" / "mio"), "mine\n");
        }
    }
}

TEST(Installa, AFolderThatCannotBeWrittenIsRefusedUnchanged) {
    // Root may write despite the mode 0555, so the refusal would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    test::TempDir casa;
    const fs::path cartella = installata_vecchia(casa.path());
    const auto prima = elenco(casa.path());
    // The parent is what gets locked: the installed folder stays as it was, but nothing can be
    // created or renamed beside it.
    fs::permissions(cartella.parent_path(), fs::perms(0555));
    auto esito = installa(pacchetto(buono()), cartella);
    // Put back before the first ASSERT, which could end the test early and leave a folder whose
    // contents cannot be deleted.
    fs::permissions(cartella.parent_path(), fs::perms(0755));
    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.error(),
              "the application folder " + cartella.string() + " cannot be written: Permission denied");
    EXPECT_EQ(elenco(casa.path()), prima);
}

TEST(Installa, AMissingInstalledFolderIsAnError) {
    test::TempDir casa;
    auto esito = installa(pacchetto(buono()), casa.path() / "nessuna");
    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.error(), "the application folder " + (casa.path() / "nessuna").string() +
                                 " cannot be written: No such file or directory");
    // The parent exists and is writable, so a staging folder could have been made there; none may
    // remain.
    EXPECT_TRUE(fs::is_empty(casa.path()));
}

TEST(Spacchetta, KeepsOnlyPlainPermissionBits) {
    test::TempDir casa;
    const fs::path dentro = casa.path() / "nuova";
    fs::create_directory(dentro);
    // What remains of a mode is whether the file is executable: 04777 becomes 0755 without setuid,
    // while 0444 and 0666 both become 0644.
    auto fatto = spacchetta(pacchetto({cartella("chiusa"), file("chiusa/setuid", "x", 04777),
                                       file("sola-lettura", "y", 0444), file("tutti", "z", 0666)}),
                            dentro);
    ASSERT_TRUE(fatto) << fatto.error();
    EXPECT_EQ(modo(dentro / "chiusa" / "setuid"), 0755u);
    EXPECT_EQ(modo(dentro / "sola-lettura"), 0644u);
    EXPECT_EQ(modo(dentro / "tutti"), 0644u);
    EXPECT_EQ(modo(dentro / "chiusa"), 0755u);
}

TEST(Spacchetta, NeverUnpacksThroughALink) {
    test::TempDir casa;
    const fs::path altrove = casa.path() / "altrove";
    fs::create_directories(altrove);
    fs::create_directory_symlink(altrove, casa.path() / "link");
    // The link leads to an existing, writable folder, so following it would succeed; the refusal
    // concerns the link itself.
    auto esito = spacchetta(pacchetto(buono()), casa.path() / "link");
    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.error(),
              "the folder " + (casa.path() / "link").string() + " cannot be opened: Not a directory");
    EXPECT_TRUE(fs::is_empty(altrove));
}

TEST(Spacchetta, LeavesTheWorkingFolderAlone) {
    test::TempDir casa;
    // The working folder is shared by the whole process, so unpacking by changing into the target
    // would show up here.
    const fs::path prima = fs::current_path();
    fs::create_directory(casa.path() / "nuova");
    ASSERT_TRUE(spacchetta(pacchetto(buono()), casa.path() / "nuova"));
    EXPECT_EQ(fs::current_path(), prima);
}

// Waits for a file that a started program writes (a minute at most: a guard against a hang).
std::string aspetta(const fs::path& p) {
    // 6000 rounds of 10 ms make 60 seconds. Existence is enough as a signal because the script
    // renames the finished file into place.
    for (int i = 0; i < 6000 && !fs::exists(p); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return leggi(p);
}

class Rilancia : public ::testing::Test {
  protected:
    // Relaunches a program that runs the shell's `comandi` and answers the lines they printed, once it
    // has ended. Its pid comes first, for the reaping; the file is renamed into place so the test never
    // reads half of it.
    std::vector<std::string> rilancia_e_leggi(const std::string& comandi,
                                              const std::vector<std::string>& argomenti) {
        // In the braces $$ is the pid of the script's own shell, printed as the first line. The
        // output goes to a .tmp file first, and mv runs once the commands are done.
        std::ofstream(script) << "#!/bin/sh\n{ echo $$; " << comandi << "; } > '" << fuori.string()
                              << ".tmp'\nmv '" << fuori.string() << ".tmp' '" << fuori.string() << "'\n";
        fs::permissions(script, fs::perms(0755));
        auto avviato = rilancia(script, argomenti);
        // EXPECT and a return instead of ASSERT, which can be used only in functions that return
        // void.
        EXPECT_TRUE(avviato) << avviato.error();
        if (!avviato) return {};
        std::istringstream righe(aspetta(fuori));
        std::vector<std::string> lette;
        for (std::string riga; std::getline(righe, riga);)
            lette.push_back(riga);
        // Empty after a timeout; std::stoi would throw on a missing pid line.
        if (lette.empty()) return {};
        ::waitpid(std::stoi(lette.front()), nullptr, 0);
        // Callers see only the lines their own commands printed.
        lette.erase(lette.begin());
        return lette;
    }

    // Must stay the first member: script and fuori are initialised from its path, and members are
    // initialised in the order of their declaration.
    test::TempDir casa;
    const fs::path script = casa.path() / "tessaril-librarian";
    const fs::path fuori = casa.path() / "riferito.txt";
};

TEST_F(Rilancia, StartsTheProgramWithItsArgumentsInASessionOfItsOwn) {
    // Its arguments, then its pid and session id (fields 1 and 6 of its stat line).
    const auto lette = rilancia_e_leggi("printf '%s\\n' \"$0\" \"$@\"; cut -d' ' -f1,6 /proc/$$/stat",
                                        {"--finestra", "due parole", ""});
    // One line for $0, three for the arguments and one from cut. The empty argument still gives a
    // line of its own, so a dropped one would make the count 4.
    ASSERT_EQ(lette.size(), 5u);
    EXPECT_EQ(lette[0], script.string());
    EXPECT_EQ(lette[1], "--finestra");
    EXPECT_EQ(lette[2], "due parole");
    EXPECT_EQ(lette[3], "");
    // cut splits at single blanks, which finds field 6 because the process name in field 2 holds
    // no blank.
    std::istringstream ids(lette[4]);
    pid_t pid = 0, sessione = 0;
    ids >> pid >> sessione;
    EXPECT_EQ(sessione, pid); // it leads a session of its own
    // Also rules out that the program merely stayed in the session of the test.
    EXPECT_NE(sessione, ::getsid(0));
}

TEST_F(Rilancia, TheNewProgramGetsTheWholeEnvironmentAndNoDescriptorOfThisOne) {
    // Opened without close-on-exec on purpose, as libraries do: the new program must not get it even so.
    const fs::path esca = casa.path() / "aperto-senza-cloexec";
    std::ofstream(esca) << "x";
    const int aperto = ::open(esca.c_str(), O_RDONLY);
    // Descriptors 0 to 2 are meant to be passed on, so the decoy has to be a higher one for its
    // absence to mean something.
    ASSERT_GT(aperto, 2);
    // The program's own secret is the program's: started anew, it still needs it.
    ::setenv("TESSARIL_ARCHIVE_KEY", "chiave-di-prova", 1);
    // The variable is set and the descriptor open while the program is launched; both are undone
    // only after its report has been read.
    const auto lette = rilancia_e_leggi("printf '%s\\n' \"$TESSARIL_ARCHIVE_KEY\"; ls -l /proc/$$/fd/", {});
    ::unsetenv("TESSARIL_ARCHIVE_KEY");
    ::close(aperto);
    ASSERT_GE(lette.size(), 2u);
    EXPECT_EQ(lette[0], "chiave-di-prova");
    std::string elenco;
    for (const auto& riga : lette)
        elenco += riga + "\n";
    // Also proves that ls really listed the descriptors; otherwise the absence of the decoy would
    // be found in an empty report.
    EXPECT_NE(elenco.find(" 2 -> "), std::string::npos) << elenco; // the standard streams stay
    EXPECT_EQ(elenco.find(esca.string()), std::string::npos) << elenco;
}

TEST_F(Rilancia, AProgramThatCannotStartIsAnError) {
    auto esito = rilancia(casa.path() / "nessuno", {});
    ASSERT_FALSE(esito);
    EXPECT_EQ(esito.error(), "the new version could not be started: No such file or directory");
    // The explicit length keeps the NUL; built from the literal alone, the string would end at
    // "a". Program arguments are C strings, so the part after the NUL could not be passed on.
    auto con_nul = rilancia("/bin/true", {std::string("a\0b", 3)});
    ASSERT_FALSE(con_nul);
    EXPECT_EQ(con_nul.error(), "the new version could not be started: an argument holds a NUL");
}

} // namespace
} // namespace tessaril::aggiornatore
