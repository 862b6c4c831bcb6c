/*
 * Checks the three library migrations run at start: moving the library from its old place,
 * converting its objects to the newer identity, and translating Set List entries to match. Each
 * test plants files under a temporary home, calls the real steps and compares both the sentence
 * they answer and the files left on disk. The order matters: the conversion looks under the new
 * root, so the move goes first, and the entries are translated last. A step with nothing to do
 * answers nullopt, which is also how the tests show that a step can be run again.
 */
#include "tessaril-app/scrittura.h"

#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/oggetti.h"
#include "tessaril-library/snapshot.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tessaril::scrittura {
namespace {

namespace fs = std::filesystem;

using test::leggi_file;

// An object as the earlier format filed it: named by the fingerprint of all its bytes, save counters
// included. Answers that name.
std::string oggetto_vecchio(const fs::path& unita, const program::Bytes& bytes) {
    // Hashing all the bytes makes two saves of one sound two different names, the duplication the
    // conversion has to merge.
    const std::string nome = oggetti::impronta(bytes).hex();
    fs::create_directories(unita / "objects" / nome.substr(0, 2));
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // object is whole on disk before a migration reads it.
    std::ofstream(unita / "objects" / nome.substr(0, 2) / nome.substr(2), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return nome;
}

// A file without a newline gives its whole text, since find then answers npos; an empty file gives
// an empty string.
std::string prima_riga(const fs::path& file) {
    const std::string testo = leggi_file(file);
    return testo.substr(0, testo.find('\n'));
}

class MigrazioniAvvio : public test::CasaFinta {
  protected:
    // A unit of the earlier format: one program saved twice (two objects of one content) and a Set List
    // whose entries name the first object and an object that is not there.
    void libreria_vecchia_in(const fs::path& radice) {
        const fs::path unita = radice / "U1";
        // Content 7 is saved with counters 1 and 2: different bytes, hence two object files, but
        // equal content once the counter is set aside. Only the first name is kept, for the list
        // entry below.
        const std::string uno = oggetto_vecchio(unita, test::programma_grezzo(7, 1));
        oggetto_vecchio(unita, test::programma_grezzo(7, 2));
        test::pianta_file(unita / "setlists.txt", "tessaril-setlists 1\nlist 1 Live\n  0 " + uno +
                                                      " Warm\n  1 " + std::string(64, 'e') + " Gone\n");
        test::pianta_file(radice / "unita.txt", "tessaril-unita 1\nunit U1\n  uid U1\n");
    }

    // The name the replaced library is kept under, beside the new root. It carries the current
    // day, so it is computed when asked for and not stored.
    std::string messa_da_parte() const {
        return "Tessaril Librarian - prima della migrazione " + migrazione::oggi();
    }
};

// The empty home at the end also proves that no step creates the root, or a marker in it, merely
// by looking.
TEST_F(MigrazioniAvvio, WithoutAnyLibraryEveryStepAnswersNothing) {
    EXPECT_EQ(migra_libreria(), std::nullopt);
    const auto impronte = migra_impronte();
    ASSERT_TRUE(impronte) << impronte.error();
    EXPECT_EQ(*impronte, std::nullopt);
    EXPECT_EQ(migra_voci_liste(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(casa()));
}

TEST_F(MigrazioniAvvio, TheThreeStepsInOrderBringAnOldLibraryUpToDate) {
    libreria_vecchia_in(vecchia());

    EXPECT_EQ(migra_libreria(), "libreria spostata in " + radice().string());
    EXPECT_FALSE(fs::exists(vecchia()));
    EXPECT_TRUE(fs::exists(radice() / "U1" / "setlists.txt"));

    const auto impronte = migra_impronte();
    ASSERT_TRUE(impronte) << impronte.error();
    // The counts follow from the planted unit: two objects become one, so 2 - 1 = 1 merged; no
    // snapshot was planted; of the two list entries only the one whose object exists is counted.
    EXPECT_EQ(*impronte,
              "identita' dei suoni aggiornata: 1 unita', 2 oggetti \xE2\x86\x92 1 (1 fusi), 0 fotografie "
              "riscritte, 1 voci di lista. La precedente e' in \xC2\xAB" +
                  messa_da_parte() + "\xC2\xBB.");
    EXPECT_EQ(leggi_file(radice() / "impronta.txt"), "tessaril-impronta 2\n");
    EXPECT_EQ(leggi_file(radice() / "unita.txt"), "tessaril-unita 1\nunit U1\n  uid U1\n");

    // Entry 0 is translated through its object; entry 1 names 64 times 'e', which has no object to
    // follow, so it is kept unchanged and counted apart.
    EXPECT_EQ(migra_voci_liste(), "Set List entries now follow the sound: 1 translated, 1 left as they were");
    EXPECT_EQ(prima_riga(radice() / "U1" / "setlists.txt"), "tessaril-setlists 2");

    // A second pass over the converted library finds no work in any step.
    EXPECT_EQ(migra_libreria(), std::nullopt);
    EXPECT_EQ(migra_impronte().value(), std::nullopt);
    EXPECT_EQ(migra_voci_liste(), std::nullopt);
}

// ---- Moving the old library

TEST_F(MigrazioniAvvio, NothingMovesWhenTheRootExists) {
    test::pianta_file(vecchia() / "U1" / "setlists.txt", "old");
    test::pianta_file(radice() / "unita.txt", "new");
    EXPECT_EQ(migra_libreria(), std::nullopt);
    EXPECT_EQ(leggi_file(vecchia() / "U1" / "setlists.txt"), "old");
    EXPECT_FALSE(fs::exists(radice() / "U1"));

    fs::remove_all(radice());
    fs::create_directories(radice().parent_path());
    // fs::exists follows links and would call this root absent, so the move has to notice the link
    // itself.
    fs::create_symlink(casa() / "nowhere", radice());
    EXPECT_EQ(migra_libreria(), std::nullopt) << "a dangling link is something too";
    EXPECT_TRUE(fs::exists(vecchia()));
}

TEST_F(MigrazioniAvvio, AnOldLocationThatIsAFileMovesToo) {
    test::pianta_file(vecchia(), "a file");
    EXPECT_EQ(migra_libreria(), "libreria spostata in " + radice().string());
    EXPECT_EQ(leggi_file(radice()), "a file");
}

// Both failures come back as the answered sentence, in the same optional that carries success, so
// a caller can't tell them apart by its presence.
TEST_F(MigrazioniAvvio, AFailedMoveLeavesTheOldLibraryWhereItWas) {
    test::pianta_file(vecchia() / "unita.txt", "old");
    // A plain file where the root's parent folder should be makes creating that folder fail with
    // EEXIST, before any rename is tried.
    test::pianta_file(casa() / ".local" / "share" / "Kelv", "a file in the way");
    EXPECT_EQ(migra_libreria(), "non ho potuto creare " + radice().parent_path().string() + ": " +
                                    atomic::IoError::from_errno(EEXIST).text);
    EXPECT_EQ(leggi_file(vecchia() / "unita.txt"), "old");

    fs::remove(casa() / ".local" / "share" / "Kelv");
    // With the parent already there, the rename is the first file operation, the one fail_at(1)
    // hits. EXDEV is what a rename between two file systems gives.
    fs::create_directories(radice().parent_path());
    test::FileOpsGuasti ops;
    atomic::ScopedFileOps usa(ops);
    ops.fail_at(1, EXDEV);
    EXPECT_EQ(migra_libreria(), "la libreria e' rimasta in " + vecchia().string() +
                                    ": non sono riuscito a spostarla (" +
                                    atomic::IoError::from_errno(EXDEV).text +
                                    ").              Niente e' stato copiato e niente e' stato cancellato.");
    // A single logged operation shows that the failed rename isn't followed by a copy or a delete.
    EXPECT_EQ(ops.log(), std::vector<std::string>{"rename_noreplace"});
    EXPECT_EQ(leggi_file(vecchia() / "unita.txt"), "old");
    EXPECT_FALSE(fs::exists(radice()));
}

// ---- Converting the library format

TEST_F(MigrazioniAvvio, AMarkedRootIsLeftAlone) {
    // The marker holds 3, not the 2 a conversion writes, and old-format content lies beside it:
    // the nullopt is due to the marker, not to a lack of work.
    test::pianta_file(radice() / "impronta.txt", "tessaril-impronta 3\n");
    libreria_vecchia_in(radice());
    EXPECT_EQ(migra_impronte().value(), std::nullopt);
}

// Nothing is set aside here, so a dash stands where the folder name would be, yet the marker is
// still written.
TEST_F(MigrazioniAvvio, ARootWithoutUnitsIsMarkedAndReportsZeros) {
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 1\n");
    const auto impronte = migra_impronte();
    ASSERT_TRUE(impronte) << impronte.error();
    EXPECT_EQ(*impronte,
              "identita' dei suoni aggiornata: 0 unita', 0 oggetti \xE2\x86\x92 0 (0 fusi), 0 fotografie "
              "riscritte, 0 voci di lista. La precedente e' in \xC2\xAB\xE2\x80\x94\xC2\xBB.");
    EXPECT_EQ(leggi_file(radice() / "impronta.txt"), "tessaril-impronta 2\n");
}

TEST_F(MigrazioniAvvio, AConversionThatFailsPassesItsErrorOnAndLeavesTheRoot) {
    const snapshot::Libreria libreria(radice(), "U1");
    auto copia = libreria.builder(program::FORMAT_SIZE, {0});
    const auto id = copia.add(0, test::programma("Lost", 3));
    ASSERT_TRUE(id);
    ASSERT_TRUE(std::move(copia).finish());
    // The finished snapshot still names this object, so the conversion meets a reference it can't
    // resolve.
    fs::remove(libreria.objects().percorso(*id));

    const auto impronte = migra_impronte();
    ASSERT_FALSE(impronte);
    EXPECT_TRUE(impronte.error().ends_with(" \xE2\x80\x94 non scambio niente")) << impronte.error();
    // Neither a marker nor a set-aside folder may remain, or the next start would take the root as
    // converted.
    EXPECT_FALSE(fs::exists(radice() / "impronta.txt"));
    EXPECT_FALSE(fs::exists(casa() / ".local" / "share" / "Kelv" / messa_da_parte()));
}

TEST(MigrazioniResoconto, MergedCountNeverGoesBelowZeroAndTheFolderNameIsText) {
    migrazione::Resoconto r;
    r.unita = {"A", "B"};
    // 3 - 5 would be negative, so the merged count is held at 0. Byte FF is not valid UTF-8 and
    // comes out as the replacement character EF BF BD; only the last part of the path is shown.
    r.oggetti_prima = 3;
    r.oggetti_dopo = 5;
    r.fotografie = 4;
    r.voci = 2;
    r.copia_precedente = fs::path("/x") / "Libreria \xFF";
    EXPECT_EQ(resoconto(r), "identita' dei suoni aggiornata: 2 unita', 3 oggetti \xE2\x86\x92 5 (0 fusi), 4 "
                            "fotografie riscritte, 2 voci di lista. La precedente e' in \xC2\xABLibreria "
                            "\xEF\xBF\xBD\xC2\xBB.");
}

// ---- Set List entries that follow the sound

TEST_F(MigrazioniAvvio, SetListsAreConvertedInUnitFoldersOnlyAndAddedUp) {
    // Two units with two entries each, both naming the same stored object, give the 4 translated
    // below: entries are counted, not distinct sounds.
    for (const char* nome : {"U1", "U2"}) {
        const snapshot::Libreria libreria(radice(), nome);
        const program::Program programma = test::programma("Pad", 11);
        const auto id = libreria.objects().put(programma.bytes(), programma.content_bytes());
        ASSERT_TRUE(id);
        test::pianta_file(libreria.base() / "setlists.txt", "tessaril-setlists 1\nlist 2 Set\n  4 " +
                                                                id->hex() + " Pad\n  5 " + id->hex() +
                                                                " Pad\n");
    }
    test::pianta_file(radice() / "U2" / "setlists-strumento.txt", "tessaril-setlists 2\n");
    // This folder has a version 1 list but no objects folder, so it isn't taken for a unit: its
    // file stays at version 1 and doesn't keep the second run from answering nullopt.
    test::pianta_file(radice() / "no-objects" / "setlists.txt", "tessaril-setlists 1\n");

    EXPECT_EQ(migra_voci_liste(), "Set List entries now follow the sound: 4 translated, 0 left as they were");
    EXPECT_EQ(prima_riga(radice() / "U1" / "setlists.txt"), "tessaril-setlists 2");
    EXPECT_EQ(prima_riga(radice() / "no-objects" / "setlists.txt"), "tessaril-setlists 1");
    EXPECT_EQ(migra_voci_liste(), std::nullopt) << "every file is in version 2 now";
}

} // namespace
} // namespace tessaril::scrittura
