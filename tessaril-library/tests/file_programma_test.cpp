/*
 * Checks how names of program files yield slot numbers and program names, and how a whole folder
 * of them is read into programs held under 16-bit keys. The first two tests feed tables of names
 * straight to the two name functions. The others plant files in a temporary folder through a
 * shared fixture, read it back and compare keys, programs, skipped files and reported renames.
 * Keys below 500 are slot numbers taken from the file name, while running numbers start at 1000
 * and are handed out in name order, so many expected keys depend on how the names sort.
 */
#include "tessaril-library/file_programma.h"

#include "tests/support/file_ops_guasti.h"
#include "tests/support/programmi.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tessaril::file_programma {
namespace {

namespace fs = std::filesystem;

// ---- The number and the name in a file's name

struct CasoNumero {
    std::string file;
    // Empty when the name gives no usable number, which is a different answer from slot 0.
    std::optional<std::uint16_t> numero;
};

// The part before the underscore, or the whole stem when there is none, must be digits after at
// most one P or p. The value has to fit 16 bits, so 65535 passes and 65536 does not, but leading
// zeros cost nothing: a 22-digit string ending in 42 still gives 42.
TEST(NumeroDiSlot, ReadsTheDigitsBeforeTheFirstUnderscore) {
    const std::vector<CasoNumero> casi = {
        {"007_Bass.tessaril", 7},
        {"P007_Bass.tessaril", 7},
        {"p12_x.tessaril", 12},
        {"612_Lead.tessaril", 612},
        {"007.tessaril", 7},
        {"12_.tessaril", 12},
        {"007_Bass", 7},
        {"0000000000000000000042_x.tessaril", 42},
        {"65535_x.tessaril", 65535},
        {"65536_x.tessaril", std::nullopt},
        {"99999999999999999999_x.tessaril", std::nullopt},
        {"007 Bass.tessaril", std::nullopt},
        {"Bass_007.tessaril", std::nullopt},
        {"PP7_x.tessaril", std::nullopt},
        {"P_x.tessaril", std::nullopt},
        {"_7.tessaril", std::nullopt},
        {"+5_x.tessaril", std::nullopt},
        {"1.5_x.tessaril", std::nullopt},
        {"\u0663_x.tessaril", std::nullopt}, // an Arabic-Indic digit
        {"7\xFF_x.tessaril", std::nullopt},
        {"", std::nullopt},
    };
    for (const CasoNumero& caso : casi)
        EXPECT_EQ(numero_di_slot(caso.file), caso.numero) << caso.file;
}

// An empty `nome` means that nothing printable was left, in which case the folder reading keeps
// the name stored in the program.
struct CasoNome {
    std::string file;
    std::optional<std::string> nome;
};

// A leading number and its underscore are dropped, accented letters become plain ones, other
// characters and malformed bytes are left out, outer spaces are trimmed and the result stops at 16
// characters. The cut counts characters after replacement and may split a pair: "x" and eight "Æ"
// make 17 characters, so the last "AE" loses its E.
TEST(NomeDalFile, MakesAShortPrintableNameFromTheFileName) {
    const std::vector<CasoNome> casi = {
        {"007_Warm Strings.tessaril", "Warm Strings"},
        {"007_Tr\u00e8s Long Name Here.tessaril", "Tres Long Name H"},
        {"P007_Bass.tessaril", "Bass"},
        {"Bass_007.tessaril", "Bass_007"},
        {"007.tessaril", "007"},
        {"1.5_Bass.tessaril", "Bass"}, // the part before "_" is a file name "1.5", whose stem is a number
        {"12_.tessaril", std::nullopt},
        {"013_\u2605\u2605\u2605.tessaril", std::nullopt},
        {"\u0152uvre \u00c6r\u00f8 \u00df.tessaril", "OEuvre AEro ss"},
        {"x\u00c6\u00c6\u00c6\u00c6\u00c6\u00c6\u00c6\u00c6.tessaril", "xAEAEAEAEAEAEAEA"},
        {"\u201cQuoted\u201d \u2014 it\u2019s.tessaril", "\"Quoted\" - it's"},
        {"\u2018a\u2019\u2013b.tessaril", "'a'-b"},
        {"\u00c0\u00c1\u00c2\u00c3\u00c4\u00c5\u00c7\u00c8\u00c9\u00ca\u00cb\u00cc\u00cd\u00ce\u00cf\u00d1."
         "tessaril",
         "AAAAAACEEEEIIIIN"},
        {"\u00d2\u00d3\u00d4\u00d5\u00d6\u00d8\u00d9\u00da\u00db\u00dc\u00dd.tessaril", "OOOOOOUUUUY"},
        {"\u00e0\u00e1\u00e2\u00e3\u00e4\u00e5\u00e6\u00e7\u00e8\u00e9\u00ea\u00eb\u00ec\u00ed\u00ee."
         "tessaril",
         "aaaaaaaeceeeeiii"},
        {"\u00ef\u00f1\u00f2\u00f3\u00f4\u00f5\u00f6\u00f8\u00f9\u00fa\u00fb\u00fc\u00fd\u00ff.tessaril",
         "inoooooouuuuyy"},
        {"\u00d0\u00f0\u00d7\u00de\u00fe\u00f7\u00a1\u00bf\u0100\u0151\u007f.tessaril", "dth"},
        {"  spaced  .tessaril", "spaced"},
        {"\u00a0nbsp\u00a0.tessaril", "nbsp"},
        {"tab\there\n.tessaril", "tabhere"},
        {"caf\xE9.tessaril", "caf"},
        {"\xFF\xFE.tessaril", std::nullopt},
        {"12345678901234567890.tessaril", "1234567890123456"},
        {"", std::nullopt},
    };
    for (const CasoNome& caso : casi)
        EXPECT_EQ(nome_dal_file(caso.file), caso.nome) << caso.file;
}

// ---- Reading a folder

class LeggiCartella : public ::testing::Test {
  protected:
    // A program file holding a valid record named `nome`, with a sound of its own.
    program::Program file(const std::string& nome_file, const std::string& nome = "INIT") {
        // Each call raises the seed, so two files never share a seed even when their names are
        // equal, and a mix-up between them shows in the comparison. The program is returned as
        // written, before any renaming by the reading.
        const program::Program p = test::programma(nome, ++seme_);
        scrivi(nome_file, p.bytes());
        return p;
    }
    // Writes the bytes as given, with no check, so tests can also plant records that are too short
    // or too long.
    void scrivi(const std::string& nome_file, std::span<const std::uint8_t> bytes) {
        std::ofstream out(dir_ / nome_file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Throws when the folder itself cannot be listed, which fails the test at once. Tests that
    // expect such a failure call `leggi_cartella` directly.
    LetturaCartella leggi() {
        auto letta = leggi_cartella(dir_.path());
        if (!letta) throw std::runtime_error(atomic::to_string(letta.error()));
        return std::move(*letta);
    }
    static std::vector<std::uint16_t> chiavi(const LetturaCartella& letta) {
        std::vector<std::uint16_t> k;
        for (const auto& [chiave, p] : letta.programmi)
            k.push_back(chiave);
        return k;
    }

    test::TempDir dir_;
    // Seed of the last program made. The first file of a test gets 1, so a test can rebuild the
    // sound of its nth file from n, as long as the order of its `file` calls stays the same.
    std::uint32_t seme_ = 0;
};

// In lower-case order the names run 010_pad, 612_bass, bass, p011_lead, x_1. 612 is a number but
// not below 500, so that file takes the first running number, 1000; Bass gets 1001 and x_1 gets
// 1002. Files with a slot number use up none. Each stored name already equals the one its file
// name gives, so no rename is reported.
TEST_F(LeggiCartella, KeysComeFromSlotNumbersElseRunningNumbersInNameOrder) {
    const auto pad = file("010_Pad.tessaril", "Pad");
    const auto lead = file("P011_lead.TESSARIL", "lead");
    const auto bass = file("Bass.tessaril", "Bass");
    const auto bass612 = file("612_Bass.tessaril", "Bass");
    const auto x1 = file("x_1.tessaril", "x_1");
    // This file and the next hold valid programs, so only their extension keeps them out of the
    // result.
    file("notes.txt");
    file("010_Pad.tessaril.bak");
    fs::create_directory(dir_ / "sub");

    const LetturaCartella letta = leggi();
    EXPECT_EQ(chiavi(letta), (std::vector<std::uint16_t>{10, 11, 1000, 1001, 1002}));
    EXPECT_EQ(letta.programmi.at(10), pad);
    EXPECT_EQ(letta.programmi.at(11), lead);
    EXPECT_EQ(letta.programmi.at(1000), bass612);
    EXPECT_EQ(letta.programmi.at(1001), bass);
    EXPECT_EQ(letta.programmi.at(1002), x1);
    EXPECT_EQ(letta.progressivi, (std::set<std::uint16_t>{1000, 1001, 1002}));
    EXPECT_EQ(letta.saltati, 0u) << "files of other kinds are not counted";
    EXPECT_TRUE(letta.rinominati.empty());
}

TEST_F(LeggiCartella, ABadFileUsesUpItsRunningNumber) {
    file("a.tessaril");
    // One byte short of a record. It sorts second and so takes 1001 before it is found bad, which
    // leaves a gap and keeps the key of c independent of whether b can be read.
    scrivi("b.tessaril", std::vector<std::uint8_t>(program::FORMAT_SIZE - 1, 0));
    file("c.tessaril");
    const LetturaCartella letta = leggi();
    EXPECT_EQ(chiavi(letta), (std::vector<std::uint16_t>{1000, 1002}));
    EXPECT_EQ(letta.saltati, 1u);
    EXPECT_EQ(letta.progressivi, (std::set<std::uint16_t>{1000, 1002}));
}

// Every file call goes through the file layer, so a failed open or read of one file skips that file
// alone; each call of the layer is failed in turn, for each of the two files.
TEST_F(LeggiCartella, AFileCallThatFailsSkipsThatFileOnly) {
    const auto a = file("001_a.tessaril", "a");
    const auto b = file("002_b.tessaril", "b");
    // A first reading without faults records the sequence of file calls. The loop below repeats
    // the same reading and picks its failure points from this log.
    test::FileOpsGuasti conta;
    {
        atomic::ScopedFileOps usa(conta);
        EXPECT_EQ(chiavi(leggi()), (std::vector<std::uint16_t>{1, 2}));
    }
    ASSERT_EQ(conta.count("open"), 2u);
    ASSERT_GE(conta.count("read"), 2u);
    for (std::size_t n = 1; n <= conta.calls(); ++n) {
        const std::string chiamata = conta.log()[n - 1];
        // `fail_at` counts calls from 1 while the log is indexed from 0, hence n - 1 above. Calls
        // of other kinds are passed over because the test only expects a failed open or read to
        // lose a file.
        if (chiamata != "open" && chiamata != "read") continue;
        test::FileOpsGuasti ops;
        ops.fail_at(n, EIO);
        atomic::ScopedFileOps usa(ops);
        const LetturaCartella letta = leggi();
        EXPECT_EQ(letta.programmi.size(), 1u) << "call " << n << " (" << chiamata << ")";
        EXPECT_EQ(letta.saltati, 1u) << "call " << n;
        // True when the second file is the one that survived, meaning the failure hit the first.
        // The survivor must then equal the program written for it, not just sit under the right
        // key.
        const bool primo = letta.programmi.contains(2);
        EXPECT_EQ(letta.programmi.at(primo ? 2 : 1), primo ? b : a);
    }
}

// Three files are renamed. Three others keep their stored name and go unreported: "12_" and the
// stars give no name at all, and 014 gives the name already stored. The flag at the end of a
// report is true for the one name whose text was altered on the way, "Très Long Name Here", which
// loses its accent and is cut at 16 characters.
TEST_F(LeggiCartella, NamesFromFileNamesAreReported) {
    file("007_Tr\u00e8s Long Name Here.tessaril");
    file("008_Warm Strings.tessaril");
    const auto numerato = file("12_.tessaril", "Kept");
    const auto stelle = file("013_\u2605\u2605.tessaril", "Stars");
    const auto uguale = file("014_Same.tessaril", "Same");
    file("Free Name.tessaril", "");

    const LetturaCartella letta = leggi();
    EXPECT_EQ(letta.rinominati,
              (std::vector<Rinominato>{
                  {7, "007_Tr\u00e8s Long Name Here.tessaril", "INIT", "Tres Long Name H", true},
                  {8, "008_Warm Strings.tessaril", "INIT", "Warm Strings", false},
                  {1000, "Free Name.tessaril", "", "Free Name", false},
              }));
    EXPECT_EQ(letta.programmi.at(7).name(), "Tres Long Name H");
    EXPECT_EQ(letta.programmi.at(8).name(), "Warm Strings");
    // The seed is 2 because 008 was the second file made in this test.
    EXPECT_EQ(letta.programmi.at(8).sound_bytes(), test::programma("INIT", 2).sound_bytes())
        << "only the name changes";
    EXPECT_EQ(letta.programmi.at(12), numerato);
    EXPECT_EQ(letta.programmi.at(13), stelle);
    EXPECT_EQ(letta.programmi.at(14), uguale);
}

// Only 005_A holds a name other than its file's, INIT, so it alone is reported as renamed. Its
// program is then replaced under key 5, first by b and then by c.
TEST_F(LeggiCartella, TheLaterFileTakesASharedKey) {
    file("005_A.tessaril");
    file("005_b.tessaril", "b");
    file("P005_c.tessaril", "c");
    scrivi("005_d.tessaril", std::vector<std::uint8_t>(10, 0));
    const LetturaCartella letta = leggi();
    ASSERT_EQ(chiavi(letta), (std::vector<std::uint16_t>{5}));
    // "p005_c" sorts after "005_…": the last valid file in name order is P005_c.
    EXPECT_EQ(letta.programmi.at(5).name(), "c");
    EXPECT_EQ(letta.saltati, 1u) << "the bad 005_d is skipped; the programs taken over are not";
    ASSERT_EQ(letta.rinominati.size(), 1u);
    EXPECT_EQ(letta.rinominati[0].dopo, "A") << "the report of a program taken over stays";
}

// Every stored name is empty, so each file is reported as renamed and the reports reveal the
// reading order. Lower-casing reaches beyond ASCII: by raw bytes "Éz" would come before "éa", but
// as "éz" it comes after. The test needs a file system that tells upper from lower case.
TEST_F(LeggiCartella, NamesEqualOnceLowerCasedGoInByteOrder) {
    for (const char* nome : {"b.tessaril", "B.tessaril", "a.tessaril", "A.tessaril", "\u00c9z.tessaril",
                             "\u00e9a.tessaril", "f.tessaril"})
        file(nome, "");
    const LetturaCartella letta = leggi();
    std::vector<std::string> ordine;
    for (const auto& r : letta.rinominati)
        ordine.push_back(r.file);
    EXPECT_EQ(ordine, (std::vector<std::string>{"A.tessaril", "a.tessaril", "B.tessaril", "b.tessaril",
                                                "f.tessaril", "\u00e9a.tessaril", "\u00c9z.tessaril"}));
    EXPECT_EQ(letta.rinominati.front().slot, 1000);
    EXPECT_EQ(letta.rinominati.back().slot, 1006);
}

TEST_F(LeggiCartella, OddEntriesAreSkippedWithoutWaitingOnThem) {
    const auto vero = file("vero.tessaril", "Real");
    fs::create_directory(dir_ / "old.tessaril");
    // Opening a pipe for reading normally blocks until a writer appears, so a reading that opened
    // it that way would hang here.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.tessaril").c_str(), 0600), 0) << "a pipe no one writes to";
    fs::create_symlink(dir_ / "loop2.tessaril", dir_ / "loop1.tessaril");
    fs::create_symlink(dir_ / "loop1.tessaril", dir_ / "loop2.tessaril");
    fs::create_symlink(dir_ / "nowhere", dir_ / "broken.tessaril");
    fs::create_symlink(dir_ / "vero.tessaril", dir_ / "link.tessaril");
    // The device yields bytes without end, so reading until the end of the file would never
    // finish.
    fs::create_symlink("/dev/zero", dir_ / "zero.tessaril");
    fs::create_symlink(dir_.path(), dir_ / "self.tessaril");
    std::vector<std::uint8_t> lungo = test::programma_grezzo(9);
    lungo.push_back(0);
    scrivi("long.tessaril", lungo);
    {
        std::ofstream enorme(dir_ / "huge.tessaril", std::ios::binary);
        // Writing one byte after this seek gives a length of 4 GiB plus 1, too large for 32 bits:
        // a size cut to 32 bits would come out as 1. The gap takes no disk space where the file
        // system supports sparse files.
        enorme.seekp(std::streamoff{1} << 32);
        enorme.put('\0');
    }
    file("\xFF\xFE.tessaril", "Odd");
    std::ofstream(dir_ / ".tessaril") << "no extension: a hidden file";

    const LetturaCartella letta = leggi();
    EXPECT_EQ(letta.saltati, 9u) << "folder, pipe, two loops, broken link, device, self, too long, huge";
    // In name order: broken huge link long loop1 loop2 old pipe self vero zero, then the name that is not
    // UTF-8 (its replacement characters sort last); each took a running number.
    ASSERT_EQ(chiavi(letta), (std::vector<std::uint16_t>{1002, 1009, 1011}));
    EXPECT_EQ(letta.progressivi, (std::set<std::uint16_t>{1002, 1009, 1011}));
    // The stored name is "Real", but the name comes from the link's own file name and not from its
    // target's. The last file keeps "Odd" because its bytes give no printable name.
    EXPECT_EQ(letta.programmi.at(1002).name(), "link");
    EXPECT_EQ(letta.programmi.at(1002).sound_bytes(), vero.sound_bytes()) << "a link to a file is read";
    EXPECT_EQ(letta.programmi.at(1009).name(), "vero");
    EXPECT_EQ(letta.programmi.at(1011).name(), "Odd");
}

TEST_F(LeggiCartella, AFolderThatCannotBeListedFails) {
    auto mancante = leggi_cartella(dir_ / "manca");
    ASSERT_FALSE(mancante);
    EXPECT_EQ(mancante.error().code, ENOENT);
    file("a.tessaril");
    auto file_non_cartella = leggi_cartella(dir_ / "a.tessaril");
    ASSERT_FALSE(file_non_cartella);
    EXPECT_EQ(file_non_cartella.error().code, ENOTDIR);
}

// Mixes the name rules, the bad files and the numbering at scale, and computes the expected keys
// alongside while it writes.
TEST_F(LeggiCartella, HundredsOfFilesWithOddNamesAreAllAccountedFor) {
    std::size_t validi = 0;
    std::size_t senza_numero = 0;
    std::set<std::uint16_t> numerati;
    for (int i = 0; i < 700; ++i) {
        // No two files share a slot number here; names 3 and 4 of each seven differ only in case.
        std::string nome;
        switch (i % 7) {
        case 0:
            // The remainder brings numbers from 500 up back into slot range without a clash.
            // Multiples of 7 stay multiples of 7 below 500, and above it they leave remainder 4,
            // as 504 gives 4, while the P names leave remainder 1.
            nome = std::to_string(i % 500) + "_n" + std::to_string(i);
            break;
        case 1:
            nome = "P" + std::to_string(i) + "_x";
            break;
        case 2:
            nome = "odd\xFF" + std::to_string(i) + "\xC3";
            break;
        case 3:
            nome = "Caso" + std::to_string(i);
            break;
        case 4:
            nome = "caso" + std::to_string(i - 1);
            break;
        case 5:
            nome = "\u00c9t\u00e9 \u2605 " + std::to_string(i);
            break;
        default:
            nome = " " + std::to_string(i) + " ";
            break;
        }
        const std::string nome_file = nome + (i % 2 ? ".tessaril" : ".TESSARIL");
        // Bad are 0, 11, 22 and so on up to 693, which makes the 64 skipped files expected below.
        // Their lengths run from 0 to 693 bytes.
        const bool valido = i % 11 != 0;
        if (valido) {
            file(nome_file);
            ++validi;
        } else {
            scrivi(nome_file, std::vector<std::uint8_t>(static_cast<std::size_t>(i), 1));
        }
        const auto numero = numero_di_slot(nome_file);
        // Bad files count here too, since they use up a running number, whereas a bad file with a
        // slot number adds no key.
        if (!numero || *numero >= 500)
            ++senza_numero;
        else if (valido)
            numerati.insert(*numero);
    }

    const LetturaCartella letta = leggi();
    EXPECT_EQ(letta.saltati, 64u);
    EXPECT_EQ(letta.programmi.size(), validi);
    std::set<std::uint16_t> slot;
    std::set<std::uint16_t> progressivi;
    for (const auto& [chiave, p] : letta.programmi)
        (chiave < 500 ? slot : progressivi).insert(chiave);
    EXPECT_EQ(slot, numerati);
    EXPECT_EQ(progressivi, letta.progressivi);
    // The largest key shows the full count only if the last name in order is a valid file. That is
    // the "Été" name for 96, which is not a multiple of 11; changing the names or the bad files
    // can break this.
    EXPECT_EQ(*letta.progressivi.rbegin(), 1000 + senza_numero - 1) << "every unnumbered file used a number";
    EXPECT_EQ(leggi(), letta) << "the same folder reads the same way";
}

TEST_F(LeggiCartella, RunningNumbersNeverWrapOntoSlotKeys) {
    const auto predefinito = file("000_Default.tessaril", "Default");
    // Makes 64536 empty files, exactly enough to use up the running numbers 1000 to 65535. Their
    // names start with "e" so that they all sort before zz.
    for (int i = 0; i <= 65535 - 1000; ++i)
        std::ofstream(dir_ / ("e" + std::to_string(100000 + i) + ".tessaril"));
    file("zz.tessaril", "Last");
    const LetturaCartella letta = leggi();
    // zz is valid but would need number 65536, which wraps to 0 in 16 bits and would replace the
    // program of slot 0. It is skipped instead, so the count below is the 64536 empty files plus
    // this one.
    ASSERT_EQ(chiavi(letta), (std::vector<std::uint16_t>{0}));
    EXPECT_EQ(letta.programmi.at(0), predefinito);
    EXPECT_EQ(letta.saltati, 65535u - 1000u + 2u);
    EXPECT_TRUE(letta.progressivi.empty());
}

} // namespace
} // namespace tessaril::file_programma
