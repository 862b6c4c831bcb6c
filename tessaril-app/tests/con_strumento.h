#pragma once
// A simulated instrument, an empty library under a fake home folder, the application state and a record of
// its progress events: what the tests of the read, the safety copy, the write and the backups start from.

#include "tessaril-app/funzioni/modifica/comandi.h"
#include "tessaril-app/funzioni/scrittura/copie.h"
#include "tessaril-app/funzioni/scrittura/scrittura.h"
#include "tessaril-app/funzioni/strumento/informazioni.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-app/tests/scritture_spiate.h"
#include "tests/support/child_process.h"
#include "tests/support/simulatore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::test {

// Every "avanzamento" report, in order. `al_passo` runs on the operation's own thread right after a report
// (between two slots), which is where a test arms a fault for the slots that follow.
class EventiRegistrati : public eventi::Eventi {
  public:
    Result<void, std::string> emetti(const std::string& nome, const nlohmann::ordered_json& dati) override {
        EXPECT_EQ(nome, "avanzamento");
        eventi::Avanzamento a{dati.at("fatte").get<std::uint16_t>(), dati.at("totali").get<std::uint16_t>(),
                              dati.at("fase").get<std::string>()};
        {
            std::lock_guard lock(mutex_);
            ricevuti_.push_back(a);
        }
        if (al_passo) al_passo(a);
        return {};
    }

    std::vector<eventi::Avanzamento> della_fase(const std::string& fase) const {
        std::lock_guard lock(mutex_);
        std::vector<eventi::Avanzamento> scelti;
        for (const auto& a : ricevuti_)
            if (a.fase == fase) scelti.push_back(a);
        return scelti;
    }
    std::size_t quanti() const {
        std::lock_guard lock(mutex_);
        return ricevuti_.size();
    }
    void svuota() {
        std::lock_guard lock(mutex_);
        ricevuti_.clear();
    }

    std::function<void(const eventi::Avanzamento&)> al_passo;

  private:
    mutable std::mutex mutex_;
    std::vector<eventi::Avanzamento> ricevuti_;
};

// The `fatte` of each report.
inline std::vector<unsigned> fatte(const std::vector<eventi::Avanzamento>& avanzamenti) {
    std::vector<unsigned> n;
    for (const auto& a : avanzamenti)
        n.push_back(a.fatte);
    return n;
}

// The slots whose programs differ between two maps, save counters aside (a slot only one map has counts).
inline std::vector<slot::Slot> diversi(const SlotMap& a, const SlotMap& b) {
    std::vector<slot::Slot> slot;
    for (unsigned s = 0; s < slot::COUNT; ++s) {
        const auto pa = a.find(static_cast<slot::Slot>(s));
        const auto pb = b.find(static_cast<slot::Slot>(s));
        if ((pa == a.end()) != (pb == b.end()) ||
            (pa != a.end() && pa->second.content_bytes() != pb->second.content_bytes()))
            slot.push_back(static_cast<slot::Slot>(s));
    }
    return slot;
}

class ConStrumento : public CasaFinta {
  protected:
    // The instrument's 500 slots as it holds them now.
    SlotMap memoria() { return memoria_di(sim); }

    static SlotMap memoria_di(Simulatore& strumento) {
        SlotMap mappa;
        for (unsigned s = 0; s < slot::COUNT; ++s) {
            auto p = program::parse(strumento.slot_bytes(static_cast<slot::Slot>(s)));
            if (!p) throw std::runtime_error("the simulator holds a bad record in slot " + std::to_string(s));
            mappa.insert_or_assign(static_cast<slot::Slot>(s), std::move(*p));
        }
        return mappa;
    }

    snapshot::Libreria libreria() {
        auto lib = luoghi::libreria(stato);
        if (!lib) throw std::runtime_error(lib.error());
        return std::move(*lib);
    }

    // The state as right after reading the instrument, without the 40,000 exchanges of a whole read:
    // what the instrument holds now is recorded as the newest snapshot (unless it records nothing new)
    // and becomes both maps, with nothing to undo. The events are forgotten.
    void come_letto() {
        *stato.serie() = sim.serial();
        const SlotMap strumento = memoria();
        const auto lib = libreria();
        std::vector<slot::Slot> tutti;
        for (const auto& voce : strumento)
            tutti.push_back(voce.first);
        auto builder = snapshot::SnapshotBuilder::da(lib, program::FORMAT_SIZE, tutti, std::nullopt);
        for (const auto& [s, programma] : strumento)
            if (auto messo = builder.add(s, programma); !messo)
                throw std::runtime_error(snapshot::to_string(messo.error()));
        auto finita = std::move(builder).finish();
        if (!finita) throw std::runtime_error(snapshot::to_string(finita.error()));
        (void)lib.solo_se_nuova(std::move(*finita));
        *stato.cache() = strumento;
        *stato.target() = strumento;
        stato.modifiche()->svuota();
        eventi.svuota();
    }

    // The write of the wanted contents runs in a child killed just before it writes a journal record
    // beginning with `riga`: for "ok 012", slot 012 was saved and read back, and the journal leaves it in
    // doubt.
    void scrittura_uccisa_prima_di(const std::string& riga) {
        // The child opens a link of its own: one shared with it would stay in exclusive mode after the kill.
        stato.device()->reset();
        const ChildEnd fine = run_in_child([&] {
            ScrittureSpiate spia([&](std::string_view scritta) -> std::optional<atomic::IoError> {
                if (scritta.starts_with(riga)) ::raise(SIGKILL);
                return std::nullopt;
            });
            atomic::ScopedFileOps usa(spia);
            (void)scrittura::sincronizza(eventi, stato, false);
            return true;
        });
        ASSERT_TRUE(fine.killed) << "the write ended before the kill";
        // A killed program's port stays in exclusive mode while the simulator holds its other end; a real
        // port is released with its last user. The instrument comes back on a fresh one.
        sim.unplug();
        sim.replug();
    }

    // A new state for the unit of `serie`, its last known contents restored as the page asks at start.
    static std::unique_ptr<stato::Stato> riavviato(const std::string& serie) {
        auto nuovo = std::make_unique<stato::Stato>();
        *nuovo->serie() = serie;
        auto caricata = strumento::carica_cache(*nuovo);
        if (!caricata || !*caricata) throw std::runtime_error("nothing restored");
        return nuovo;
    }

    Simulatore sim;
    stato::Stato stato;
    EventiRegistrati eventi;
};

} // namespace tessaril::test
