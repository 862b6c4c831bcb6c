#pragma once
// The one application state of the back end and its locks. Each part of the state sits behind its own lock,
// so a command touching one part never waits for a command touching another.

#include "tessaril-app/modello/modifiche.h"
#include "tessaril-core/program.h"
#include "tessaril-core/slot.h"
#include "tessaril-device/device.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tessaril::stato {

// Locks held together are taken in this order; a `solo` part is only ever held alone.
enum class Rango : std::uint8_t { device, serie, radice, cache, dubbi, target, occupato, modifiche, solo };

namespace detail {
// Keep track of the locks this thread holds, and stop at once (in checked builds) when one is taken out
// of order: a wrong order is a deadlock waiting for the right timing.
void prende(Rango rango);
void lascia(Rango rango);

// The lock of the instrument's port: every state's link lock, and what a run of the maker's tool holds.
std::mutex& porta();
} // namespace detail

template <class T> class Parte;

// The lock of one part, held until `lascia` or the end of its scope, and access to what it guards.
template <class T> class Presa {
  public:
    Presa(Presa&& altra) noexcept
        : lock_(std::move(altra.lock_)), valore_(altra.valore_), rango_(altra.rango_) {}
    Presa& operator=(Presa&&) = delete;
    ~Presa() { lascia(); }

    T& operator*() const { return *valore_; }
    T* operator->() const { return valore_; }

    void lascia() {
        if (!lock_.owns_lock()) return;
        lock_.unlock();
        detail::lascia(rango_);
    }

  private:
    friend class Parte<T>;
    Presa(std::mutex& mutex, T& valore, Rango rango) : valore_(&valore), rango_(rango) {
        detail::prende(rango);
        lock_ = std::unique_lock(mutex);
    }
    Presa(std::mutex& mutex, T& valore, Rango rango, std::try_to_lock_t)
        : lock_(mutex, std::try_to_lock), valore_(&valore), rango_(rango) {
        if (lock_.owns_lock()) detail::prende(rango);
    }

    std::unique_lock<std::mutex> lock_;
    T* valore_;
    Rango rango_;
};

template <class T> class Parte {
  public:
    explicit Parte(Rango rango) : rango_(rango) {}
    // A part behind a lock it shares with others.
    Parte(Rango rango, std::mutex& condiviso) : mutex_(&condiviso), rango_(rango) {}
    Presa<T> prendi() { return Presa<T>(*mutex_, valore_, rango_); }
    // The lock only if nobody holds it: never waits.
    std::optional<Presa<T>> se_libera() {
        Presa<T> presa(*mutex_, valore_, rango_, std::try_to_lock);
        if (!presa.lock_.owns_lock()) return std::nullopt;
        return std::optional<Presa<T>>(std::move(presa));
    }

  private:
    friend class Stato;
    std::mutex proprio_;
    std::mutex* mutex_ = &proprio_;
    T valore_{};
    Rango rango_;
};

// What a change to the wanted contents, a write or a restore hears while a write runs: the write sends what
// was wanted when it started and then empties the history, so a change landing meanwhile would be neither
// written nor undoable.
inline const std::string IN_SCRITTURA =
    "the instrument is being written: wait until the write has finished, then try again";

// The one application state of the back end, created empty once per process.
class Stato {
  public:
    Stato();
    ~Stato();
    Stato(const Stato&) = delete;
    Stato& operator=(const Stato&) = delete;

    // The open serial link to one instrument, or none. Its lock is the port's (`PortaAlTool`): holding it
    // is using the port, so a read, a copy or a write never overlaps a run of the maker's tool.
    Presa<std::optional<device::Device>> device() { return device_.prendi(); }
    // The same, only when no instrument operation is using it: for a look that must not wait.
    std::optional<Presa<std::optional<device::Device>>> device_se_libero() { return device_.se_libera(); }
    // The instrument's contents as last read (or restored from the newest snapshot).
    Presa<SlotMap> cache() { return cache_.prendi(); }
    // The slots a write sent and never saw again: the instrument may hold either program there, so they
    // are written whatever the two maps say, until a read or a copy finds what they hold.
    Presa<std::set<slot::Slot>> dubbi() { return dubbi_.prendi(); }
    // What the user wants on the instrument.
    Presa<SlotMap> target() { return target_.prendi(); }
    // The programs of the folder shown beside the instrument, by the number in each file's name.
    Presa<SlotMap> cartella() { return cartella_.prendi(); }
    Presa<std::optional<std::filesystem::path>> cartella_percorso() { return cartella_percorso_.prendi(); }
    Presa<modifiche::Modifiche> modifiche() { return modifiche_.prendi(); }
    Presa<std::optional<std::filesystem::path>> radice() { return radice_.prendi(); }
    // The USB serial of the unit in use; empty while none is known.
    Presa<std::string> serie() { return serie_.prendi(); }
    // A program write is under way. An edit reads the flag under the target map's lock and keeps that lock
    // until its change is made; the write sets the flag under the same lock before it copies the target
    // map. So an edit lands wholly before that copy, or sees the flag.
    Presa<bool> occupato() { return occupato_.prendi(); }
    // None: never asked; an empty text: asked, and the instrument gave no version.
    Presa<std::optional<std::optional<std::string>>> versione_fw() { return versione_fw_.prendi(); }
    // The USB serial the cached firmware version was asked for.
    Presa<std::string> serie_versione_fw() { return serie_versione_fw_.prendi(); }

    // The program wanted in a slot: the target map's, else the cache map's. Takes the maps the caller
    // has locked, so the lock order stays the caller's.
    static std::optional<program::Program> voglio(const SlotMap& cache, const SlotMap& target,
                                                  slot::Slot slot);

  private:
    Parte<std::optional<device::Device>> device_{Rango::device, detail::porta()};
    Parte<SlotMap> cache_{Rango::cache};
    Parte<std::set<slot::Slot>> dubbi_{Rango::dubbi};
    Parte<SlotMap> target_{Rango::target};
    Parte<SlotMap> cartella_{Rango::solo};
    Parte<std::optional<std::filesystem::path>> cartella_percorso_{Rango::solo};
    Parte<modifiche::Modifiche> modifiche_{Rango::modifiche};
    Parte<std::optional<std::filesystem::path>> radice_{Rango::radice};
    Parte<std::string> serie_{Rango::serie};
    Parte<bool> occupato_{Rango::occupato};
    Parte<std::optional<std::optional<std::string>>> versione_fw_{Rango::solo};
    Parte<std::string> serie_versione_fw_{Rango::solo};
};

// The instrument's port for a run of the maker's tool, which opens the port itself: held for the whole
// run, it waits while a link of ours is in use (a read, a copy, a write) and then lets go of every link
// of ours, so the tool never finds the port taken and no read or write starts while the tool works.
// Process-wide, as the port is; taken while holding no part of any state. A thread that holds it may
// take it again: a job that waited for the port before its deadline started runs the tool inside.
class PortaAlTool {
  public:
    // `se_attende` runs once before waiting, when the port is in use.
    explicit PortaAlTool(const std::function<void()>& se_attende = {});
    ~PortaAlTool();
    PortaAlTool(const PortaAlTool&) = delete;
    PortaAlTool& operator=(const PortaAlTool&) = delete;
};

} // namespace tessaril::stato
