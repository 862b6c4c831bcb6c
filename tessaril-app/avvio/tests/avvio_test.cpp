#include "tessaril-app/avvio/avvio.h"

#include "tessaril-app/funzioni/vorne/vorne_liste.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/giornale.h"
#include "tessaril-library/liste.h"
#include "tessaril-library/oggetti.h"
#include "tessaril-library/snapshot.h"
#include "tests/support/child_process.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <unistd.h>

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
        nomi.insert(it->path().lexically_relative(cartella).string());
    return nomi;
}

// Runs killed part-way left their files in every folder of the library they write to, a staging folder
// beside the root and one among the packs: the start clears away what is of our kinds and of processes that
// no longer run, and nothing else: not what a running process or this one is making, not a user's file or
// folder that only looks like ours, not what a link leads to.
TEST(Avvio, AtStartWhatKilledRunsLeftIsClearedAway) {
    test::TempDir casa;
    const fs::path radice = casa.path() / "Tessaril Librarian";
    const fs::path packs = casa.path() / "programs" / "Packs";
    const snapshot::Libreria lib(radice, "SER1");
    const fs::path unita = lib.base();
    const fs::path liste = unita / liste::CARTELLA_SETLISTS;
    for (const fs::path& cartella :
         {unita / "firmware", liste, lib.snapshots_dir(), giornale::cartella(unita), unita / "curve", packs})
        fs::create_directories(cartella);
    // Killed with the temporary file opened and written, not yet in place.
    const auto uccisa = [](const std::function<void()>& scrittura) {
        return test::killed_after([&] {
            test::FileOpsGuasti ops;
            ops.kill_at(3);
            atomic::ScopedFileOps usa(ops);
            scrittura();
        });
    };
    const auto scrittura_uccisa = [&](const fs::path& file) {
        return uccisa([&] { (void)atomic::scrivi(file, std::string_view("mezzo")); });
    };
    // Programs stored while the instrument was read, in two object folders.
    std::vector<fs::path> oggetti;
    for (const std::string testo : {"primo programma", "secondo programma"}) {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(testo.data()), testo.size());
        oggetti.push_back(lib.objects().percorso(oggetti::impronta(bytes)));
        fs::create_directories(oggetti.back().parent_path());
        uccisa([&] { (void)lib.objects().put(bytes, bytes); });
    }
    ASSERT_NE(oggetti[0].parent_path(), oggetti[1].parent_path());
    // The unit registry, a snapshot's manifest, a calibration reading, a Set List save, a firmware download
    // and the tool's work on the instrument's lists, each killed.
    scrittura_uccisa(radice / "unita.txt");
    scrittura_uccisa(lib.snapshots_dir() / "2026-01-02_10-00-00.txt");
    scrittura_uccisa(giornale::cartella(unita) / "2026-01-02_10-00-00.txt");
    scrittura_uccisa(unita / "curve" / "calibrazione.calib");
    scrittura_uccisa(unita / liste::FILE_LIBRERIA);
    scrittura_uccisa(unita / "firmware" / "tessaril-1.2.1.bin");
    test::killed_after([&] {
        test::pianta_file(liste / liste::nome_di_lavoro(), "work");
        test::pianta_file(vorne::file_dei_numeri(liste / liste::nome_di_lavoro(), 3), "1\n");
        ::raise(SIGKILL);
    });
    // A library root being made, and an unpacking, killed while they wrote.
    for (const fs::path& cartella : {casa.path() / "Nuova radice", packs / "Bass Deep 1.2"})
        test::killed_after([&] {
            auto staged = atomic::StagedDir::prepara(cartella);
            if (staged) test::pianta_file(staged->path() / "P001_A.tessaril", "mezzo");
            ::raise(SIGKILL);
        });
    // What stays: the user's and the library's own files, and what a running process or this one is making.
    const test::RunningChild in_corso;
    const std::string vivo = std::to_string(in_corso.pid());
    const std::string mio = std::to_string(::getpid());
    const std::string finito = std::to_string(test::ended_pid());
    const std::string xx = oggetti[0].parent_path().filename().string();
    // A link among the object folders, to a folder that holds what looks like a leftover.
    test::pianta_file(casa.path() / "altrove" / (".x." + finito + ".tmp"), "tenere");
    fs::create_directory_symlink(casa.path() / "altrove", lib.objects().folder() / "zz");
    const std::set<std::string> restano = {
        "unita.txt." + finito + ".tmp",
        ".unita.txt.0" + finito + ".tmp",
        "SER1",
        "SER1/setlists.txt",
        "SER1/objects",
        "SER1/objects/zz",
        "SER1/objects/" + xx,
        "SER1/objects/" + xx + "/" + oggetti[0].filename().string(),
        "SER1/objects/" + xx + "/.a." + vivo + ".tmp",
        "SER1/objects/" + oggetti[1].parent_path().filename().string(),
        "SER1/snapshots",
        "SER1/snapshots/2026-01-01_10-00-00.txt",
        "SER1/snapshots/.2026-01-02_10-00-00.txt." + mio + ".tmp",
        "SER1/giornali",
        "SER1/giornali/.mia." + finito + ".tmp",
        "SER1/giornali/.mia." + finito + ".tmp/nota.txt",
        "SER1/curve",
        "SER1/curve/calibrazione.calib." + finito + ".tmp",
        "SER1/firmware",
        "SER1/firmware/tessaril-1.2.0.bin",
        "SER1/firmware/.tessaril-1.2.1.bin." + vivo + ".tmp",
        "SER1/setlists",
        "SER1/setlists/2026-01-02T10-00-00.setlists",
        "SER1/setlists/lavoro.setlists",
        "SER1/setlists/lavoro." + vivo + ".setlists",
        "SER2",
        "SER2/giornali",
        "SER2/objects",
    };
    const std::set<std::string> restano_packs = {"Bass Deep 1.1", "Bass Deep 1.1/P001_A.tessaril",
                                                 "x.incompleto.999999", "x.incompleto.999999/mio.tessaril",
                                                 ".y.999999.tmp"};
    // A user's folder under a leftover's name; every other name left to make is a file.
    test::pianta_file(giornale::cartella(unita) / (".mia." + finito + ".tmp") / "nota.txt", "tenere");
    // A unit whose journals and objects are links to a folder elsewhere, holding what looks like a leftover.
    test::pianta_file(casa.path() / "collegata" / (".g." + finito + ".tmp"), "tenere");
    fs::create_directories(radice / "SER2");
    for (const std::string nome : {"giornali", "objects"}) {
        fs::create_directory_symlink(casa.path() / "collegata", radice / "SER2" / nome);
    }
    for (const auto& nome : restano)
        if (!fs::exists(fs::symlink_status(radice / nome))) test::pianta_file(radice / nome, "tenere");
    for (const auto& nome : restano_packs)
        if (nome.ends_with(".tessaril") || nome.ends_with(".tmp")) test::pianta_file(packs / nome, "tenere");
    test::pianta_file(casa.path() / ("Tessaril Librarian.incompleto." + finito) / "mio.txt", "tenere");

    // Beside the library: an import copy and an export killed while they wrote, an install killed while it
    // unpacked beside the installed program, and a user's link under a staging folder's name there.
    const fs::path imports = casa.path() / "programs" / "Imports";
    const fs::path exports = casa.path() / "programs" / "Exports";
    const fs::path programma = casa.path() / "opt";
    fs::create_directories(imports);
    test::pianta_file(imports / "mio.tessaril", "tenere");
    uccisa([&] {
        (void)atomic::scrivi_nuovo(imports / "Pad.tessaril", std::string_view("mezzo"), atomic::Folder::user);
    });
    for (const fs::path& cartella : {exports / "2026-01-02_10-00-00 all", programma / "tessaril"})
        test::killed_after([&] {
            auto staged = atomic::StagedDir::prepara(cartella);
            if (staged) test::pianta_file(staged->path() / "000_A.tessaril", "mezzo");
            ::raise(SIGKILL);
        });
    fs::create_directories(programma / "tessaril");
    fs::create_directory_symlink(casa.path() / "collegata", programma / ("tessaril.incompleto." + finito));

    sgombera_avanzi(radice, {imports, exports, packs, programma});
    EXPECT_EQ(sotto(radice), restano);
    EXPECT_EQ(sotto(packs), restano_packs);
    EXPECT_EQ(sotto(casa.path() / "collegata"), std::set<std::string>{".g." + finito + ".tmp"});
    EXPECT_EQ(sotto(imports), std::set<std::string>{"mio.tessaril"});
    EXPECT_TRUE(fs::is_empty(exports));
    EXPECT_EQ(sotto(programma), (std::set<std::string>{"tessaril", "tessaril.incompleto." + finito}));
    for (const auto& nome : restano)
        if (fs::is_regular_file(fs::symlink_status(radice / nome))) {
            EXPECT_EQ(test::leggi_file(radice / nome), "tenere") << nome;
        }
    EXPECT_EQ(sotto(casa.path() / "altrove"), std::set<std::string>{".x." + finito + ".tmp"});
    std::set<std::string> accanto;
    for (const auto& voce : fs::directory_iterator(casa.path()))
        accanto.insert(voce.path().filename().string());
    EXPECT_EQ(accanto, (std::set<std::string>{"Tessaril Librarian", "Tessaril Librarian.incompleto." + finito,
                                              "collegata", "opt", "altrove", "programs"}));

    // Where there is no library and no Packs folder yet, nothing is made.
    test::TempDir vuota;
    sgombera_avanzi(vuota.path() / "Tessaril Librarian",
                    {vuota.path() / "programs" / "Imports", vuota.path() / "programs" / "Packs"});
    EXPECT_TRUE(fs::is_empty(vuota.path()));
}

