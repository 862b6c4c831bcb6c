// Listings of snapshots and journals remember what they read: they must answer exactly as a listing that
// reads every file, whatever is damaged, interrupted, new, changed or gone.

#include "tessaril-library/elenchi.h"
#include "tessaril-library/giornale.h"
#include "tessaril-library/snapshot.h"

#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/programmi.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versioni.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace tessaril {
namespace {

namespace fs = std::filesystem;
using test::leggi_file;
using test::pianta_file;

constexpr orologio::Istante T = 1700000000; // 2023-11-14_22-13-20
const std::string FP = std::string(64, 'a');

// A complete manifest taken at `taken` holding `entries` slots from 0, each with the save counter `counter`.
std::string manifesto(orologio::Istante taken, std::size_t entries, std::uint32_t counter) {
    snapshot::Snapshot s;
    s.instrument = "UNIT1";
    s.taken = taken;
    for (std::size_t i = 0; i < entries; ++i)
        s.voci[static_cast<slot::Slot>(i)] = snapshot::Voce{*oggetti::ObjectId::parse(FP), counter};
    s.verified_now = entries;
    return s.manifesto(true, std::nullopt);
}

std::string giornale(orologio::Istante started, const std::string& records) {
    return "tessaril-journal 1\ninstrument UNIT1\nstarted " + std::to_string(started) +
           "\nbackup b\nplanned 4\n" + records;
}

// Everything the three listings answer, in a form that compares whole.
struct Risposte {
    std::vector<std::string> snapshots;
    std::vector<std::string> interrotti;
    std::map<slot::Slot, giornale::Scritta> scritte;
    bool operator==(const Risposte&) const = default;
};

std::string descrivi(const std::set<slot::Slot>& slots) {
    std::string text;
    for (slot::Slot s : slots)
        text += " " + std::to_string(s);
    return text;
}

Risposte risposte(const snapshot::Libreria& lib) {
    Risposte r;
    for (const snapshot::Snapshot& s : lib.snapshots())
        r.snapshots.push_back(s.id + "\n" + s.manifesto(true, std::nullopt));
    for (const giornale::Ripresa& g : giornale::interrotti(lib)) {
        std::string text = g.path.filename().string() + " " + g.instrument + " " + g.backup_id + " " +
                           std::to_string(g.started) + " " + std::to_string(g.planned) + " ok" +
                           descrivi(g.ok) + " skip" + descrivi(g.skipped) + " sent" + descrivi(g.sent) + " fail";
        for (const auto& [s, why] : g.failed)
            text += " " + std::to_string(s) + ":" + why;
        r.interrotti.push_back(text);
    }
    r.scritte = giornale::scritte_dopo(lib, 0);
    return r;
}

std::vector<std::string> ids(const Risposte& r) {
    std::vector<std::string> v;
    for (const auto& s : r.snapshots)
        v.push_back(s.substr(0, s.find('\n')));
    return v;
}

std::vector<std::string> nomi(const Risposte& r) {
    std::vector<std::string> v;
    for (const auto& g : r.interrotti)
        v.push_back(g.substr(0, g.find(' ')));
    return v;
}

class ElenchiTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    snapshot::Libreria lib{dir.path(), "UNIT1"};
    fs::path snapshots = lib.snapshots_dir();
    fs::path giornali = giornale::cartella(lib.base());

    // The answers of a listing that reads every file: each is given a new version first.
    Risposte lette_tutte() {
        test::rinnova(snapshots);
        test::rinnova(giornali);
        return risposte(lib);
    }

    // The answers, and how many files the listings opened to give them.
    std::pair<Risposte, std::size_t> contate() {
        test::FileOpsGuasti ops;
        atomic::ScopedFileOps use(ops);
        Risposte r = risposte(lib);
        return {std::move(r), ops.count("open")};
    }
};

