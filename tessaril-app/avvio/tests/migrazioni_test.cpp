/*
 * Runs the three start-up migrations in turn, against a made-up home folder, and checks both the
 * sentence each one answers and the files it leaves. The order is that of a real start: the old
 * library is moved to the current root, its objects are converted to the current format, then Set
 * List entries are translated. The file impronta.txt in the root decides the middle step: a root
 * that has it is skipped, one without it is converted. Old libraries are planted as raw files,
 * while current ones are made through the program's own writes, so the two kinds of root can be
 * told apart.
 */
#include "tessaril-app/avvio/avvio.h"

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/funzioni/firmware/calibrazione.h"
#include "tessaril-app/funzioni/firmware/firmware_liste.h"
#include "tessaril-app/funzioni/firmware/firmware_modo.h"
#include "tessaril-app/funzioni/liste/liste_strumento.h"
#include "tessaril-app/funzioni/scrittura/copie.h"
#include "tessaril-app/funzioni/strumento/unita.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tessaril-app/tests/con_vorne.h"
#include "tessaril-library/giornale.h"
#include "tessaril-library/liste.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/oggetti.h"
#include "tessaril-library/snapshot.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/programmi.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace tessaril::avvio {
namespace {

using copie::carica_copia;

namespace fs = std::filesystem;

using test::leggi_file;

// An object as the earlier format filed it: named by the fingerprint of all its bytes, save counters
// included. Answers that name.
std::string oggetto_vecchio(const fs::path& unita, const program::Bytes& bytes) {
    const std::string nome = oggetti::impronta(bytes).hex();
    // The first two digits of the name are the folder and the rest is the file name. Creating a
    // folder that is already there is no error, so two objects may share one.
    fs::create_directories(unita / "objects" / nome.substr(0, 2));
    std::ofstream(unita / "objects" / nome.substr(0, 2) / nome.substr(2), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return nome;
}

// Used to check the format version alone, since the entries below it change when they are
// translated. A file with no line break is answered whole, and an empty one gives an empty text.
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
        // The two objects differ only in the second argument, which changes the bytes but not the
        // content. They get two names here, and the conversion has one pair to merge: 2 objects
        // become 1.
        const std::string uno = oggetto_vecchio(unita, test::programma_grezzo(7, 1));
        oggetto_vecchio(unita, test::programma_grezzo(7, 2));
        // The first entry can be translated because its object was just written. The second is 64
        // digits naming no object, so it must survive every step as it is.
        test::pianta_file(unita / "setlists.txt", "tessaril-setlists 1\nlist 1 Live\n  0 " + uno +
                                                      " Warm\n  1 " + std::string(64, 'e') + " Gone\n");
        test::pianta_file(radice / "unita.txt", "tessaril-unita 1\nunit U1\n  uid U1\n");
    }

    // The name ends with the day's date, so it is built on each call and cannot be a constant.
    std::string messa_da_parte() const {
        return "Tessaril Librarian - prima della migrazione " + migrazione::oggi();
    }
};

TEST_F(MigrazioniAvvio, WithoutAnyLibraryEveryStepAnswersNothing) {
    EXPECT_EQ(migra_libreria(), std::nullopt);
    // This step can fail, so its answer has two layers: an error, or a success holding either a
    // report or nothing. The outer layer is checked first, because a failed result has no value to
    // look into.
    const auto impronte = migra_impronte();
    ASSERT_TRUE(impronte) << impronte.error();
    EXPECT_EQ(*impronte, std::nullopt);
    EXPECT_EQ(migra_voci_liste(), std::nullopt);
    // Not even an empty folder may be left behind: a root that exists stops the move, so an old
    // library turning up later would never be brought in.
    EXPECT_TRUE(fs::is_empty(casa()));
}

