// Commands from many threads at once on one state, beside threads that hold the parts the way a read, a
// write and the folder commands do: nobody waits for ever, and nobody ever sees a half-changed map.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/strumento/informazioni.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/mappe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace tessaril::comandi {
namespace {

using stato::Stato;

// The sounds of a map, whatever their slots, names and tags: every command run here only moves sounds
// around, renames and retags them, or puts back a whole earlier map.
std::vector<program::Bytes> suoni(const SlotMap& mappa) {
    std::vector<program::Bytes> tutti;
    tutti.reserve(mappa.size());
    for (const auto& voce : mappa)
        tutti.push_back(voce.second.sound_bytes());
    std::sort(tutti.begin(), tutti.end());
    return tutti;
}

TEST(Concorrenza, CommandsFromManyThreadsNeitherDeadlockNorTearTheMaps) {
    Stato stato;
    const SlotMap strumento = test::strumento_pieno(3);
    test::carica(stato, strumento);
    const auto suoni_attesi = suoni(strumento);

    std::atomic<int> strappi{0};
    std::atomic<int> righe_sbagliate{0};
    auto controlla = [&](const SlotMap& mappa) {
        if (mappa.size() != 500 || suoni(mappa) != suoni_attesi) ++strappi;
    };
    auto righe_intere = [&](const Esito& r) {
        if (r && r->size() != 500) ++righe_sbagliate;
    };

    std::vector<std::function<void()>> lavori;
    for (std::uint32_t seme = 1; seme <= 4; ++seme) {
        lavori.push_back([&, seme] {
            std::mt19937 caso(seme);
            auto numero = [&](unsigned da, unsigned a) {
                return std::uniform_int_distribution<unsigned>(da, a)(caso);
            };
            auto slot = [&] { return static_cast<std::uint16_t>(numero(1, 499)); };
            for (int i = 0; i < 150; ++i) {
                switch (numero(0, 9)) {
                case 0:
                    righe_intere(sposta(stato, slot(), slot(), numero(0, 1) == 0));
                    break;
                case 1:
                    righe_intere(sposta_molti(stato, {slot(), slot(), slot()},
                                              static_cast<std::uint16_t>(numero(1, 497))));
                    break;
                case 2:
                    righe_intere(rinomina(stato, slot(), "Thread " + std::to_string(seme)));
                    break;
                case 3:
                    righe_intere(imposta_tag(stato, slot(), static_cast<std::uint8_t>(numero(0, 63)), true));
                    break;
                case 4:
                    righe_intere(annulla(stato));
                    break;
                case 5:
                    righe_intere(rifai(stato));
                    break;
                case 6:
                    righe_intere(scarta(stato, std::nullopt));
                    break;
                case 7:
                    (void)quanto_scorre(stato, slot(), 2);
                    break;
                case 8:
                    (void)bilancio(stato);
                    break;
                default: {
                    const auto righe = elenco(stato);
                    if (righe.size() != 500) ++righe_sbagliate;
                }
                }
            }
        });
    }
    // As a read does: the link, then the serial, then both maps and the history together.
    lavori.push_back([&] {
        for (int i = 0; i < 40; ++i) {
            auto device = stato.device();
            *stato.serie() = "unit";
            auto cache = stato.cache();
            auto target = stato.target();
            auto modifiche = stato.modifiche();
            *target = *cache;
            modifiche->svuota();
        }
    });
    // As a write does: the busy flag set under the target map's lock, each map cloned under its own lock,
    // the link for the slow part, and at the end the cache and the history replaced and the flag cleared.
    lavori.push_back([&] {
        for (int i = 0; i < 40; ++i) {
            {
                auto target = stato.target();
                *stato.occupato() = true;
            }
            const SlotMap cache = *stato.cache();
            const SlotMap voluto = *stato.target();
            controlla(cache);
            controlla(voluto);
            {
                auto device = stato.device();
                auto serie = stato.serie();
                auto radice = stato.radice();
            }
            {
                auto cache_ora = stato.cache();
                *cache_ora = voluto;
                stato.modifiche()->svuota();
            }
            *stato.occupato() = false;
        }
    });
    // The folder commands and the firmware-version cache: each part alone.
    lavori.push_back([&] {
        for (int i = 0; i < 200; ++i) {
            *stato.cartella() = {{1000, test::programma("Folder", 7)}};
            *stato.cartella_percorso() = "/tmp";
            *stato.versione_fw() = std::optional<std::string>("1.1.5");
            *stato.serie_versione_fw() = "unit";
            (void)metti(stato, 0, 2000); // refused: not in the folder
        }
    });
    // Readers that check every map they can see.
    for (int r = 0; r < 2; ++r) {
        lavori.push_back([&] {
            for (int i = 0; i < 150; ++i) {
                controlla(*stato.cache());
                controlla(*stato.target());
                auto cache = stato.cache();
                auto target = stato.target();
                controlla(*cache);
                controlla(*target);
            }
        });
    }

    std::mutex mutex;
    std::condition_variable finito;
    std::size_t rimasti = lavori.size();
    std::vector<std::thread> fili;
    for (auto& lavoro : lavori) {
        fili.emplace_back([&, lavoro] {
            lavoro();
            std::lock_guard lock(mutex);
            --rimasti;
            finito.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        // Only a guard against a deadlock: the work takes a few seconds at most.
        if (!finito.wait_for(lock, std::chrono::minutes(3), [&] { return rimasti == 0; })) {
            std::fprintf(stderr, "commands on one state are stuck: a deadlock\n");
            std::abort();
        }
    }
    for (auto& filo : fili)
        filo.join();

    EXPECT_EQ(strappi, 0);
    EXPECT_EQ(righe_sbagliate, 0);
    controlla(*stato.cache());
    controlla(*stato.target());
    EXPECT_EQ(strappi, 0);
}

} // namespace
} // namespace tessaril::comandi
