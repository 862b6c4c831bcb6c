#include "tessaril-app/avvio/avvio.h"

#include "tessaril-app/funzioni/vorne/vorne_liste.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/liste.h"
#include "tests/support/child_process.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sstream>

namespace tessaril::avvio {
namespace {

struct Caso {
    std::string nome;
    std::optional<std::string> libreria;
    Result<std::optional<std::string>, std::string> impronte;
    std::optional<std::string> voci_liste;
    bool riuscita;
    std::string testo;
    std::vector<std::string> eseguite;
};

TEST(Avvio, LeTreMigrazioniInOrdine) {
    const std::vector<Caso> casi = {
        {"nothing to do",
         std::nullopt,
         std::optional<std::string>(),
         std::nullopt,
         true,
         "",
         {"libreria", "impronte", "voci_liste", "avanzi"}},
        {"all three report",
         "moved from ~/Music/Tessaril",
         std::optional<std::string>("converted 2 units"),
         "4 entries brought up to date",
         true,
         "libreria: moved from ~/Music/Tessaril\nlibrary: converted 2 units\nlibrary: 4 entries brought up "
         "to date\n",
         {"libreria", "impronte", "voci_liste", "avanzi"}},
        {"the format migration fails",
         "moved",
         fail(std::string("impronta.txt could not be read:\nEIO")),
         "never",
         false,
         "libreria: moved\nTessaril Librarian could not update its library.\n\nimpronta.txt could not be "
         "read:\nEIO\n\n"
         "Your library has NOT been touched.\n",
         {"libreria", "impronte"}},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        std::vector<std::string> eseguite;
        Migrazioni m{[&] {
                         eseguite.push_back("libreria");
                         return caso.libreria;
                     },
                     [&] {
                         eseguite.push_back("impronte");
                         return caso.impronte;
                     },
                     [&] {
                         eseguite.push_back("voci_liste");
                         return caso.voci_liste;
                     },
                     [&] { eseguite.push_back("avanzi"); }};
        std::ostringstream err;
        EXPECT_EQ(migra(m, err), caso.riuscita);
        EXPECT_EQ(err.str(), caso.testo);
        EXPECT_EQ(eseguite, caso.eseguite);
    }
}

namespace fs = std::filesystem;

std::set<std::string> sotto(const fs::path& cartella) {
    std::set<std::string> nomi;
    for (auto it = fs::recursive_directory_iterator(cartella); it != fs::recursive_directory_iterator(); ++it)
        nomi.insert(fs::relative(it->path(), cartella).string());
    return nomi;
}

// Runs killed part-way left their files in the library's unit folders and a staging folder among the packs:
// the start clears away what is of our kinds and of processes that no longer run, and nothing else.
TEST(Avvio, AtStartWhatKilledRunsLeftIsClearedAway) {
    test::TempDir casa;
    const fs::path radice = casa.path() / "Tessaril Librarian";
    const fs::path packs = casa.path() / "programs" / "Packs";
    const fs::path unita = radice / "SER1";
    const fs::path liste = unita / liste::CARTELLA_SETLISTS;
    fs::create_directories(unita / "firmware");
    fs::create_directories(liste);
    fs::create_directories(packs);
    const auto scrittura_uccisa = [](const fs::path& file) {
        test::killed_after([&] {
            test::FileOpsGuasti ops;
            ops.kill_at(3); // the temporary file opened and written, not yet in place
            atomic::ScopedFileOps usa(ops);
            (void)atomic::scrivi(file, std::string_view("mezzo"));
        });
    };
    // A Set List save, a firmware download and the tool's work on the instrument's lists, each killed.
    scrittura_uccisa(unita / liste::FILE_LIBRERIA);
    scrittura_uccisa(unita / "firmware" / "tessaril-1.2.1.bin");
    test::killed_after([&] {
        test::pianta_file(liste / liste::nome_di_lavoro(), "work");
        test::pianta_file(vorne::file_dei_numeri(liste / liste::nome_di_lavoro(), 3), "1\n");
        ::raise(SIGKILL);
    });
    // An unpacking killed while it wrote.
    test::killed_after([&] {
        auto staged = atomic::StagedDir::prepara(packs / "Bass Deep 1.2");
        if (staged) test::pianta_file(staged->path() / "P001_A.tessaril", "mezzo");
        ::raise(SIGKILL);
    });
    // What stays: the user's and the library's own files, and what a running process is making.
    const test::RunningChild in_corso;
    const std::string vivo = std::to_string(in_corso.pid());
    const std::set<std::string> restano_unita = {
        "setlists.txt",
        "firmware",
        "firmware/tessaril-1.2.0.bin",
        "firmware/.tessaril-1.2.1.bin." + vivo + ".tmp",
        "setlists",
        "setlists/2026-01-02T10-00-00.setlists",
        "setlists/lavoro.setlists",
        "setlists/lavoro." + vivo + ".setlists",
    };
    const std::set<std::string> restano_packs = {"Bass Deep 1.1", "Bass Deep 1.1/P001_A.tessaril",
                                                 "x.incompleto.999999", "x.incompleto.999999/mio.tessaril",
                                                 ".y.999999.tmp"};
    for (const auto& nome : restano_unita)
        if (!fs::exists(unita / nome)) test::pianta_file(unita / nome, "tenere");
    for (const auto& nome : restano_packs)
        if (nome.ends_with(".tessaril") || nome.ends_with(".tmp")) test::pianta_file(packs / nome, "tenere");

    sgombera_avanzi(radice, packs);
    EXPECT_EQ(sotto(unita), restano_unita);
    EXPECT_EQ(sotto(packs), restano_packs);
    for (const auto& nome : restano_unita)
        if (!fs::is_directory(unita / nome)) {
            EXPECT_EQ(test::leggi_file(unita / nome), "tenere") << nome;
        }

    // Where there is no library and no Packs folder yet, nothing is made.
    test::TempDir vuota;
    sgombera_avanzi(vuota.path() / "Tessaril Librarian", vuota.path() / "programs" / "Packs");
    EXPECT_TRUE(fs::is_empty(vuota.path()));
}

TEST(Avvio, AggiornamentiSoloInHttps) {
    auto c = configurazione::configurazione();
    EXPECT_TRUE(controlla(c));
    c.aggiornamenti = "http://kelv.audio/updates/tessaril/app/aggiornamenti.json";
    const auto r = controlla(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "updater: the endpoint http://kelv.audio/updates/tessaril/app/aggiornamenti.json is not https");
    EXPECT_EQ(non_parte(r.error()), "Tessaril Librarian could not start.\n\n" + r.error() +
                                        "\n\nIf the message mentions 'updater', it is the update "
                                        "settings:\nthe address has to be https.\n");
}

} // namespace
} // namespace tessaril::avvio
