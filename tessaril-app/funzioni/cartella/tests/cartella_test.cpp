/*
 * Tests how the user's working folder is chosen, remembered and read back, how folders inside it
 * are renamed, and how a folder or the manual is shown through the window services. The tests work
 * on real folders and links below casa(). The settings file ties them together: cartella_scegli
 * writes it, some fixtures write it by hand, and scelta() reads it to decide whether a folder
 * counts as chosen. Refusals are mostly checked both by their exact text and by what is left on
 * disk.
 */
#include "tessaril-app/funzioni/cartella/cartella.h"

#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/tests/app_finta.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-app/tests/esito.h"
#include "tessaril-library/atomic.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <grp.h>
#include <unistd.h>

namespace tessaril::cartella {
namespace {

namespace fs = std::filesystem;

// Lets a test write the settings file by hand, including contents that a successful choice would
// not produce. The root folder is made first because std::ofstream does not create missing
// folders.
class Scelta : public test::CasaFinta {
  protected:
    void impostazioni(const std::string& testo) {
        fs::create_directories(radice());
        std::ofstream(radice() / luoghi::FILE_IMPOSTAZIONI, std::ios::binary) << testo;
    }
};

// One settings file and whether it should yield the folder; where scelta is false the answer must
// be nullopt, not an error.
struct CasoScelta {
    std::string descrizione;
    std::optional<std::string> file; // none: no settings file; "{c}" stands for an existing folder
    bool scelta;
};

// The header must be there with version 1, and the first cartella line decides alone: when it
// names {c}/via, which does not exist, the good line after it is not tried. Blanks and carriage
// returns around a line are no obstacle, but a byte that is not UTF-8 spoils the whole file even
// in a line that sets nothing.
TEST_F(Scelta, ReadsTheFolderOnlyFromAWellFormedFileNamingAnExistingFolder) {
    const fs::path c = casa() / "I miei programmi";
    fs::create_directories(c);
    const std::vector<CasoScelta> casi = {
        {"no file", std::nullopt, false},
        {"an empty file", "", false},
        {"well formed", "tessaril-impostazioni 1\ncartella {c}\n", true},
        {"no line feed at the end", "tessaril-impostazioni 1\ncartella {c}", true},
        {"blanks and carriage returns around the lines",
         "  tessaril-impostazioni 1 \r\n\t cartella   {c}  \r\n", true},
        {"another version", "tessaril-impostazioni 2\ncartella {c}\n", false},
        {"no header", "cartella {c}\n", false},
        {"no cartella line", "tessaril-impostazioni 1\n", false},
        {"cartella with nothing after it", "tessaril-impostazioni 1\ncartella\ncartella   \n", false},
        {"other lines before it", "tessaril-impostazioni 1\n\ntema scuro\ncartella {c}\n", true},
        {"only the first cartella line counts", "tessaril-impostazioni 1\ncartella {c}/via\ncartella {c}\n",
         false},
        {"a folder that has gone", "tessaril-impostazioni 1\ncartella {c}/via\n", false},
        {"a file, not a folder",
         "tessaril-impostazioni 1\ncartella {c}/../.local/share/Kelv/Tessaril "
         "Librarian/impostazioni.txt\n",
         false},
        {"not UTF-8", "tessaril-impostazioni 1\ncartella {c}\n# \xFF\n", false},
        {"a NUL in the path", "tessaril-impostazioni 1\ncartella {c}" + std::string(1, '\0') + "/via\n",
         false},
    };
    for (const CasoScelta& caso : casi) {
        SCOPED_TRACE(caso.descrizione);
        // Clears what the case before left, so that a case with no file really has none;
        // impostazioni makes the root again.
        fs::remove_all(radice());
        if (caso.file) {
            std::string testo = *caso.file;
            // The search restarts from the beginning after each replacement, so it ends only
            // because the path put in does not itself contain "{c}".
            for (std::size_t at; (at = testo.find("{c}")) != std::string::npos;)
                testo.replace(at, 3, c.string());
            impostazioni(testo);
        }
        EXPECT_EQ(scelta(), caso.scelta ? std::optional<fs::path>(c) : std::nullopt);
    }
}

TEST_F(Scelta, FollowsALinkToAFolder) {
    fs::create_directories(casa() / "vera");
    fs::create_directory_symlink(casa() / "vera", casa() / "collegamento");
    impostazioni("tessaril-impostazioni 1\ncartella " + (casa() / "collegamento").string() + "\n");
    EXPECT_EQ(scelta(), casa() / "collegamento") << "the path is answered as written";
}

using test::esito;

std::string leggi(const fs::path& file) {
    const auto bytes = atomic::leggi(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// Every file and folder below `cartella`, as relative paths.
std::vector<fs::path> contenuto(const fs::path& cartella) {
    std::vector<fs::path> tutto;
    // The iterator lists links to folders without walking into them. fs::relative resolves links,
    // so such a link appears here as the path of its target.
    for (const auto& voce : fs::recursive_directory_iterator(cartella))
        tutto.push_back(fs::relative(voce.path(), cartella));
    // A folder is listed in no fixed order, so two listings can be compared only once sorted.
    std::sort(tutto.begin(), tutto.end());
    return tutto;
}

TEST_F(Scelta, ProposesAFolderUnderTheHomeFolderAndCreatesNothing) {
    EXPECT_EQ(proposta(), casa() / "Documents" / "Kelv" / "Tessaril Librarian" / "programs");
    // Asking for the proposal must not create even the first folder of its path.
    EXPECT_FALSE(fs::exists(casa() / "Documents"));
    // Without HOME the home folder is the user's own, never the working folder.
    ambiente_.imposta("HOME", std::nullopt);
    const fs::path attesa =
        test::casa_dell_utente() / "Documents" / "Kelv" / "Tessaril Librarian" / "programs";
    EXPECT_EQ(proposta(), attesa);
    const nlohmann::ordered_json stato = cartella_stato();
    // Compared as text, which fixes the order of the keys too; with nothing chosen, "scelta" is
    // null and not left out.
    EXPECT_EQ(stato.dump(), R"({"scelta":null,"proposta":")" + attesa.string() + R"("})");
}

TEST_F(Scelta, ChoosingMakesTheThreeFoldersLeavesTheirContentsAndRemembersTheFolder) {
    const fs::path c = casa() / "Musica" / "programmi";
    // Packs is there beforehand with something in it, so the choice has to accept an existing
    // folder as well as make the two missing ones.
    fs::create_directories(c / "Packs" / "Vecchio");
    std::ofstream(c / "Packs" / "Vecchio" / "001_A.tessaril") << "tenuto";
    const auto stato = cartella_scegli(c.string());
    ASSERT_TRUE(stato) << stato.error();
    const std::string p = c.string();
    EXPECT_EQ(nlohmann::ordered_json(*stato).dump(),
              R"({"scelta":{"radice":")" + p + R"(","exports":")" + p + R"(/Exports","imports":")" + p +
                  R"(/Imports","packs":")" + p + R"(/Packs"},"proposta":")" + proposta().string() + R"("})");
    // The file written has the very form that the hand-written cases above expect to be read:
    // header, then one cartella line, each ended by a line feed.
    EXPECT_EQ(leggi(luoghi::impostazioni()), "tessaril-impostazioni 1\ncartella " + p + "\n");
    EXPECT_EQ(leggi(c / "Packs" / "Vecchio" / "001_A.tessaril"), "tenuto");
    // The probe file that tests whether the folder can be written in must be gone afterwards.
    // symlink_status does not follow links, so a leftover link would be noticed as well.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / "Exports" / ".tessaril-prova")));
    // A second choice of the same folder is as good as the first.
    ASSERT_TRUE(cartella_scegli(c.string()));
    EXPECT_EQ(scelta(), c);
}

// A good choice comes first, so there is a settings file whose text can be compared after each
// failure.
TEST_F(Scelta, AChoiceThatFailsLeavesTheSettingsFileAsItWas) {
    const fs::path prima = casa() / "prima";
    ASSERT_TRUE(cartella_scegli(prima.string()));
    const std::string file = leggi(luoghi::impostazioni());
    const fs::path c = casa() / "nuova";
    std::ofstream(casa() / "un file") << "x";
    struct Caso {
        std::string descrizione;
        std::function<void()> prepara;
        std::string percorso;
        std::string errore;
    };
    // The wording tells which step failed: "could not be created" for a refused path or a folder
    // that cannot be made, "can be created, but not written in" when the probe fails. The probe
    // fails here because a folder already holds its name. The paths with control characters or
    // direction marks are refused for their text alone.
    const std::vector<Caso> casi = {
        {"a file where the folder should be", [] {}, (casa() / "un file").string(),
         "That folder could not be created: Not a directory"},
        {"a folder in place of the probe file",
         [&] { fs::create_directories(c / "Exports" / ".tessaril-prova"); }, c.string(),
         "That folder can be created, but not written in: File exists"},
        {"a line break in the path", [] {}, (casa() / "a\nb").string(),
         "That folder could not be created: a folder path cannot hold control characters or text-direction "
         "marks"},
        {"blanks around the path", [] {}, " " + c.string(),
         "That folder could not be created: a folder path cannot begin or end with blanks"},
        {"a NUL in the path", [] {}, c.string() + std::string(1, '\0') + "x",
         "That folder could not be created: a folder path cannot hold control characters or text-direction "
         "marks"},
        {"a DEL in the path", [] {}, (casa() / "a\x7F").string(),
         "That folder could not be created: a folder path cannot hold control characters or text-direction "
         "marks"},
        {"a right-to-left override in the path", [] {}, (casa() / "a\u202Eb").string(),
         "That folder could not be created: a folder path cannot hold control characters or text-direction "
         "marks"},
        {"a direction isolate in the path", [] {}, (casa() / "\u2068b").string(),
         "That folder could not be created: a folder path cannot hold control characters or text-direction "
         "marks"},
        {"a right-to-left mark in the path", [] {}, (casa() / "a\u200Fb").string(),
         "That folder could not be created: a folder path cannot hold control characters or text-direction "
         "marks"},
        {"a control character beyond ASCII in the path", [] {}, (casa() / "a\u0085b").string(),
         "That folder could not be created: a folder path cannot hold control characters or text-direction "
         "marks"},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.descrizione);
        // Run just before the choice, so the folder in the probe's place exists in time; it stays
        // there for the later cases, which are refused for their path.
        caso.prepara();
        const auto stato = cartella_scegli(caso.percorso);
        ASSERT_FALSE(stato);
        EXPECT_EQ(stato.error(), caso.errore);
        EXPECT_EQ(leggi(luoghi::impostazioni()), file);
    }
    // The path is checked before anything is made, so no folder with such a name may be left
    // behind.
    EXPECT_FALSE(fs::exists(casa() / "a\nb"));
    EXPECT_FALSE(fs::exists(casa() / "a\u202Eb"));
    EXPECT_FALSE(fs::exists(casa() / "a\u200Fb"));
}