TEST_F(MigrazioniAvvio, TheThreeStepsInOrderBringAnOldLibraryUpToDate) {
    libreria_vecchia_in(vecchia());

    EXPECT_EQ(migra_libreria(), "libreria spostata in " + radice().string());
    EXPECT_FALSE(fs::exists(vecchia()));
    EXPECT_TRUE(fs::exists(radice() / "U1" / "setlists.txt"));

    const auto impronte = migra_impronte();
    ASSERT_TRUE(impronte) << impronte.error();
    // One unit, 2 objects merged into 1 (2 - 1 = 1 fused), no snapshot planted and so none
    // rewritten, and 1 list entry: the one whose object exists.
    EXPECT_EQ(*impronte,
              "identita' dei suoni aggiornata: 1 unita', 2 oggetti \xE2\x86\x92 1 (1 fusi), 0 fotografie "
              "riscritte, 1 voci di lista. La precedente e' in \xC2\xAB" +
                  messa_da_parte() + "\xC2\xBB.");
    EXPECT_EQ(leggi_file(radice() / "impronta.txt"), "tessaril-impronta 2\n");
    EXPECT_EQ(leggi_file(radice() / "unita.txt"), "tessaril-unita 1\nunit U1\n  uid U1\n");

    EXPECT_EQ(migra_voci_liste(), "Set List entries now follow the sound: 1 translated, 1 left as they were");
    // The file goes to version 2 although one of its entries could not be translated. That is what
    // lets the third step answer nothing on the second round below.
    EXPECT_EQ(prima_riga(radice() / "U1" / "setlists.txt"), "tessaril-setlists 2");

    // A second start must find no work: the root now exists, it carries the marker, and its list
    // file is in version 2.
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
    // The two libraries are not merged either: a unit found only in the old place stays there.
    EXPECT_FALSE(fs::exists(radice() / "U1"));

    fs::remove_all(radice());
    fs::create_directories(radice().parent_path());
    // fs::exists follows links and answers false for a dangling one, so the step has to look at
    // the link itself to see that the place is taken.
    fs::create_symlink(casa() / "nowhere", radice());
    EXPECT_EQ(migra_libreria(), std::nullopt) << "a dangling link is something too";
    EXPECT_TRUE(fs::exists(vecchia()));
}

TEST_F(MigrazioniAvvio, AnOldLocationThatIsAFileMovesToo) {
    test::pianta_file(vecchia(), "a file");
    EXPECT_EQ(migra_libreria(), "libreria spostata in " + radice().string());
    EXPECT_EQ(leggi_file(radice()), "a file");
}

TEST_F(MigrazioniAvvio, AFailedMoveLeavesTheOldLibraryWhereItWas) {
    test::pianta_file(vecchia() / "unita.txt", "old");
    // A plain file stands where the root's parent folder must be, so the step fails while creating
    // that folder and never gets to the move.
    test::pianta_file(casa() / ".local" / "share" / "Kelv", "a file in the way");
    EXPECT_EQ(migra_libreria(), "non ho potuto creare " + radice().parent_path().string() + ": " +
                                    atomic::IoError::from_errno(EEXIST).text);
    EXPECT_EQ(leggi_file(vecchia() / "unita.txt"), "old");

    fs::remove(casa() / ".local" / "share" / "Kelv");
    fs::create_directories(radice().parent_path());
    // EXDEV is the error of a rename between two file systems, which a test cannot easily cause
    // for real, so the first file operation is made to fail with it.
    test::FileOpsGuasti ops;
    atomic::ScopedFileOps usa(ops);
    ops.fail_at(1, EXDEV);
    EXPECT_EQ(migra_libreria(), "la libreria e' rimasta in " + vecchia().string() +
                                    ": non sono riuscito a spostarla (" +
                                    atomic::IoError::from_errno(EXDEV).text +
                                    ").              Niente e' stato copiato e niente e' stato cancellato.");
    // One attempt and nothing after it: a failed rename must not fall back to copying and
    // deleting, as the message tells the user.
    EXPECT_EQ(ops.log(), std::vector<std::string>{"rename_noreplace"});
    EXPECT_EQ(leggi_file(vecchia() / "unita.txt"), "old");
    EXPECT_FALSE(fs::exists(radice()));
}

