// The Set List file edits through the maker's tool: the description read line by line, and describe,
// rename and replace run against the simulated tool as a real child on a real file.

#include "tessaril-app/funzioni/vorne/vorne_liste.h"

#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vorne_finta.h"
#include "tools/vorne/liste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tessaril::vorne {
namespace {

namespace fs = std::filesystem;
namespace vf = vorne_finta;
using namespace std::chrono_literals;
using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

// The directory iterator's own descriptor is in the count as well. It is there at each call, so
// two counts can be compared, though neither is the exact number held otherwise.
std::size_t descrittori_aperti() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// Expected messages take the system's wording from here instead of spelling it out, so they hold
// whatever text the C library has for the code.
std::string di_sistema(int codice) {
    return std::system_category().message(codice);
}

// A description as the tool prints it: a heading, the name line, "Content:", one number per line.
std::string descrizione(const std::string& riga_nome, const std::vector<std::string>& numeri,
                        const std::string& fine = "\n") {
    // `fine` closes each line, the last one included, so passing "\r\n" or "\r" turns the whole
    // text to that line ending.
    std::string testo = "Setlist 3" + fine + riga_nome + fine + "Content:" + fine;
    for (const auto& n : numeri)
        testo += n + fine;
    return testo;
}

std::vector<std::string> uni(std::size_t quanti) {
    return std::vector<std::string>(quanti, "1");
}

// The numbers given, then ones up to VOCI_LISTA: {7, 42} gives 7, 42, 1, 1 and so on. `primi` must
// not be longer than VOCI_LISTA, or the copy would run past the array.
std::array<std::uint16_t, VOCI_LISTA> uni_dopo(std::vector<std::uint16_t> primi) {
    std::array<std::uint16_t, VOCI_LISTA> tutti;
    tutti.fill(1);
    std::copy(primi.begin(), primi.end(), tutti.begin());
    return tutti;
}

// Quotes are taken off only as an outer pair: 'Rock'n'roll' keeps its two inner ones and it's
// keeps its apostrophe. Spaces around an unquoted name go, and an empty quoted name is still a
// name. Bare carriage returns must separate lines too, or the whole text would be a single line.
TEST(LeggiDescrizione, NameAndNumbersAsTheToolPrintsThem) {
    const struct {
        std::string testo;
        ListaVorne lista;
    } casi[] = {
        {descrizione("Setlist name: 'Live set'", uni(100)), {"Live set", uni_dopo({})}},
        {descrizione("Setlist name:   Live  ", uni(100)), {"Live", uni_dopo({})}},
        {descrizione("Setlist name: 'Rock'n'roll'", uni(100)), {"Rock'n'roll", uni_dopo({})}},
        {descrizione("Setlist name: it's", uni(100)), {"it's", uni_dopo({})}},
        {descrizione("Setlist name: ''", uni(100)), {"", uni_dopo({})}},
        {descrizione("Setlist name: 'Uno'", uni(100), "\r\n"), {"Uno", uni_dopo({})}},
        {descrizione("Setlist name: 'Uno'", uni(100), "\r"), {"Uno", uni_dopo({})}},
        // The last name line wins, wherever it stands.
        {descrizione("Setlist name: 'Uno'", uni(100)) + "Setlist name: 'Due'\n", {"Due", uni_dopo({})}},
        // Numbers before "Content:" are no entries; after it, only whole numbers up to 65535 count.
        {"5\nSetlist name: 'X'\n6\n" + descrizione("Setlist name: 'X'",
                                                   [] {
                                                       // Of these nine lines four count: "+7" as 7, " 42 "
                                                       // as 42, then 65535 and 0. A rule of dashes, a
                                                       // negative number, one past 65535, two numbers on
                                                       // one line and an empty line are passed over without
                                                       // an error.
                                                       std::vector<std::string> righe{"+7", " 42 ",  "---",
                                                                                      "-3", "70000", "12 34",
                                                                                      "",   "65535", "0"};
                                                       // 4 counted lines and 96 ones make exactly 100. Were
                                                       // the 5 and the 6 ahead of "Content:" counted too,
                                                       // there would be 102 and the description would be
                                                       // refused.
                                                       auto resto = uni(96);
                                                       righe.insert(righe.end(), resto.begin(), resto.end());
                                                       return righe;
                                                   }()),
         {"X", uni_dopo({7, 42, 65535, 0})}},
    };
    for (const auto& caso : casi) {
        const auto lista = leggi_descrizione(caso.testo);
        // ASSERT leaves the test here on a failure, so the next line never dereferences a result
        // that holds an error.
        ASSERT_TRUE(lista) << caso.testo << "\n" << lista.error();
        EXPECT_EQ(*lista, caso.lista) << caso.testo;
    }
}

// The refusal quotes at most the last eight lines printed. A missing name is refused even with a
// full hundred entries, and an empty output is spelled out as "(nothing at all)" rather than left
// blank.
TEST(LeggiDescrizione, NoNameOrNotAHundredEntriesIsRefusedWithTheTail) {
    auto cento = uni(100);
    // A last entry unlike the others shows that the quoted lines come from the end of the output:
    // seven ones, then 250.
    cento.back() = "250";
    const std::string coda_otto = "1\n1\n1\n1\n1\n1\n1\n250";
    const struct {
        std::string testo;
        std::string errore;
    } casi[] = {
        {descrizione("Setlist: no name here", cento),
         "the Kelv tool did not describe the Set List. It printed:\n" + coda_otto},
        {"", "the Kelv tool did not describe the Set List. It printed:\n(nothing at all)"},
        {descrizione("Setlist name: 'A'", uni(99)),
         "the Kelv tool listed 99 entries for this Set List instead of 100: there is no guessing which ones "
         "are missing.\n1\n1\n1\n1\n1\n1\n1\n1"},
        {descrizione("Setlist name: 'A'",
                     [&] {
                         auto righe = cento;
                         // The 101st entry. Its spaces do not stop it from counting, and the
                         // quoted tail shows it trimmed, as 9, after the 250 that was the
                         // hundredth.
                         righe.push_back(" 9 ");
                         return righe;
                     }()),
         "the Kelv tool listed 101 entries for this Set List instead of 100: there is no guessing which ones "
         "are missing.\n1\n1\n1\n1\n1\n1\n250\n9"},
    };
    for (const auto& caso : casi) {
        const auto lista = leggi_descrizione(caso.testo);
        ASSERT_FALSE(lista) << caso.testo;
        EXPECT_EQ(lista.error(), caso.errore);
    }
}

// Only the last extension goes, so "lavoro.4711.setlists" keeps its 4711, and the folder stays the
// same. The process id in the name keeps two running programs from sharing one numbers file; the
// test can work it out because it calls the function in its own process.
TEST(FileDeiNumeri, TheSetListFileWithItsExtensionReplaced) {
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(file_dei_numeri("work.setlists", 3), fs::path("work.lista3." + pid + ".txt"));
    EXPECT_EQ(file_dei_numeri("/a b/lavoro.4711.setlists", 9),
              fs::path("/a b/lavoro.4711.lista9." + pid + ".txt"));
}

// A Set List file in a folder of its own, list 4 named "Jazz" with entries 7, 201, 202, ... 299 (the
// simulated tool's own layout), and the simulated tool as the tool.
class ListeVorne : public ::testing::Test {
  protected:
    ListeVorne() {
        // The loop below starts at entry 1. Entry 0 stays as file_nuovo leaves it, and `jazz`
        // counts on that being 7.
        Bytes file = vf::file_nuovo();
        for (std::size_t e = 1; e < VOCI_LISTA; ++e)
            vf::metti_voce(file, 4, e, static_cast<std::uint16_t>(200 + e));
        const std::string nome = "Jazz";
        // Name slots are 16 bytes each from the start of the file, so list 4's begins at byte 64.
        // Only the four letters are written here.
        std::copy(nome.begin(), nome.end(), file.begin() + 16 * 4);
        pianta(file);
        // Taken last, when `dir` and `vorne` already exist, so that whatever descriptors they hold
        // belong to the baseline that TearDown compares with.
        descrittori = descrittori_aperti();
    }
    // Every copy of the tool a test started is gone and reaped (a zombie would still answer), and no
    // descriptor was left open.
    void TearDown() override {
        // Signal 0 delivers nothing and only asks whether the process exists; ESRCH says that it
        // does not.
        for (const auto& chiamata : vorne.calls())
            EXPECT_TRUE(::kill(chiamata.pid, 0) == -1 && errno == ESRCH) << chiamata.pid;
        EXPECT_EQ(descrittori_aperti(), descrittori);
    }