// The rule works both ways: a folder inside the library is refused, and so is one above it, up to
// "/". Paths are judged by where they lead, so a link does not get round it.
TEST_F(Scelta, TheLibraryAFolderInsideItOrOneHoldingItIsNeverChosen) {
    const fs::path c = casa() / "c";
    ASSERT_TRUE(cartella_scegli(c.string()));
    const std::string file = leggi(luoghi::impostazioni());
    // Stands for a unit's folder within the library, with a sub-folder, so that paths at several
    // depths can be tried.
    const fs::path unita = radice() / "8D7A3B2C1E0F";
    fs::create_directories(unita / "snapshots");
    // Links that lead to the library, into it and to a folder holding it, and a root reached through a link.
    fs::create_directory_symlink(radice(), casa() / "alla libreria");
    fs::create_directory_symlink(unita, casa() / "all'unita");
    fs::create_directory_symlink(casa() / ".local", casa() / "locale");
    // Taken once the links are in place, so that any difference found later comes from a choice.
    const auto prima = contenuto(casa());
    // Some of these do not exist yet, such as "nuova", and are judged by the part that does. For
    // example, "locale" leads to .local, so locale/share/Kelv/Tessaril Librarian/nuova lies inside
    // the library, while locale/share holds it.
    const std::vector<fs::path> casi = {
        radice(),
        unita,
        unita / "snapshots",
        unita / "nuova",
        radice().parent_path(),
        casa() / ".local",
        casa(),
        "/",
        casa() / "alla libreria",
        casa() / "all'unita" / "snapshots",
        casa() / "locale" / "share",
        casa() / "locale" / "share" / "Kelv" / "Tessaril Librarian" / "nuova",
    };
    for (const fs::path& percorso : casi) {
        SCOPED_TRACE(percorso.string());
        EXPECT_EQ(esito(cartella_scegli(percorso.string())),
                  "errore: That folder is the library that keeps your backups, lies inside it or holds it: "
                  "please choose a folder apart from the library.");
        EXPECT_EQ(leggi(luoghi::impostazioni()), file);
        EXPECT_EQ(contenuto(casa()), prima) << "nothing is made";
    }
    // Beside the library, and under a name that only begins like it.
    for (const fs::path& accanto :
         {radice().parent_path() / "Altro", radice().parent_path() / "Tessaril Librarian 2", casa() / "c2"}) {
        SCOPED_TRACE(accanto.string());
        // Being next to the library is no reason to refuse. "Tessaril Librarian 2" shows that
        // whole folder names are compared: as plain text its path begins with the library's path.
        EXPECT_TRUE(cartella_scegli(accanto.string()));
        EXPECT_EQ(scelta(), accanto);
    }
}