TEST_F(ElenchiTest, RememberedListingsAnswerAsListingsThatReadEveryFile) {
    pianta_file(snapshots / "2023-11-14_22-13-20.txt", manifesto(T, 3, 1));
    pianta_file(snapshots / "2023-11-14_22-14-20.txt", manifesto(T + 60, 3, 2));
    pianta_file(snapshots / "2023-11-14_22-14-20-2.txt", manifesto(T + 60, 2, 3));
    pianta_file(snapshots / "garbled.txt", "tessaril-snapshot 1\ncomplete yes\nfoo bar\n");
    pianta_file(snapshots / "truncated.txt", manifesto(T + 120, 3, 4).substr(0, 200));
    pianta_file(snapshots / "empty.txt", "");
    pianta_file(snapshots / "by-hand-from-set-aside.txt", "tessaril-snapshot 1\ntaken 1\ncomplete no\n");
    pianta_file(snapshots / "not-utf8.txt", "tessaril-snapshot 1\ninstrument \xff\ncomplete yes\n");
    pianta_file(giornali / "2023-11-14_22-13-20.txt", giornale(100, "sent 001 " + FP + "\nok 001 7\nfinished 101\n"));
    pianta_file(giornali / "2023-11-14_22-15-00.txt", giornale(200, "sent 002 " + FP + "\nok 002 8\nsent 003 " + FP + "\n"));
    pianta_file(giornali / "2023-11-14_22-16-00.txt", giornale(300, "sent 004 " + FP + "\nok 004 9\nsent 00"));
    pianta_file(giornali / "other.txt", "tessaril-journal 2\nstarted 400\n");
    pianta_file(giornali / "empty.txt", "");
    pianta_file(giornali / "not-utf8.txt", giornale(500, "ok 006 \xff\nok 005\n"));

    const Risposte prima = risposte(lib);
    EXPECT_EQ(ids(prima), (std::vector<std::string>{"2023-11-14_22-14-20-2", "2023-11-14_22-14-20",
                                                    "2023-11-14_22-13-20"}));
    EXPECT_EQ(nomi(prima), (std::vector<std::string>{"2023-11-14_22-16-00.txt", "2023-11-14_22-15-00.txt"}));
    EXPECT_EQ(prima.scritte.size(), 5u); // 1 to 5; "ok 006 \xff" is damaged

    // Once the files have stood unchanged, the first listing reads them all and the next reads none.
    test::attendi_assestamento();
    EXPECT_EQ(risposte(lib), prima);
    auto [ricordate, aperti] = contate();
    EXPECT_EQ(ricordate, prima);
    EXPECT_EQ(aperti, 0u);

    // Changed in place with a new size, damaged in place at the same size, mended, gone, new.
    pianta_file(snapshots / "2023-11-14_22-13-20.txt", manifesto(T, 4, 5));
    std::string stessa_misura = leggi_file(snapshots / "2023-11-14_22-14-20.txt");
    stessa_misura.replace(stessa_misura.find("complete yes"), 12, "complete no!");
    pianta_file(snapshots / "2023-11-14_22-14-20.txt", stessa_misura);
    pianta_file(snapshots / "garbled.txt", manifesto(T - 60, 1, 6));
    fs::remove(snapshots / "2023-11-14_22-14-20-2.txt");
    pianta_file(snapshots / "2023-11-14_22-20-00.txt", manifesto(T + 400, 2, 7));
    pianta_file(snapshots / "new-and-damaged.txt", "tessaril-snapshot 1\ncomplete yes\n007 x 1\n");
    // A journal finished, a torn record completed, a file that becomes a journal, one gone.
    pianta_file(giornali / "2023-11-14_22-15-00.txt",
                giornale(200, "sent 002 " + FP + "\nok 002 8\nsent 003 " + FP + "\nok 003 1\nfinished 201\n"));
    pianta_file(giornali / "2023-11-14_22-16-00.txt", giornale(300, "sent 004 " + FP + "\nok 004 9\nsent 005 " + FP + "\n"));
    pianta_file(giornali / "other.txt", giornale(150, "fail 009 timeout\n"));
    fs::remove(giornali / "not-utf8.txt");
    // A copy that could not be completed is set aside and never listed.
    std::filesystem::path set_aside;
    {
        orologio::Fermo clock(T + 500);
        auto b = lib.builder(program::FORMAT_SIZE, {0, 1});
        ASSERT_TRUE(b.add(0, test::programma("P", 1, 1)));
        auto path = std::move(b).abandon("cable pulled");
        ASSERT_TRUE(path);
        set_aside = *path;
    }
    EXPECT_EQ(set_aside, lib.interrupted_dir() / "2023-11-14_22-21-40.txt");

    const Risposte dopo = risposte(lib);
    EXPECT_EQ(ids(dopo), (std::vector<std::string>{"2023-11-14_22-20-00", "2023-11-14_22-13-20",
                                                   "garbled"}));
    EXPECT_NE(dopo.snapshots[1], prima.snapshots[2]);
    EXPECT_EQ(nomi(dopo), (std::vector<std::string>{"2023-11-14_22-16-00.txt"}));
    EXPECT_EQ(dopo.interrotti[0],
              "2023-11-14_22-16-00.txt UNIT1 b 300 4 ok 4 skip sent 5 fail");
    EXPECT_EQ(dopo.scritte.size(), 5u); // 6 went with its file; 9 only failed

    // Once the changes have stood, the changed and new files are read again (the journals once for both
    // journal listings), then none.
    test::attendi_assestamento();
    auto [rilette, aperti_di_nuovo] = contate();
    EXPECT_EQ(rilette, dopo);
    EXPECT_EQ(aperti_di_nuovo, 5u + 3u);
    auto [ancora, aperti_ancora] = contate();
    EXPECT_EQ(ancora, dopo);
    EXPECT_EQ(aperti_ancora, 0u);
    EXPECT_EQ(lette_tutte(), dopo);
}