// ---- Converting the library format

TEST_F(MigrazioniAvvio, AMarkedRootIsLeftAlone) {
    // The marker says 3 while this program writes 2. A later version must be left alone as well,
    // even with contents underneath that would be converted if the marker were absent.
    test::pianta_file(radice() / "impronta.txt", "tessaril-impronta 3\n");
    libreria_vecchia_in(radice());
    EXPECT_EQ(migra_impronte().value(), std::nullopt);
}

TEST_F(MigrazioniAvvio, ARootWithoutUnitsIsMarkedAndReportsZeros) {
    // A root that lists no unit still counts as a library, so the answer is a report of zeros and
    // not nothing. The marker written here spares the next start the same work.
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 1\n");
    const auto impronte = migra_impronte();
    ASSERT_TRUE(impronte) << impronte.error();
    // Nothing was set aside, so a placeholder stands where other reports name the folder.
    EXPECT_EQ(*impronte,
              "identita' dei suoni aggiornata: 0 unita', 0 oggetti \xE2\x86\x92 0 (0 fusi), 0 fotografie "
              "riscritte, 0 voci di lista. La precedente e' in \xC2\xAB\xE2\x80\x94\xC2\xBB.");
    EXPECT_EQ(leggi_file(radice() / "impronta.txt"), "tessaril-impronta 2\n");
}

TEST_F(MigrazioniAvvio, AConversionThatFailsPassesItsErrorOnAndLeavesTheRoot) {
    const snapshot::Libreria libreria(radice(), "U1");
    // The snapshot is made whole first and its object deleted afterwards, which leaves an entry
    // that names a missing program for the conversion to stumble on.
    auto copia = libreria.builder(program::FORMAT_SIZE, {0});
    const auto id = copia.add(0, test::programma("Lost", 3));
    ASSERT_TRUE(id);
    ASSERT_TRUE(std::move(copia).finish());
    fs::remove(libreria.objects().percorso(*id));
    // As a library of the earlier format: no marker.
    fs::remove(radice() / "impronta.txt");

    const auto impronte = migra_impronte();
    ASSERT_FALSE(impronte);
    EXPECT_TRUE(impronte.error().ends_with(" \xE2\x80\x94 non scambio niente")) << impronte.error();
    // Without the marker the next start tries again. Had a failed conversion left one, the library
    // would be taken as current for good.
    EXPECT_FALSE(fs::exists(radice() / "impronta.txt"));
    EXPECT_FALSE(fs::exists(casa() / ".local" / "share" / "Kelv" / messa_da_parte()));
}

// ---- A library this program starts

// What sits beside the library root: the root alone, no staging folder left and nothing set aside.
std::vector<std::string> accanto_alla_radice(const fs::path& radice) {
    // A directory is listed in no particular order. Comparing with a vector works because the
    // callers expect a single name.
    std::vector<std::string> nomi;
    for (const auto& voce : fs::directory_iterator(radice.parent_path()))
        nomi.push_back(voce.path().filename());
    return nomi;
}