// Having passed the check once is not enough. The settings file still names c, but c can be
// replaced after the choice, so scelta() has to look again at where it leads.
TEST_F(Scelta, AChosenFolderThatNowLeadsToTheLibraryCountsAsNone) {
    const fs::path c = casa() / "c";
    ASSERT_TRUE(cartella_scegli(c.string()));
    const fs::path unita = radice() / "8D7A3B2C1E0F";
    fs::create_directories(unita / "snapshots");
    // The library's contents before any replacement, to be compared after each attempt to rename
    // something through the link.
    const auto libreria = contenuto(radice());
    const std::string nessuna = R"({"scelta":null,"proposta":")" + proposta().string() + R"("})";
    // The chosen folder replaced by a link to the library, into it, or to a folder holding it.
    for (const fs::path& verso : {radice(), unita, unita / "snapshots", casa() / ".local"}) {
        SCOPED_TRACE(verso.string());
        // In the first round this removes the real folder; in later rounds c is a link, and
        // remove_all deletes the link without touching what it leads to.
        fs::remove_all(c);
        fs::create_directory_symlink(verso, c);
        EXPECT_EQ(scelta(), std::nullopt);
        EXPECT_EQ(nlohmann::ordered_json(cartella_stato()).dump(), nessuna);
        // When c leads to the unit, this path is its real "snapshots" folder, which a rename would
        // move if the choice still counted.
        EXPECT_EQ(esito(rinomina_cartella((c / "snapshots").string(), "x")),
                  "errore: no working folder has been chosen yet");
        EXPECT_EQ(contenuto(radice()), libreria) << "nothing in the library is made or renamed";
    }
    // Put back as a folder of its own, it counts again.
    fs::remove(c);
    // The settings file has not been written again, so the choice comes back just because c is
    // once more a folder apart from the library.
    fs::create_directory(c);
    EXPECT_EQ(scelta(), c);
}