// Hundreds of new files: read one by one through the file layer in listing order, made on several threads
// a batch at a time, and listed exactly as a few files are.
TEST_F(ElenchiTest, ManyNewFilesAnswerAsFewDo) {
    constexpr int MANIFESTI = 300, GIORNALI = 200, SLOTS = 50;
    std::vector<std::string> buoni; // newest first
    std::map<std::string, std::string> testi;
    for (int i = 0; i < MANIFESTI; ++i) {
        const std::string id = orologio::per_nome_file(T + i * 60);
        std::string text = manifesto(T + i * 60, 5, static_cast<std::uint32_t>(i));
        switch (i % 7) {
        case 1: text.replace(text.find("complete yes"), 12, "complete no!"); break;
        case 3: text += "007 " + FP + " zz\n"; break;
        case 5: text.insert(text.find("\n000 "), "\ninstrument \xff"); break;
        default: buoni.insert(buoni.begin(), id); testi[id] = text;
        }
        pianta_file(snapshots / (id + ".txt"), text);
    }
    std::map<slot::Slot, giornale::Scritta> scritte;
    for (int j = 0; j < GIORNALI; ++j) {
        const auto s = static_cast<slot::Slot>(j % SLOTS);
        const bool ultimo = j + 1 == GIORNALI;
        pianta_file(giornali / (orologio::per_nome_file(T + j * 60) + ".txt"),
                    giornale(T + j, "sent " + slot::show(s) + " " + FP + "\nok " + slot::show(s) + " " +
                                        std::to_string(j) + "\n" + (ultimo ? "" : "finished 1\n")));
        scritte[s] =
            giornale::Scritta{std::nullopt, true, static_cast<std::uint32_t>(j), oggetti::ObjectId::parse(FP)};
    }
    pianta_file(giornali / "other.txt", "tessaril-journal 2\nok 001 1\n");

    const auto [r, aperti] = contate();
    // New files are not remembered yet: the journals are read for each of the two journal listings.
    EXPECT_EQ(aperti, static_cast<std::size_t>(MANIFESTI + 2 * (GIORNALI + 1)));
    ASSERT_EQ(ids(r), buoni);
    for (const std::string& s : r.snapshots) {
        const std::string id = s.substr(0, s.find('\n'));
        EXPECT_EQ(s.substr(id.size() + 1), testi[id]) << id;
    }
    EXPECT_EQ(nomi(r), std::vector<std::string>{orologio::per_nome_file(T + (GIORNALI - 1) * 60) + ".txt"});
    EXPECT_EQ(r.scritte, scritte);

    // A file that cannot be read is left out, and nothing else: here the first one the folder lists.
    test::rinnova(snapshots);
    const std::string primo = elenchi::voci_txt(snapshots).front().nome;
    const std::string id_primo = primo.substr(0, primo.size() - 4);
    test::FileOpsGuasti ops;
    ops.fail_at(1, EIO);
    std::vector<std::string> senza_primo;
    {
        atomic::ScopedFileOps use(ops);
        for (const snapshot::Snapshot& s : lib.snapshots())
            senza_primo.push_back(s.id);
    }
    std::erase(buoni, id_primo);
    EXPECT_EQ(senza_primo, buoni);
}