TEST_F(MigrazioniAvvio, EveryWayOfStartingALibraryPutsTheMarkerInItsRootAndTheNextStartLeavesIt) {
    const snapshot::Libreria libreria(radice(), "U1");
    struct Caso {
        const char* chi;
        std::function<bool()> scrivi;
    };
    // Each entry only describes a write. It runs later, inside the loop, once the home has been
    // wiped.
    const std::vector<Caso> casi = {
        {"the unit registry", [&] { return registro::Indice{}.salva(radice()).ok(); }},
        {"a snapshot",
         [&] {
             // The builder is made inside the lambda so that whatever it creates on disk comes
             // after the wipe.
             auto copia = libreria.builder(program::FORMAT_SIZE, {0});
             return copia.add(0, test::programma("First", 1)).ok() && std::move(copia).finish().ok();
         }},
        {"a snapshot set aside",
         [&] { return libreria.builder(program::FORMAT_SIZE, {0}).abandon("unplugged").ok(); }},
        {"a Set List file", [&] { return liste::Liste().salva(libreria).ok(); }},
        {"a write's journal",
         [&] { return giornale::Giornale::apri(libreria, "2026-03-14_09-30-00", 1).ok(); }},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.chi);
        // Every case must be the first write of all. Without the wipe, the later cases would find
        // the root and marker left by the first and prove nothing.
        fs::remove_all(casa() / ".local");
        ASSERT_TRUE(caso.scrivi());
        EXPECT_EQ(leggi_file(radice() / "impronta.txt"), "tessaril-impronta 2\n");
        EXPECT_EQ(accanto_alla_radice(radice()), std::vector<std::string>{"Tessaril Librarian"});

        EXPECT_EQ(migra_libreria(), std::nullopt);
        const auto impronte = migra_impronte();
        ASSERT_TRUE(impronte) << impronte.error();
        EXPECT_EQ(*impronte, std::nullopt) << "a library of the current format is not migrated";
        EXPECT_EQ(accanto_alla_radice(radice()), std::vector<std::string>{"Tessaril Librarian"});
    }
}

TEST_F(MigrazioniAvvio, ARootThatExistsWithoutTheMarkerGetsNoneFromAWriteAndIsStillMigrated) {
    test::pianta_file(radice() / "unita.txt", "tessaril-unita 1\n");
    const snapshot::Libreria libreria(radice(), "U1");
    auto copia = libreria.builder(program::FORMAT_SIZE, {0});
    ASSERT_TRUE(copia.add(0, test::programma("Old", 1)));
    ASSERT_TRUE(std::move(copia).finish());
    // A write cannot vouch for what an existing root already holds. If it added the marker, the
    // conversion would skip the older contents.
    EXPECT_FALSE(fs::exists(radice() / "impronta.txt"));

    const auto impronte = migra_impronte();
    ASSERT_TRUE(impronte) << impronte.error();
    // The line above checks that the step succeeded, this one that it had something to report.
    // Both are needed before the text is reached through two dereferences.
    ASSERT_TRUE(*impronte);
    EXPECT_TRUE(impronte->value().starts_with("identita' dei suoni aggiornata: 1 unita', ")) << **impronte;
}

TEST_F(MigrazioniAvvio, AnOldLibraryStillMovesInWhenTheFirstWriteComesAfterTheStart) {
    libreria_vecchia_in(vecchia());
    EXPECT_EQ(migra_libreria(), "libreria spostata in " + radice().string());
    // Loading the unit registry and saving it back stands for an ordinary first write between the
    // move and the conversion. It finds the root in place, so it must not mark it.
    ASSERT_TRUE(registro::Indice::carica(radice()).salva(radice()));
    EXPECT_FALSE(fs::exists(radice() / "impronta.txt")) << "the library moved in is of the earlier format";
    EXPECT_TRUE(migra_impronte().value());
}

// The next start finds the library as this program left it: nothing to convert, nothing set aside.
class LibreriaDaZero : public test::ConVorne {
  protected:
    // The steps run in start-up order, and the folder listing comes last so that it covers all
    // three. A failed ASSERT leaves only this helper, not the test that called it.
    void riparte() {
        EXPECT_EQ(migra_libreria(), std::nullopt);
        const auto impronte = migra_impronte();
        ASSERT_TRUE(impronte) << impronte.error();
        EXPECT_EQ(*impronte, std::nullopt) << "a library of the current format is not converted";
        EXPECT_EQ(migra_voci_liste(), std::nullopt);
        EXPECT_EQ(accanto_alla_radice(radice()), std::vector<std::string>{"Tessaril Librarian"});
    }
};