// Here it is the library's own path that goes through a link, so both sides of the comparison must
// be resolved. Compared as written, a path below "dati veri" has nothing in common with one below
// .local/share.
TEST_F(Scelta, ALibraryReachedThroughALinkIsKnownByWhereItLeads) {
    // The data folder itself is a link: the library's real place has another name.
    const fs::path vera = casa() / "dati veri";
    fs::create_directories(vera / "Kelv" / "Tessaril Librarian" / "8D7A3B2C1E0F");
    fs::create_directories(casa() / ".local");
    fs::create_directory_symlink(vera, casa() / ".local" / "share");
    // The first folder lies inside the library, the second holds it.
    for (const fs::path& percorso : {vera / "Kelv" / "Tessaril Librarian" / "8D7A3B2C1E0F", vera}) {
        SCOPED_TRACE(percorso.string());
        EXPECT_EQ(esito(cartella_scegli(percorso.string())),
                  "errore: That folder is the library that keeps your backups, lies inside it or holds it: "
                  "please choose a folder apart from the library.");
        // Exports is one of the folders that a successful choice makes, so its absence shows that
        // the refusal came first.
        EXPECT_FALSE(fs::exists(percorso / "Exports"));
    }
}

// A link waits under the probe's name and leads to a file with contents. Opening that name for
// writing in the usual way would follow the link and change the file.
TEST_F(Scelta, TheProbeNeverWritesThroughALink) {
    const fs::path c = casa() / "c";
    fs::create_directories(c / "Exports");
    fs::create_directories(casa() / "bersaglio");
    std::ofstream(casa() / "bersaglio" / "tenuto") << "tenuto";
    fs::create_symlink(casa() / "bersaglio" / "tenuto", c / "Exports" / ".tessaril-prova");
    // Unlike a folder in that place, a link does not make the choice fail.
    EXPECT_TRUE(cartella_scegli(c.string()));
    EXPECT_EQ(leggi(casa() / "bersaglio" / "tenuto"), "tenuto");
    // The link itself is gone, while the check above shows that its target was left alone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / "Exports" / ".tessaril-prova")));
}

