// Edits sent while a write runs, against the simulated instrument: each is refused and changes nothing,
// and when the write stops part-way, everything done before it can still be undone.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/copie.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/funzioni/strumento/informazioni.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tessaril-app/tests/scritture_spiate.h"
#include "tessaril-library/atomic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaril::comandi {
namespace {

using eventi::Avanzamento;
using stato::Stato;

const std::string OCCUPATO =
    "the instrument is being written: wait until the write has finished, then try again";

class DuranteLaScrittura : public test::ConStrumento {};

TEST_F(DuranteLaScrittura, EditsAreRefusedAndTheStepsBeforeItStayUndoable) {
    come_letto();
    const SlotMap letto = *stato.cache();
    ASSERT_TRUE(rinomina(stato, 5, "Before"));
    ASSERT_TRUE(sposta(stato, 20, 24, true));
    ASSERT_TRUE(imposta_tag(stato, 40, 33, true));
    const SlotMap voluti = *stato.target();
    const modifiche::Modifiche storia = *stato.modifiche();

    const std::vector<std::pair<std::string, std::function<Esito(Stato&)>>> tentativi = {
        {"rinomina", [](Stato& s) { return rinomina(s, 43, "Meanwhile"); }},
        {"sposta", [](Stato& s) { return sposta(s, 60, 61, false); }},
        {"scarta", [](Stato& s) { return scarta(s, std::nullopt); }},
        {"annulla", [](Stato& s) { return annulla(s); }},
    };
    std::size_t rifiutati = 0;
    // At every report of the safety copy and of the write, the page's edits arrive on a thread of their
    // own, as the command calls do (the write holds the link on this one). The third slot's answer is lost.
    eventi.al_passo = [&](const Avanzamento& a) {
        std::async(std::launch::async, [&] {
            for (const auto& [caso, comando] : tentativi) {
                SCOPED_TRACE(a.fase + " " + std::to_string(a.fatte) + ": " + caso);
                const Esito esito = comando(stato);
                ASSERT_FALSE(esito);
                EXPECT_EQ(esito.error(), OCCUPATO);
                ++rifiutati;
            }
            EXPECT_EQ(*stato.target(), voluti);
            EXPECT_EQ(*stato.modifiche(), storia);
        }).get();
        if (a.fase == "write" && a.fatte == 2) sim.lose_replies(1);
    };

    auto esito = scrittura::sincronizza(eventi, stato, false);
    eventi.al_passo = nullptr;

    ASSERT_FALSE(esito);
    EXPECT_NE(esito.error().find("I stopped at slot 021: 2 written and read back."), std::string::npos)
        << esito.error();
    EXPECT_EQ(rifiutati, tentativi.size() * eventi.quanti());
    EXPECT_GT(eventi.della_fase("write").size(), 0u);
    EXPECT_EQ(*stato.target(), voluti);

    // Once the write has returned, the three steps come off in reverse order, back to what was read.
    for (const std::string& descrizione :
         {"tag 040 " + letto.at(40).name(), "insert " + letto.at(20).name() + " at 024",
          "rename 005 " + letto.at(5).name()}) {
        EXPECT_EQ(stato.modifiche()->prossimo_annulla(), descrizione);
        ASSERT_TRUE(annulla(stato));
    }
    EXPECT_EQ(*stato.target(), letto);
    EXPECT_EQ(annulla(stato).error(), "nothing to undo");
}

// A backup loaded, or the newest snapshot restored, just as a write starts: the load reads the programs
// from the disk, and meanwhile the write sets the busy flag and takes its copy of the wanted contents. The
// load is refused: had it landed after that copy, it would have been neither written nor undoable, since
// the write empties the history when it ends.
TEST_F(DuranteLaScrittura, ABackupLoadedAsAWriteStartsIsRefused) {
    using namespace std::chrono_literals;
    using Carica = std::function<Result<void, std::string>(Stato&, const std::string& copia)>;
    struct Caricatore {
        std::string nome;
        // Renamed before the write, a slot of its own each time: the last write already holds the others.
        slot::Slot rinominato;
        Carica carica;
    };
    const std::vector<Caricatore> caricatori = {
        {"carica_copia", 5,
         [](Stato& s, const std::string& copia) -> Result<void, std::string> {
             auto caricata = copie::carica_copia(s, copia);
             if (!caricata) return fail(std::move(caricata).error());
             return {};
         }},
        {"carica_cache", 6,
         [](Stato& s, const std::string&) -> Result<void, std::string> {
             auto caricata = strumento::carica_cache(s);
             if (!caricata) return fail(std::move(caricata).error());
             return {};
         }},
    };
    for (const auto& [nome, rinominato, carica] : caricatori) {
        SCOPED_TRACE(nome);
        come_letto();
        const std::string copia = libreria().snapshots().front().id;
        ASSERT_TRUE(rinomina(stato, rinominato, "Before"));
        const SlotMap voluti = *stato.target();

        // The write stops at its first report, once it holds its copies of the maps, until the load is
        // done.
        std::promise<void> iniziata, caricata;
        auto fatto = caricata.get_future().share();
        eventi.al_passo = [&, primo = true](const Avanzamento&) mutable {
            if (!std::exchange(primo, false)) return;
            iniziata.set_value();
            // Only a guard against a hang: the load ends at once.
            EXPECT_EQ(fatto.wait_for(2min), std::future_status::ready);
        };
        // The write starts when the load opens its first file, before the load locks any map.
        const auto caricatore = std::this_thread::get_id();
        std::atomic<bool> partita{false};
        std::future<Result<scrittura::EsitoSync, std::string>> scritta;
        test::ScrittureSpiate ops(
            [](std::string_view) { return std::optional<atomic::IoError>(); },
            [&](const std::filesystem::path&) {
                if (std::this_thread::get_id() != caricatore || partita.exchange(true)) return;
                scritta = std::async(std::launch::async,
                                     [&] { return scrittura::sincronizza(eventi, stato, false); });
                // Only a guard against a hang: the write reaches its safety copy at
                // once.
                EXPECT_EQ(iniziata.get_future().wait_for(2min), std::future_status::ready);
            });
        std::optional<Result<void, std::string>> esito;
        {
            atomic::ScopedFileOps usa(ops);
            esito = carica(stato, copia);
            caricata.set_value();
            ASSERT_TRUE(partita);
            const auto scrittura = scritta.get();
            ASSERT_TRUE(scrittura) << scrittura.error();
        }
        eventi.al_passo = nullptr;

        EXPECT_EQ(*esito ? std::string("the programs were loaded") : esito->error(), OCCUPATO);
        // What was wanted is now on the instrument, and nothing is left pending without a step to undo it.
        EXPECT_EQ(test::diversi(*stato.cache(), voluti), std::vector<slot::Slot>{});
        EXPECT_EQ(test::diversi(*stato.target(), voluti), std::vector<slot::Slot>{});
        EXPECT_EQ(stato.modifiche()->prossimo_annulla(), std::nullopt);
    }
}

} // namespace
} // namespace tessaril::comandi