TEST(InParallelo, EachOnceAndAFailureComesOut) {
    for (const std::size_t quanti : {0u, 1u, 7u, 100u, 1000u}) {
        std::vector<std::atomic<int>> fatti(quanti);
        elenchi::in_parallelo(quanti, [&](std::size_t k) { ++fatti[k]; });
        for (std::size_t k = 0; k < quanti; ++k)
            ASSERT_EQ(fatti[k], 1) << quanti << " " << k;
    }
    std::vector<std::atomic<int>> fatti(1000);
    EXPECT_THROW(elenchi::in_parallelo(fatti.size(),
                                       [&](std::size_t k) {
                                           if (k == 500) throw std::runtime_error("guasto");
                                           ++fatti[k];
                                       }),
                 std::runtime_error);
    for (const auto& f : fatti)
        EXPECT_LE(f, 1);
}

// Commands list from several threads while a reading adds manifests: every listing is whole and in order.
TEST_F(ElenchiTest, ListingsFromSeveralThreadsWhileManifestsArrive) {
    constexpr int PRIMA = 20, POI = 20;
    const auto nome = [](int i) { return orologio::per_nome_file(T + i * 60) + ".txt"; };
    for (int i = 0; i < PRIMA; ++i)
        pianta_file(snapshots / nome(i), manifesto(T + i * 60, 3, static_cast<std::uint32_t>(i)));
    test::attendi_assestamento();
    std::thread scrive([&] {
        for (int i = PRIMA; i < PRIMA + POI; ++i)
            (void)atomic::scrivi_nuovo(snapshots / nome(i), manifesto(T + i * 60, 3, static_cast<std::uint32_t>(i)));
    });
    std::vector<std::thread> leggono;
    std::atomic<int> sbagliate = 0;
    for (int t = 0; t < 4; ++t)
        leggono.emplace_back([&] {
            for (int n = 0; n < 20; ++n) {
                const snapshot::Elenco elenco = lib.snapshots();
                // The folder may list a new manifest before one written earlier; the first ones are always there.
                bool in_ordine = elenco.size() >= PRIMA && elenco.size() <= PRIMA + POI;
                for (std::size_t i = 0; in_ordine && i < elenco.size(); ++i)
                    in_ordine = elenco[i].voci.size() == 3 && (i == 0 || elenco[i - 1].taken > elenco[i].taken);
                for (int j = 0; in_ordine && j < PRIMA; ++j)
                    in_ordine = elenco[elenco.size() - 1 - static_cast<std::size_t>(j)].taken == T + j * 60;
                sbagliate += !in_ordine;
            }
        });
    scrive.join();
    for (auto& t : leggono)
        t.join();
    EXPECT_EQ(sbagliate, 0);
    EXPECT_EQ(lib.snapshots().size(), static_cast<std::size_t>(PRIMA + POI));
}

} // namespace
} // namespace tessaril