TEST_F(Scelta, AChoiceThatCannotBeRememberedSaysSo) {
    // The library root's parent is a file, so the settings file has nowhere to go.
    std::ofstream(casa() / ".local") << "x";
    // The folder "c" can be made, so the error belongs to the later step, that of writing the
    // settings file, and has its own wording.
    const auto stato = cartella_scegli((casa() / "c").string());
    ASSERT_FALSE(stato);
    EXPECT_EQ(stato.error(), "That choice could not be remembered: Not a directory");
}

// Covers paths relative to the working folder, "~" which is not expanded, and full paths holding
// "." or "..", which are refused rather than tidied up.
TEST_F(Scelta, APathNotGivenInFullIsRefusedAndNothingIsMade) {
    const std::string c = (casa() / "c").string();
    ASSERT_TRUE(cartella_scegli(c));
    const std::string file = leggi(luoghi::impostazioni());
    // "a" exists in the working folder set below, so the relative path "a" is refused even though
    // it would lead to a real folder.
    fs::create_directories(casa() / "lavoro" / "a");
    const auto prima = contenuto(casa());
    // The working folder belongs to the whole process, so it is noted here and put back at the end
    // for the tests that follow.
    const fs::path da_dove = fs::current_path();
    fs::current_path(casa() / "lavoro");
    // Each of these would name some place below casa() if it were followed from "lavoro", apart
    // from "~/programmi", which would be a folder called "~". The last one would come out as
    // casa()/e, a folder that could well be made.
    const std::vector<std::string> casi = {
        "relativa",  "rel/path",
        "a",         "./x",
        "../x",      ".",
        "..",        "~/programmi",
        c + "/../d", c + "/./d",
        c + "/..",   c + "/.",
        c + "/d/..", casa().string() + "/lavoro/a/../../e",
    };
    for (const std::string& percorso : casi) {
        SCOPED_TRACE(percorso);
        EXPECT_EQ(
            esito(cartella_scegli(percorso)),
            "errore: That folder could not be created: a folder path must be given in full, from \"/\", "
            "with no \".\" or \"..\" in it");
        EXPECT_EQ(leggi(luoghi::impostazioni()), file);
        EXPECT_EQ(contenuto(casa()), prima) << "nothing is made, in the working folder or anywhere else";
    }
    fs::current_path(da_dove);
    EXPECT_EQ(scelta(), fs::path(c));
}

// A path that cannot be followed is refused for its own reason, and not taken for the library: a name too
// long, and a folder the user running the program cannot search (tried as another user, run as root).
TEST_F(Scelta, APathThatCannotBeFollowedIsRefusedForItsOwnReason) {
    // A single name of 256 bytes, one more than the 255 that common file systems allow.
    EXPECT_EQ(esito(cartella_scegli((casa() / std::string(256, 'a')).string())),
              "errore: That folder could not be created: File name too long");
    // Not even the settings file was written, as it would lie below this folder.
    EXPECT_TRUE(fs::is_empty(casa()));
    // Changing user needs root, and root itself is not held back by folder permissions, so the
    // rest makes sense only when started as root.
    if (::geteuid() != 0) GTEST_SKIP() << "not run as root: no other user to try a folder it cannot search";
    // The other user must be able to pass through casa(), so that "chiusa", open to its owner
    // alone, is what stops the path.
    fs::permissions(casa(), fs::perms(0755));
    fs::create_directories(casa() / "chiusa");
    fs::permissions(casa() / "chiusa", fs::perms(0700));
    // Done in a child because a root process that gives up its user with setuid cannot take it
    // back; the tests after this one still need the original user.
    const std::string detto = test::answer_from_child([&] {
        // The groups go first and the user last, since after setuid the process may no longer
        // change the others. If a step fails, the text returned differs from the expected one and
        // the test fails.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return std::string("no other user");
        return esito(cartella_scegli((casa() / "chiusa" / "programmi").string()));
    });
    EXPECT_EQ(detto, "errore: That folder could not be created: Permission denied");
}