    void pianta(const Bytes& bytes) { test::pianta_file(file, std::string(bytes.begin(), bytes.end())); }
    // Reads the file again at each call, so it shows what the tool, a separate process, has left
    // there. Keep a copy to compare before and after.
    Bytes bytes() const {
        const std::string testo = test::leggi_file(file);
        return Bytes(testo.begin(), testo.end());
    }
    // Names only, without paths. Comparing the whole set with the one expected file makes a
    // numbers file left behind show up whatever it is called.
    std::set<std::string> nella_cartella() const {
        std::set<std::string> nomi;
        for (const auto& voce : fs::directory_iterator(file.parent_path()))
            nomi.insert(voce.path().filename().string());
        return nomi;
    }
    // The 16 bytes of list n's name slot.
    std::string posto_nome(std::size_t n) const {
        // The slot runs from byte 16n up to, but not including, 16n + 16. The file must reach that
        // far: for list 9 it needs at least 160 bytes.
        const Bytes b = bytes();
        return std::string(b.begin() + static_cast<std::ptrdiff_t>(16 * n),
                           b.begin() + static_cast<std::ptrdiff_t>(16 * n + 16));
    }
    // The recorded arguments do not include the program's own name, so the first of them is the
    // command, such as "describe_setlist".
    std::vector<std::string> verbi() const {
        std::vector<std::string> v;
        for (const auto& c : vorne.calls())
            v.push_back(c.argv.at(0));
        return v;
    }