TEST_F(LibreriaDaZero, TheProgramsFolderChosenFirstLeavesNothingForTheNextStart) {
    const fs::path programmi = casa() / "Documents" / "programmi";
    ASSERT_TRUE(cartella::cartella_scegli(programmi.string()));
    EXPECT_EQ(leggi_file(radice() / "impronta.txt"), "tessaril-impronta 2\n");
    auto letto = strumento::leggi(eventi, stato);
    ASSERT_TRUE(letto) << letto.error();

    riparte();
    EXPECT_EQ(cartella::scelta(), programmi);
    const auto copie = libreria().snapshots();
    // Exactly one snapshot: the one the read recorded, with no second copy added by the restart.
    ASSERT_EQ(copie.size(), 1u);
    EXPECT_EQ(copie.front().id, letto->fotografia);
}

TEST_F(LibreriaDaZero, EveryCommandThatCanStartTheLibraryPutsTheMarkerInItsRoot) {
    *stato.serie() = sim.serial();
    *stato.versione_fw() = std::optional<std::string>("1.2.0");
    struct Caso {
        const char* chi;
        // Answers the error text and not just a bool, so that a failing command says why.
        std::function<Result<void, std::string>()> scrivi;
    };
    // The commands answer different value types. This drops the value and keeps the error, so they
    // all fit one signature.
    const auto fatto = [](const auto& esito) -> Result<void, std::string> {
        if (!esito) return fail(std::string(esito.error()));
        return {};
    };
    const std::vector<Caso> casi = {
        {"a calibration reading",
         [&] {
             // This case opens the link itself before asking for the curves. A failure to open is
             // returned as it is, being already of the right type.
             if (auto aperto = strumento::apri_se_serve(stato); !aperto) return aperto;
             return fatto(firmware::leggi_curve(stato));
         }},
        {"the Set Lists saved before an update",
         [&] { return fatto(firmware::firmware_liste(stato, app, "2026-03-14_09-30-00")); }},
        {"the instrument's Set Lists read", [&] { return fatto(liste::leggi_dallo_strumento(app, stato)); }},
        {"the install log", [&] { return fatto(firmware::firmware_annota(stato, "1.2.0", "ab")); }},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.chi);
        fs::remove_all(casa() / ".local");
        const auto scritto = caso.scrivi();
        ASSERT_TRUE(scritto) << scritto.error();
        EXPECT_EQ(leggi_file(radice() / "impronta.txt"), "tessaril-impronta 2\n");
        riparte();
    }
}

// A bad object in a library this program started: the next start must not re-key it to its bad bytes
// (or stop on it), so that the restore still sees that it is bad.
struct Guasto {
    // Also the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* nome;
    std::function<void(const fs::path&)> fai;
    const char* fine_errore;
};

// GoogleTest finds this function by the argument's type. Without it a failing test would show the
// parameter as raw bytes.
void PrintTo(const Guasto& guasto, std::ostream* os) {
    *os << guasto.nome;
}

class LibreriaNuova : public test::ConStrumento, public ::testing::WithParamInterface<Guasto> {};