// Starts each test with a chosen user folder that holds two folders to rename or collide with, and
// with a folder "fuori" outside it.
class Rinomina : public test::CasaFinta {
  protected:
    // radice_utente is declared further down but is set before this body runs. The check is an
    // EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    Rinomina() {
        fs::create_directories(radice_utente / "Exports" / "2026 all");
        fs::create_directories(radice_utente / "Exports" / "Vicina");
        fs::create_directories(casa() / "fuori");
        EXPECT_TRUE(cartella_scegli(radice_utente.string()));
    }
    const fs::path radice_utente = casa() / "programmi";
};

// The cases share one tree and run in order. Those that must fail come first, and the last one
// really renames "2026 all", so a new case that needs that folder has to go before it.
TEST_F(Rinomina, RenamesOnlyPlainNamesInsideTheUserFolder) {
    const fs::path esportata = radice_utente / "Exports" / "2026 all";
    fs::create_directory_symlink(casa() / "fuori", radice_utente / "Exports" / "collegamento");
    // Leads nowhere, so a plain existence check that follows links would call the name "rotto"
    // free.
    fs::create_symlink(casa() / "nessuno", radice_utente / "Exports" / "rotto");
    // Links to a folder inside: one that lies outside the user folder, one inside it.
    fs::create_directory_symlink(radice_utente / "Exports" / "Vicina", casa() / "scorciatoia");
    // Inside the user folder and leading to a folder inside it, so it passes the test of place and
    // is refused for being a link.
    fs::create_directory_symlink(radice_utente / "Exports" / "Vicina", radice_utente / "Exports" / "anche");
    const std::string anche = (radice_utente / "Exports" / "anche").string();
    std::ofstream(radice_utente / "Exports" / "un file") << "x";
    struct Caso {
        std::string percorso;
        std::string nome;
        std::string atteso;
    };
    const std::string e = esportata.string();
    const std::string gia = "\u00ABVicina\u00BB already exists here";
    // A link is judged by its place and its target: "collegamento" leads outside and "scorciatoia"
    // lies outside, so both are refused as outside, while "anche" is refused as not a folder, even
    // with a final "/" that would make the system follow it. Names are trimmed before they are
    // checked, so " .. " fails as "..". Giving a folder its present name succeeds and answers its
    // path without the final slash.
    const std::vector<Caso> casi = {
        {e, "   ", "errore: the name cannot be empty"},
        {e, "a/b", "errore: that is a path, not a name: use a plain folder name"},
        {e, "a\\b", "errore: that is a path, not a name: use a plain folder name"},
        {e, ".", "errore: that is a path, not a name: use a plain folder name"},
        {e, " .. ", "errore: that is a path, not a name: use a plain folder name"},
        // A name the folder pane, as any file manager, would hide.
        {e, ".nascosto", "errore: the name cannot begin with a dot, which would hide it"},
        {e, "  .x ", "errore: the name cannot begin with a dot, which would hide it"},
        {(casa() / "via").string(), "x", "errore: No such file or directory"},
        {(casa() / "fuori").string(), "x", "errore: Only folders inside the working folder can be renamed"},
        {(radice_utente / "Exports" / "collegamento").string(), "x",
         "errore: Only folders inside the working folder can be renamed"},
        {(casa() / "scorciatoia").string(), "x",
         "errore: Only folders inside the working folder can be renamed"},
        {anche, "x", "errore: " + anche + " is not a folder"},
        {anche + "/", "x", "errore: " + anche + "/ is not a folder"},
        {e + "/../Vicina", "x", "errore: Invalid argument"},
        {radice_utente.string() + "/./Exports/Vicina", "x", "errore: Invalid argument"},
        {(radice_utente / "Exports" / "un file").string(), "x",
         "errore: " + (radice_utente / "Exports" / "un file").string() + " is not a folder"},
        {e, "Vicina", "errore: " + gia},
        {e, "rotto", "errore: \u00ABrotto\u00BB already exists here"},
        {e, "2026 all", e},
        {e + "/", " 2026 all ", e},
        {e, "  Estate  ", (radice_utente / "Exports" / "Estate").string()},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.percorso + " -> " + caso.nome);
        // esito gives one string for both outcomes, so a case can expect either the new path or a
        // text beginning with "errore: ".
        EXPECT_EQ(esito(rinomina_cartella(caso.percorso, caso.nome)), caso.atteso);
    }
    EXPECT_TRUE(fs::is_directory(radice_utente / "Exports" / "Estate"));
    EXPECT_FALSE(fs::exists(esportata));
    EXPECT_TRUE(fs::is_directory(casa() / "fuori"));
    EXPECT_TRUE(fs::is_symlink(radice_utente / "Exports" / "rotto")) << "a link is never replaced";
    EXPECT_TRUE(fs::is_symlink(casa() / "scorciatoia")) << "a link is never renamed";
    EXPECT_TRUE(fs::is_symlink(anche));
    // Neither link to "Vicina" led to the folder itself being moved: it is still there, and is a
    // real folder, not a link.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(radice_utente / "Exports" / "Vicina")));
    // "x" is the new name in all the refused link cases, so one appearing here or in Exports would
    // betray a rename.
    EXPECT_FALSE(fs::exists(fs::symlink_status(casa() / "x")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(radice_utente / "Exports" / "x")));
}