    // Declared ahead of `file`, which is built from it: members are initialised in the order they
    // are declared.
    test::TempDir dir;
    test::VorneFinta vorne;
    const std::string tool = test::VorneFinta::executable().string();
    // The space in the folder name is there on purpose: a path split at spaces on its way to the
    // tool would fail the argument comparisons.
    const fs::path file = dir / "Set Lists" / "lavoro.setlists";
    std::size_t descrittori = 0;
    // What list 4 of the planted file must read back as. It has to stay in step with the
    // constructor: 7, then 200 + e for entries 1 to 99.
    const ListaVorne jazz{"Jazz", [] {
                              std::array<std::uint16_t, VOCI_LISTA> p;
                              p[0] = 7;
                              for (std::size_t e = 1; e < VOCI_LISTA; ++e)
                                  p[e] = static_cast<std::uint16_t>(200 + e);
                              return p;
                          }()};
};

// The description counts whether it comes on standard output or standard error, and with other
// text ahead of it. The last script has the tool exit with 3, and the list is still accepted: what
// was printed decides, not the exit code.
TEST_F(ListeVorne, DescribesAListWhateverWayTheToolPrintsIt) {
    for (const std::string copione :
         {"{}", R"({"*": {"describe_crlf": true}})", R"({"*": {"describe_on_stderr": true}})",
          R"({"*": {"describe_on_stderr": true, "banner": "noise first"}})",
          R"({"describe_setlist": {"exit_code": 3, "fail_at": "after_done"}})"}) {
        vorne.script(copione);
        const auto lista = lista_descrivi(tool, file, 4);
        ASSERT_TRUE(lista) << copione << "\n" << lista.error();
        EXPECT_EQ(*lista, jazz) << copione;
    }
    // The first call belongs to the plain "{}" script. The list number travels as decimal text.
    const auto chiamata = vorne.calls().at(0);
    EXPECT_EQ(chiamata.argv, (std::vector<std::string>{"describe_setlist", file.string(), "4"}));
}

TEST_F(ListeVorne, ARelativePathReachesTheToolAbsolute) {
    // The working directory belongs to the whole process. It is put back before the first ASSERT,
    // since a failing ASSERT leaves the test at once and later tests would run in the wrong
    // folder.
    const fs::path prima = fs::current_path();
    fs::current_path(dir.path());
    const auto lista = lista_descrivi(tool, fs::path("Set Lists") / "lavoro.setlists", 4);
    const auto rinomina = lista_rinomina(tool, fs::path("Set Lists") / "lavoro.setlists", 4, "Rel");
    fs::current_path(prima);
    ASSERT_TRUE(lista) << lista.error();
    ASSERT_TRUE(rinomina) << rinomina.error();
    const auto chiamate = vorne.calls();
    // One call for the description and two for the rename, which reads the name back with a
    // description of its own.
    ASSERT_EQ(chiamate.size(), 3u);
    // The working directory is reported with symbolic links resolved, so a path made absolute from
    // it may differ in spelling from `file` when the temporary folder is reached through a link.
    // The canonical form matches in both cases.
    for (const auto& c : chiamate)
        EXPECT_EQ(c.argv.at(1), fs::canonical(file).string());
    EXPECT_EQ(vf::nome(bytes(), 4), "Rel");
}

TEST_F(ListeVorne, ADescriptionWithoutNameOrWithAWrongCountIsRefused) {
    const std::string mancano = ": there is no guessing which ones are missing.\n";
    // The same refusals as for the bare parser, now on the tool's real output. With 99 entries the
    // last is entry 98, which holds 298, so the tail is 291 to 298. With 101 the extra number is a
    // 1 after 299. In the last case the line ends are "\r\n", and the quoted tail has no carriage
    // returns left in it.
    const struct {
        std::string copione;
        std::string errore;
    } casi[] = {
        {R"({"*": {"describe_count": 99}})",
         "the Kelv tool listed 99 entries for this Set List instead of 100" + mancano +
             "291\n292\n293\n294\n295\n296\n297\n298"},
        {R"({"*": {"describe_count": 101}})",
         "the Kelv tool listed 101 entries for this Set List instead of 100" + mancano +
             "293\n294\n295\n296\n297\n298\n299\n1"},
        {R"({"*": {"describe_no_name": true, "describe_crlf": true}})",
         "the Kelv tool did not describe the Set List. It printed:\n292\n293\n294\n295\n296\n297\n298\n299"},
    };
    for (const auto& caso : casi) {
        vorne.script(caso.copione);
        const auto lista = lista_descrivi(tool, file, 4);
        ASSERT_FALSE(lista) << caso.copione;
        EXPECT_EQ(lista.error(), caso.errore);
    }
}

TEST_F(ListeVorne, RenameLeavesTheNameThenZerosInItsSlot) {
    const Bytes prima = bytes();
    // The cases run one after another on the same file, so their order matters. The first name
    // fills all 16 bytes and leaves no room for a zero; "Rock" then has twelve old bytes, "ival di
    // Jazz", to be cleared behind it. Trailing spaces are part of the name and stay in the slot.
    const struct {
        std::string copione;
        std::string nome;
        std::string posto;
    } casi[] = {
        // The tool leaves the old name's tail behind a shorter new name: cleared here.
        {"{}", "Festival di Jazz", "Festival di Jazz"},
        {"{}", "Rock", "Rock" + std::string(12, '\0')},
        {"{}", "", std::string(16, '\0')},
        {"{}", "Live  ", "Live  " + std::string(10, '\0')},
        {R"({"*": {"rename_zero_fill": true}})", "Blues", "Blues" + std::string(11, '\0')},
    };
    for (const auto& caso : casi) {
        vorne.script(caso.copione);
        const auto fatto = lista_rinomina(tool, file, 4, caso.nome);
        ASSERT_TRUE(fatto) << caso.nome << "\n" << fatto.error();
        EXPECT_EQ(posto_nome(4), caso.posto) << caso.nome;
        // Nothing else of the file changed.
        Bytes dopo = bytes(), atteso = prima;
        // The expected file is always the original with only this slot replaced. That works
        // without planting the file again, because each rename overwrites the whole slot of the
        // one before.
        std::copy(caso.posto.begin(), caso.posto.end(), atteso.begin() + 16 * 4);
        EXPECT_EQ(dopo, atteso) << caso.nome;
        const auto ultime = vorne.calls();
        // Calls pile up over the cases, so the latest two are taken from the end. The check keeps
        // size() - 2 from wrapping round when there are fewer.
        ASSERT_GE(ultime.size(), 2u);
        EXPECT_EQ(ultime[ultime.size() - 2].argv,
                  (std::vector<std::string>{"rename_setlist", file.string(), "4", caso.nome}));
        EXPECT_EQ(ultime.back().argv.at(0), "describe_setlist");
    }
}

TEST_F(ListeVorne, ANameTheInstrumentCannotHoldOrTheToolWouldTakeForAnOptionNeverReachesIt) {
    const Bytes prima = bytes();
    // Length is counted in characters, not bytes, and is checked before the character set: the
    // eighteen é, 36 bytes in UTF-8, are reported as 18 characters too many for the slot, not as
    // unstorable. The `s` suffix on the last name keeps the NUL and the text behind it in the
    // string; that name is turned down when the tool is about to be started, hence the different
    // message.
    const struct {
        std::string nome;
        std::string errore;
    } casi[] = {
        {"ABCDEFGHIJKLMNOPQ", "“ABCDEFGHIJKLMNOPQ” is 17 characters: a Set List name holds 16."},
        {"éééééééééééééééééé", "“éééééééééééééééééé” is 18 characters: a Set List name holds 16."},
        {"Café", "“Café” has characters the instrument cannot store."},
        {"-x", "“-x” begins with “-”, which the Kelv tool would take for an option: a Set List name cannot "
               "begin with it."},
        {"--force", "“--force” begins with “-”, which the Kelv tool would take for an option: a Set List "
                    "name cannot begin with it."},
        {"ab\0-x"s, "The Kelv tool did not start: an argument for the tool holds a NUL character: refused"},
    };
    for (const auto& caso : casi) {
        const auto fatto = lista_rinomina(tool, file, 4, caso.nome);
        ASSERT_FALSE(fatto) << caso.nome;
        EXPECT_EQ(fatto.error(), caso.errore);
    }
    // None of the names led to a call, not even to a description.
    EXPECT_TRUE(vorne.calls().empty());
    EXPECT_EQ(bytes(), prima);
}

TEST_F(ListeVorne, ANameTheToolDidNotTakeIsReportedWithWhatCameBack) {
    // The tool leaves the old name in place, and it is the description read after the rename that
    // brings this to light.
    vorne.script(R"({"rename_setlist": {"rename_ignore": true}})");
    const auto fatto = lista_rinomina(tool, file, 4, "Blues");
    ASSERT_FALSE(fatto);
    EXPECT_EQ(fatto.error(),
              "the name did not take: “Blues” was asked for, and reading it back gives “Jazz”. "
              "Nothing was sent to the instrument.");
}

TEST_F(ListeVorne, RenameOnAFileTooShortForTheNameSlot) {
    // The simulated tool refuses so short a file and changes nothing; what follows is the program's own.
    Bytes corto = vf::file_nuovo();
    // List 9 has its slot at bytes 144 to 159, so a file of 159 bytes is one short.
    corto.resize(159);
    pianta(corto);
    auto fatto = lista_rinomina(tool, file, 9, "Nove");
    ASSERT_FALSE(fatto);
    EXPECT_EQ(fatto.error(), "the Set List file is too short to hold the names");
    EXPECT_EQ(bytes(), corto);

    // Now the slot just fits. It is filled with x so that the bytes the program clears can be told
    // from those it leaves alone.
    corto.resize(160);
    std::fill(corto.begin() + 144, corto.end(), 'x');
    pianta(corto);
    fatto = lista_rinomina(tool, file, 9, "Nove");
    ASSERT_FALSE(fatto);
    EXPECT_TRUE(
        fatto.error().starts_with("the Kelv tool did not describe the Set List. It printed:\nError: "))
        << fatto.error();
    // The program kept the first four bytes, the length of "Nove", and zeroed the other twelve.
    // The clearing therefore comes before the reading back, which is the step that fails here.
    EXPECT_EQ(posto_nome(9), "xxxx" + std::string(12, '\0'));
}

TEST_F(ListeVorne, RenameWhenTheFileCannotBeReadOrWrittenBack) {
    // Where the rename's own file calls fall, from a run that fails none.
    test::FileOpsGuasti conta;
    {
        // In a block of its own, so that the recording ends before the failing runs put their own
        // file calls in place.
        atomic::ScopedFileOps usa(conta);
        ASSERT_TRUE(lista_rinomina(tool, file, 4, "Prova"));
    }
    const auto& registro = conta.log();
    // fail_at counts calls from 1 while the log is indexed from 0, which is why the two positions
    // found below have 1 added.
    const std::size_t prima_apertura = 1;
    const std::size_t seconda_apertura =
        static_cast<std::size_t>(std::find(registro.begin() + 1, registro.end(), "open") - registro.begin()) +
        1;
    const std::size_t scrittura =
        static_cast<std::size_t>(std::find(registro.begin(), registro.end(), "write") - registro.begin()) + 1;
    ASSERT_EQ(registro.at(0), "open");
    // A search that finds nothing gives the end of the log. A missing second "open" would come out
    // as the log's size plus one, which can never be below the position of the write, so this line
    // would catch it.
    ASSERT_LT(seconda_apertura, scrittura);

    // Both opens fail with the same code but must give different messages: the first belongs to
    // reading the file back in, the second, like the write, to putting it back.
    const struct {
        std::size_t chiamata;
        int codice;
        std::string inizio;
    } casi[] = {
        {prima_apertura, EACCES, "The file could not be reopened: "},
        {seconda_apertura, EACCES, "The file could not be rewritten: "},
        {scrittura, ENOSPC, "The file could not be rewritten: "},
    };
    for (const auto& caso : casi) {
        test::FileOpsGuasti guasti;
        guasti.fail_at(caso.chiamata, caso.codice);
        atomic::ScopedFileOps usa(guasti);
        // The same list and name as in the counting run, so that the calls fall at the positions
        // found there.
        const auto fatto = lista_rinomina(tool, file, 4, "Prova");
        ASSERT_FALSE(fatto);
        EXPECT_EQ(fatto.error(), caso.inizio + di_sistema(caso.codice));
    }
}

TEST_F(ListeVorne, ReplacePutsTheHundredNumbersInAndLeavesNoNumbersFile) {
    std::array<std::uint16_t, VOCI_LISTA> nuovi;
    nuovi[0] = 7;
    // Spreads the values over 0 to 499: entry 3 gets 111, and entry 14 gets 518 % 500 = 18.
    // Entries 1 and 2 are then set to the two ends of the allowed range.
    for (std::size_t e = 1; e < VOCI_LISTA; ++e)
        nuovi[e] = static_cast<std::uint16_t>((e * 37) % 500);
    nuovi[1] = 499;
    nuovi[2] = 0;
    const Bytes prima = bytes();
    const auto fatto = lista_sostituisci(tool, file, 4, nuovi);
    ASSERT_TRUE(fatto) << fatto.error();
    for (std::size_t e = 0; e < VOCI_LISTA; ++e)
        EXPECT_EQ(vf::voce(bytes(), 4, e), nuovi[e]) << e;
    EXPECT_EQ(vf::nome(bytes(), 4), "Jazz");
    // Lists 3 and 5 lie on either side of list 4 and would show a write that starts too early or
    // runs too long; 1 and 9 stand for those further off.
    for (std::size_t lista : {1, 3, 5, 9})
        for (std::size_t e = 0; e < VOCI_LISTA; ++e)
            EXPECT_EQ(vf::voce(bytes(), lista, e), vf::voce(prima, lista, e));
    EXPECT_EQ(nella_cartella(), (std::set<std::string>{"lavoro.setlists"}));
    const auto chiamate = vorne.calls();
    ASSERT_EQ(chiamate.size(), 2u);
    // The numbers file is the tool's fourth argument. Its name can be worked out again here
    // because it depends only on the path, the list and this process's id.
    EXPECT_EQ(chiamate[0].argv, (std::vector<std::string>{"replace_setlist", file.string(), "4",
                                                          file_dei_numeri(file, 4).string()}));
    EXPECT_EQ(chiamate[1].argv.at(0), "describe_setlist");
}

TEST_F(ListeVorne, TheNumbersFileHoldsOneDecimalNumberAndALineFeedPerEntry) {
    // A stand-in that keeps a copy of the numbers file it is handed, and describes nothing.
    const fs::path copia = dir / "copia.txt";
    // In the script $1 is the command and $4 the numbers file. The copy is needed because the
    // original is gone by the time the call returns, and it goes outside "Set Lists" so as not to
    // upset the folder check at the end.
    const fs::path finto = dir / "finto.sh";
    test::pianta_file(finto,
                      "#!/bin/sh\n[ \"$1\" = replace_setlist ] && cp \"$4\" '" + copia.string() + "'\n");
    ::chmod(finto.c_str(), 0755);
    std::array<std::uint16_t, VOCI_LISTA> nuovi;
    nuovi.fill(1);
    nuovi[0] = 7;
    nuovi[1] = 10;
    nuovi[99] = 499;
    const auto fatto = lista_sostituisci(finto.string(), file, 4, nuovi);
    // A failure is expected: for describe_setlist the script prints nothing, so the reading back
    // has nothing to go on. By then the numbers file has already been handed over and copied.
    ASSERT_FALSE(fatto);
    EXPECT_EQ(fatto.error(), "the Kelv tool did not describe the Set List. It printed:\n(nothing at all)");
    std::string atteso = "7\n10\n";
    // Entries 2 to 98, that is 97 ones between the 10 and the 499. The last number has its line
    // feed too.
    for (int i = 2; i < 99; ++i)
        atteso += "1\n";
    atteso += "499\n";
    EXPECT_EQ(test::leggi_file(copia), atteso);
    EXPECT_EQ(nella_cartella(), (std::set<std::string>{"lavoro.setlists"}));
}

TEST_F(ListeVorne, ReplaceRefusesAWrongCountOrANumberPast499BeforeAnythingRuns) {
    const Bytes prima = bytes();
    std::vector<std::uint16_t> novantanove(99, 1);
    std::vector<std::uint16_t> oltre(100, 1);
    // Two entries are too high, and the message names the first in list order, 500. It is also the
    // lowest refused value, since 499 still goes in.
    oltre[3] = 500;
    oltre[5] = 600;
    std::vector<std::uint16_t> vuota;
    const struct {
        std::vector<std::uint16_t> numeri;
        std::string errore;
    } casi[] = {
        {novantanove, "a Set List is written 100 entries at a time, and there are 99."},
        {vuota, "a Set List is written 100 entries at a time, and there are 0."},
        {oltre, "500 cannot go in a Set List: the highest a Set List entry reaches is 499."},
    };
    for (const auto& caso : casi) {
        const auto fatto = lista_sostituisci(tool, file, 4, caso.numeri);
        ASSERT_FALSE(fatto);
        EXPECT_EQ(fatto.error(), caso.errore);
    }
    EXPECT_TRUE(vorne.calls().empty());
    EXPECT_EQ(bytes(), prima);
    EXPECT_EQ(nella_cartella(), (std::set<std::string>{"lavoro.setlists"}));
}

TEST_F(ListeVorne, EntriesTheToolDidNotTakeAreCounted) {
    // The tool fails before changing anything: three of the asked entries differ from what it holds.
    vorne.script(R"({"replace_setlist": {"exit_code": 1, "fail_at": "before_menu"}})");
    // Starting from what the file already holds leaves only the three changed entries to differ:
    // 201, 250 and 299 read back where 1, 2 and 3 were asked for. The message gives that count and
    // not the tool's exit code.
    auto nuovi = jazz.programmi;
    nuovi[1] = 1;
    nuovi[50] = 2;
    nuovi[99] = 3;
    const auto fatto = lista_sostituisci(tool, file, 4, nuovi);
    ASSERT_FALSE(fatto);
    EXPECT_EQ(fatto.error(),
              "Set List 4 did not take: 3 of the 100 entries read back different from what I asked. "
              "Nothing was sent to the instrument.");
    EXPECT_EQ(nella_cartella(), (std::set<std::string>{"lavoro.setlists"}));
}

TEST_F(ListeVorne, AToolThatNeverEndsIsKilledAndTheNumbersFileStillGoes) {
    // Only the replace hangs. A description would still be answered, so its absence from the calls
    // at the end shows that nothing is read back after a timeout.
    vorne.script(R"({"replace_setlist": {"hang": "before_menu"}})");
    // A limit well past the time the tool takes to start and stop at its hang, on a machine ten times
    // slower than an idle one.
    const auto fatto = lista_sostituisci(tool, file, 4, jazz.programmi, 3500ms);
    ASSERT_FALSE(fatto);
    // The limit is reported in seconds with its fraction: 3500 ms as 3.5.
    EXPECT_EQ(fatto.error(),
              "The Kelv tool did not finish within 3.5 seconds while working on the Set List file. "
              "Nothing was sent to the instrument.");
    EXPECT_EQ(nella_cartella(), (std::set<std::string>{"lavoro.setlists"}));
    EXPECT_EQ(verbi(), (std::vector<std::string>{"replace_setlist"}));
}

TEST_F(ListeVorne, ReplaceWhenTheNumbersFileCannotBeWrittenOrItsPathHoldsANul) {
    for (const int codice : {EACCES, ENOSPC}) {
        test::FileOpsGuasti guasti;
        // The first call opens the numbers file, the second writes it.
        guasti.fail_at(codice == EACCES ? 1 : 2, codice);
        // Undone at the end of each round, so the NUL case after the loop runs with ordinary file
        // calls.
        atomic::ScopedFileOps usa(guasti);
        const auto fatto = lista_sostituisci(tool, file, 4, jazz.programmi);
        ASSERT_FALSE(fatto);
        EXPECT_EQ(fatto.error(),
                  "The list of numbers for the Kelv tool could not be written: " + di_sistema(codice));
    }
    // Taken as a C string, this path ends at the NUL and names lavoro.setlists itself, and so does
    // the numbers file's name derived from it. The folder check at the end shows that the Set List
    // file was not removed in the numbers file's place.
    const auto fatto = lista_sostituisci(tool, file.string() + "\0.x"s, 4, jazz.programmi);
    ASSERT_FALSE(fatto);
    EXPECT_EQ(fatto.error(),
              "The Kelv tool did not start: an argument for the tool holds a NUL character: refused");
    // Holds for all three failures above: the tool is not started when its numbers file could not
    // be written, nor with an argument it cannot be given.
    EXPECT_TRUE(vorne.calls().empty());
    EXPECT_EQ(nella_cartella(), (std::set<std::string>{"lavoro.setlists"}));
}

} // namespace
} // namespace tessaril::vorne