// The folders the user fills hold the user's own files, whatever they are named, and may be shared with
// other users and with programs that see other process ids: there the start takes only this program's own
// temporary files and marked staging folders, of this user, and never a link.
TEST(Avvio, InTheUsersFoldersOnlyThisProgramsOwnLeftoversGo) {
    test::TempDir casa;
    const fs::path imports = casa.path() / "programs" / "Imports";
    const fs::path exports = casa.path() / "programs" / "Exports";
    fs::create_directories(imports);
    fs::create_directories(exports);
    const std::string finito = std::to_string(test::ended_pid());
    const bool root = ::geteuid() == 0;
    if (!root) std::cout << "not run as root: files of another user are not tried\n";
    // An import killed with its copy written under its temporary name, and an export killed while it built.
    test::killed_after([&] {
        test::FileOpsGuasti ops;
        ops.kill_at(3);
        atomic::ScopedFileOps usa(ops);
        (void)atomic::scrivi_nuovo(imports / "Pad.tessaril", std::string_view("mezzo"), atomic::Folder::user);
    });
    test::killed_after([&] {
        auto staged = atomic::StagedDir::prepara(exports / "2026-01-02_10-00-00 all");
        if (staged) test::pianta_file(staged->path() / "000_A.tessaril", "mezzo");
        ::raise(SIGKILL);
    });
    ASSERT_EQ(sotto(imports).size(), 1u);
    const std::string nostro = *sotto(imports).begin();
    const std::string di_altri = ".tessaril-0123456789abcdef." + finito + ".tmp";
    const std::string staging_di_altri = "Take.incompleto." + finito;
    struct Caso {
        std::string nome;
        enum { file, link, cartella } tipo;
        bool d_altri;
    };
    const std::vector<Caso> restano = {
        // A user's file, and a sandboxed program's temporary whose process runs where its id means another.
        {".notes." + finito + ".tmp", Caso::file, false},
        {".Report.docx.4194999.tmp", Caso::file, false},
        {".link." + finito + ".tmp", Caso::link, false},
        {".tessaril-fedcba9876543210." + finito + ".tmp", Caso::link, false},
        {".tessaril-00112233445566aa." + finito + ".tmp", Caso::cartella, false},
        {di_altri, Caso::file, true},
    };
    for (const Caso& c : restano) {
        if (c.d_altri && !root) continue;
        const fs::path qui = imports / c.nome;
        if (c.tipo == Caso::link) fs::create_symlink(casa.path() / "altrove", qui);
        if (c.tipo == Caso::cartella) fs::create_directory(qui);
        if (c.tipo == Caso::file) test::pianta_file(qui, "tenere");
        if (c.d_altri) {
            ASSERT_EQ(::lchown(qui.c_str(), 4242, 4242), 0);
        }
    }
    // Another user's staging folder with its mark, in an Exports shared with that user.
    if (root) {
        fs::create_directory(exports / staging_di_altri);
        test::pianta_file(exports / ("." + staging_di_altri + ".segno"), "");
        for (const std::string& nome : {staging_di_altri, "." + staging_di_altri + ".segno"})
            ASSERT_EQ(::lchown((exports / nome).c_str(), 4242, 4242), 0);
    }

    sgombera_avanzi(casa.path() / "Tessaril Librarian", {imports, exports});
    std::set<std::string> attesi;
    for (const Caso& c : restano)
        if (!c.d_altri || root) attesi.insert(c.nome);
    EXPECT_EQ(sotto(imports), attesi);
    EXPECT_FALSE(attesi.contains(nostro));
    const std::set<std::string> in_exports =
        root ? std::set<std::string>{staging_di_altri, "." + staging_di_altri + ".segno"}
             : std::set<std::string>{};
    EXPECT_EQ(sotto(exports), in_exports);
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