TEST_F(Rinomina, ANameThatWouldNotShowAsItIsIsRefused) {
    const fs::path esportata = radice_utente / "Exports" / "2026 all";
    // Line breaks, tabs, an escape sequence and direction marks inside a name could make it show
    // as something else, or spread over several lines.
    for (const std::string nome : {"a\nb", "a\tb", "a\rb", "a\x1B[31mb", "a\x7F", "a\x01", "a\u202Eb",
                                   "\u202Asu", "\u202Dx", "x\u2066y", "x\u2069"}) {
        SCOPED_TRACE(nome);
        EXPECT_EQ(esito(rinomina_cartella(esportata.string(), nome)),
                  "errore: the name cannot hold control characters or text-direction marks");
    }
    // Listing the folder finds a rename under whatever name, even one that differs from the name
    // asked for.
    std::vector<fs::path> nomi;
    for (const auto& voce : fs::directory_iterator(radice_utente / "Exports"))
        nomi.push_back(voce.path().filename());
    std::sort(nomi.begin(), nomi.end());
    EXPECT_EQ(nomi, (std::vector<fs::path>{"2026 all", "Vicina"})) << "nothing was renamed";
    // Line feeds around the name are blanks trimmed away; letters of any script stay.
    EXPECT_EQ(esito(rinomina_cartella(esportata.string(), "\n\u00C9t\u00E9 \u05D0\n")),
              (radice_utente / "Exports" / "\u00C9t\u00E9 \u05D0").string());
}

// A settings file from before the library was refused as a choice may name it, a folder inside it or one
// holding it: such a choice counts as none, so nothing of the library is renamed. The library lies in "u",
// so that whatever could be renamed stays in the test's own folder.
class RinominaAccantoAllaLibreria : public test::CasaFinta {
  protected:
    // Moves the data folder, and the library with it, into "u" before a test asks for any path.
    RinominaAccantoAllaLibreria() { ambiente_.imposta("XDG_DATA_HOME", (u / "dati").string()); }

    // Writes the choice by hand, since cartella_scegli would refuse these folders. The library
    // folder is made first so that the file can be opened, and each call replaces the file written
    // by the one before.
    void scegli(const fs::path& cartella) {
        fs::create_directories(libreria);
        std::ofstream(luoghi::impostazioni(), std::ios::binary)
            << "tessaril-impostazioni 1\ncartella " << cartella.string() << "\n";
        // Such a file must already count as no choice, before any rename is tried.
        EXPECT_EQ(scelta(), std::nullopt);
    }

    const fs::path u = casa() / "u";
    // Must spell out the place that the program itself derives from XDG_DATA_HOME; the test checks
    // this before relying on it.
    const fs::path libreria = u / "dati" / "Kelv" / "Tessaril Librarian";
};