TEST_P(LibreriaNuova, IsLeftAloneByTheNextStartAndItsRestoreRefusesTheBadObject) {
    // The first start on this machine finds nothing to do; the first read makes the library.
    EXPECT_EQ(migra_libreria(), std::nullopt);
    EXPECT_EQ(migra_impronte().value(), std::nullopt);
    EXPECT_EQ(migra_voci_liste(), std::nullopt);
    auto letto = strumento::leggi(eventi, stato);
    ASSERT_TRUE(letto) << letto.error();
    ASSERT_TRUE(letto->fotografia);
    EXPECT_EQ(leggi_file(radice() / "impronta.txt"), "tessaril-impronta 2\n");

    const snapshot::Libreria lib = libreria();
    // The object is picked through the snapshot, so it is surely one the restore needs. at()
    // throws if entry 3 does not exist.
    const oggetti::ObjectId id = lib.snapshots().front().voci.at(3).id;
    GetParam().fai(lib.objects().percorso(id));

    // The next start.
    EXPECT_EQ(migra_libreria(), std::nullopt);
    const auto impronte = migra_impronte();
    ASSERT_TRUE(impronte) << impronte.error();
    // The marker keeps the conversion away, so the bad object keeps the name of its good bytes.
    // Re-keyed, it would match its own damage and the restore could no longer tell.
    EXPECT_EQ(*impronte, std::nullopt);
    EXPECT_EQ(migra_voci_liste(), std::nullopt);
    EXPECT_EQ(accanto_alla_radice(radice()), std::vector<std::string>{"Tessaril Librarian"});

    const auto ripristino = carica_copia(stato, *letto->fotografia);
    ASSERT_FALSE(ripristino);
    // rfind from position 0 can match only at the very start, so this means "begins with". The end
    // of the text, which depends on the fault, is checked next.
    EXPECT_EQ(ripristino.error().rfind("object " + id.breve() + " ", 0), 0u) << ripristino.error();
    EXPECT_TRUE(ripristino.error().ends_with(GetParam().fine_errore)) << ripristino.error();
}

// The last argument names each run after its fault, so the first one ends in "/damaged" instead of
// "/0".
INSTANTIATE_TEST_SUITE_P(
    Guasti, LibreriaNuova,
    ::testing::Values(Guasto{"damaged",
                             [](const fs::path& oggetto) {
                                 std::string byte = leggi_file(oggetto);
                                 // Flipping one bit always changes the byte, whatever it held, and
                                 // keeps the file's length, so only a check of the contents can
                                 // notice.
                                 byte.at(program::VOICING_AT) ^= 0x01;
                                 test::pianta_file(oggetto, byte);
                             },
                             ": it has been corrupted"},
                      Guasto{"missing", [](const fs::path& oggetto) { fs::remove(oggetto); }, " is missing"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(MigrazioniResoconto, MergedCountNeverGoesBelowZeroAndTheFolderNameIsText) {
    migrazione::Resoconto r;
    r.unita = {"A", "B"};
    // More objects after than before: 3 - 5 would be negative, or wrap round if unsigned, and the
    // report must say 0 fused.
    r.oggetti_prima = 3;
    r.oggetti_dopo = 5;
    r.fotografie = 4;
    r.voci = 2;
    // The last byte is not valid UTF-8, so the report shows the replacement character in its
    // place. Only the folder's own name appears, without "/x".
    r.copia_precedente = fs::path("/x") / "Libreria \xFF";
    EXPECT_EQ(resoconto(r), "identita' dei suoni aggiornata: 2 unita', 3 oggetti \xE2\x86\x92 5 (0 fusi), 4 "
                            "fotografie riscritte, 2 voci di lista. La precedente e' in \xC2\xABLibreria "
                            "\xEF\xBF\xBD\xC2\xBB.");
}

// ---- Set List entries that follow the sound

TEST_F(MigrazioniAvvio, SetListsAreConvertedInUnitFoldersOnlyAndAddedUp) {
    // Two units with two entries each, so the total of 4 below shows that the counts are added
    // across units. Both entries name the same object: entries are counted, not objects.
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
    // This folder holds a list file but no objects, so it is not taken for a unit. Its version 1
    // file stays as it is and does not count as work left to do.
    test::pianta_file(radice() / "no-objects" / "setlists.txt", "tessaril-setlists 1\n");

    EXPECT_EQ(migra_voci_liste(), "Set List entries now follow the sound: 4 translated, 0 left as they were");
    EXPECT_EQ(prima_riga(radice() / "U1" / "setlists.txt"), "tessaril-setlists 2");
    EXPECT_EQ(prima_riga(radice() / "no-objects" / "setlists.txt"), "tessaril-setlists 1");
    EXPECT_EQ(migra_voci_liste(), std::nullopt) << "every file is in version 2 now";
}

} // namespace
} // namespace tessaril::avvio