TEST_F(RinominaAccantoAllaLibreria, NothingOfTheLibraryIsRenamed) {
    // Stops the test at once if the library is not where the fixture expects it, since the
    // attempts below would otherwise be aimed at the wrong folders.
    ASSERT_EQ(luoghi::libreria_predefinita(), libreria);
    const fs::path unita = libreria / "8D7A3B2C1E0F";
    fs::create_directories(unita / "snapshots");
    fs::create_directory_symlink(libreria.parent_path(), u / "scorciatoia");
    struct Caso {
        fs::path scelta;
        fs::path percorso;
    };
    // Each pair is the folder named by the settings file and the folder to rename. The settings
    // name in turn a folder above the library, the library, the unit inside it and a link to the
    // library's parent.
    const std::vector<Caso> casi = {
        {u, u},
        {u, u / "dati"},
        {u, libreria.parent_path()},
        {u, libreria},
        {u, unita},
        {u, unita / "snapshots"},
        {libreria, unita},
        {libreria, libreria},
        {unita, unita / "snapshots"},
        // As resolved: the user folder is a link to the library's parent.
        {u / "scorciatoia", u / "scorciatoia" / "Tessaril Librarian"},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.percorso.string() + " in " + caso.scelta.string());
        scegli(caso.scelta);
        // The refusal concerns the missing choice and not the folder to rename, so the text is the
        // same for all pairs.
        EXPECT_EQ(esito(rinomina_cartella(caso.percorso.string(), "x")),
                  "errore: no working folder has been chosen yet");
        EXPECT_TRUE(fs::is_directory(unita / "snapshots"));
        // A rename keeps the parent folder, so this is where the new name would have appeared,
        // even as a link.
        EXPECT_FALSE(fs::exists(fs::symlink_status(caso.percorso.parent_path() / "x")));
    }
}

TEST_F(Rinomina, TheUserFolderItselfCanBeRenamedAndIsThenNoLongerChosen) {
    // The user folder counts as inside itself here, so it may be renamed like the folders below
    // it.
    EXPECT_EQ(esito(rinomina_cartella(radice_utente.string(), "altri")), (casa() / "altri").string());
    // The choice does not follow the folder to its new name, so until a folder is chosen again
    // further renames are refused, as the next check shows.
    EXPECT_EQ(scelta(), std::nullopt);
    EXPECT_EQ(esito(rinomina_cartella((casa() / "altri").string(), "x")),
              "errore: no working folder has been chosen yet");
}

// AppFinta records the folders and addresses handed to it, so the test can check them without
// opening any window.
TEST_F(Scelta, ShowingAndTheManualGoThroughTheWindowServices) {
    test::AppFinta app;
    fs::create_directories(casa() / "-c");
    const auto mostrato = mostra_nel_finder(app, (casa() / "-c").string());
    EXPECT_TRUE(mostrato) << mostrato.error();
    EXPECT_EQ(app.mostrati(), std::vector<fs::path>{casa() / "-c"});
    // A relative path would name whatever lies in the program's working folder; "-c" could even be
    // read as an option.
    const fs::path prima = fs::current_path();
    // From here "-c" does name an existing folder, so the refusal below is due to the path being
    // relative and not to a missing folder.
    fs::current_path(casa());
    EXPECT_EQ(esito(mostra_nel_finder(app, "-c")), "errore: -c is no longer there");
    fs::current_path(prima);
    // Still the one folder from the first call: the refused path never reached the window
    // services.
    EXPECT_EQ(app.mostrati().size(), 1u);

    const std::string via = (casa() / "via").string();
    EXPECT_EQ(esito(mostra_nel_finder(app, via)), "errore: " + via + " is no longer there");
    EXPECT_TRUE(apri_manuale(app));
    EXPECT_EQ(app.indirizzi(), std::vector<std::string>{std::string(MANUALE)});

    // From now on the app refuses with this text. The manual puts its own words before it, while
    // showing a folder passes it on as it is.
    app.rifiuta = "Operation not supported";
    EXPECT_EQ(esito(apri_manuale(app)),
              "errore: the browser did not open the manual: Operation not supported");
    // casa() exists and is given in full, so this error can only come from the app.
    EXPECT_EQ(esito(mostra_nel_finder(app, casa().string())), "errore: Operation not supported");
}

} // namespace
} // namespace tessaril::cartella
