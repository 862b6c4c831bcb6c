#pragma once
// The application state every command works on, the events long operations send to the page, and the
// editing commands. Each part of the state sits behind its own lock, so a command touching one part
// never waits for a command touching another.

#include "tessaril-app/modello.h"
#include "tessaril-core/result.h"
#include "tessaril-core/slot.h"
#include "tessaril-device/device.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::comandi {

// Locks held together are taken in this order; a `solo` part is only ever held alone.
enum class Rango : std::uint8_t { device, serie, radice, cache, target, modifiche, solo };

namespace detail {
// Keep track of the locks this thread holds, and stop at once (in checked builds) when one is taken out
// of order: a wrong order is a deadlock waiting for the right timing.
void prende(Rango rango);
void lascia(Rango rango);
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
    Presa<T> prendi() { return Presa<T>(mutex_, valore_, rango_); }
    // The lock only if nobody holds it: never waits.
    std::optional<Presa<T>> se_libera() {
        Presa<T> presa(mutex_, valore_, rango_, std::try_to_lock);
        if (!presa.lock_.owns_lock()) return std::nullopt;
        return std::optional<Presa<T>>(std::move(presa));
    }

  private:
    std::mutex mutex_;
    T valore_{};
    Rango rango_;
};

// The one application state of the back end, created empty once per process.
class Stato {
  public:
    Stato() = default;
    Stato(const Stato&) = delete;
    Stato& operator=(const Stato&) = delete;

    // The open serial link to one instrument, or none.
    Presa<std::optional<device::Device>> device() { return device_.prendi(); }
    // The same, only when no instrument operation is using it: for a look that must not wait.
    std::optional<Presa<std::optional<device::Device>>> device_se_libero() { return device_.se_libera(); }
    // The instrument's contents as last read (or restored from the newest snapshot).
    Presa<SlotMap> cache() { return cache_.prendi(); }
    // What the user wants on the instrument.
    Presa<SlotMap> target() { return target_.prendi(); }
    // The programs of the folder shown beside the instrument, by the number in each file's name.
    Presa<SlotMap> cartella() { return cartella_.prendi(); }
    Presa<std::optional<std::filesystem::path>> cartella_percorso() { return cartella_percorso_.prendi(); }
    Presa<modello::Modifiche> modifiche() { return modifiche_.prendi(); }
    Presa<std::optional<std::filesystem::path>> radice() { return radice_.prendi(); }
    // The USB serial of the unit in use; empty while none is known.
    Presa<std::string> serie() { return serie_.prendi(); }
    // A program write is under way.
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
    Parte<std::optional<device::Device>> device_{Rango::device};
    Parte<SlotMap> cache_{Rango::cache};
    Parte<SlotMap> target_{Rango::target};
    Parte<SlotMap> cartella_{Rango::solo};
    Parte<std::optional<std::filesystem::path>> cartella_percorso_{Rango::solo};
    Parte<modello::Modifiche> modifiche_{Rango::modifiche};
    Parte<std::optional<std::filesystem::path>> radice_{Rango::radice};
    Parte<std::string> serie_{Rango::serie};
    Parte<bool> occupato_{Rango::solo};
    Parte<std::optional<std::optional<std::string>>> versione_fw_{Rango::solo};
    Parte<std::string> serie_versione_fw_{Rango::solo};
};

// One progress report of a long instrument operation, the payload of "avanzamento".
struct Avanzamento {
    std::uint16_t fatte = 0;
    std::uint16_t totali = 0;
    std::string fase; // "read", "backup", "write" or "verifica"

    bool operator==(const Avanzamento&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Avanzamento& avanzamento);

// Where long operations send their events; the shell hands them on to the page.
class Eventi {
  public:
    virtual ~Eventi() = default;
    virtual Result<void, std::string> emetti(const std::string& nome, const nlohmann::ordered_json& dati) = 0;
};

// Sends one event. An event that cannot be delivered is dropped: the operation sending it goes on.
void manda(Eventi& eventi, const std::string& nome, const nlohmann::ordered_json& dati) noexcept;
void manda(Eventi& eventi, const Avanzamento& avanzamento) noexcept;

// The answer of `bilancio`: what the pending write would do, and what Undo and Redo would do now.
struct Bilancio {
    std::size_t identici = 0;
    std::size_t da_scrivere = 0;
    std::size_t sostituzioni = 0;
    std::size_t solo_metadati = 0;
    double secondi = 0;
    std::vector<std::string> coperti;
    std::optional<std::string> undo;
    std::optional<std::string> rifai;

    bool operator==(const Bilancio&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Bilancio& bilancio);

// Every edit checks everything first: on an error the target map and the history are as they were.
// Each answers the complete list of rows after the change, or one sentence for the user.
using Esito = Result<modello::Righe, std::string>;

// Refuses any change to the wanted contents or to the history while a write is under way: the write
// sends what was wanted when it started and then clears the history, so a change made meanwhile could
// be neither written nor undone. Takes the busy flag alone: call it before taking any other part.
Result<void, std::string> non_occupato(Stato& stato);

Esito metti(Stato& stato, std::uint16_t destinazione, std::uint16_t sorgente);
Esito metti_molti(Stato& stato, std::uint16_t destinazione, const std::vector<std::uint16_t>& sorgenti);
Esito inserisci(Stato& stato, std::uint16_t destinazione, std::uint16_t sorgente);
Esito inserisci_molti(Stato& stato, std::uint16_t destinazione, const std::vector<std::uint16_t>& sorgenti);
// How many programs an insertion of `quanti` (0 counting as 1) at `destinazione` would push along.
Result<std::uint16_t, std::string> quanto_scorre(Stato& stato, std::uint16_t destinazione,
                                                 std::uint16_t quanti);
Esito sposta(Stato& stato, std::uint16_t da, std::uint16_t a, bool inserisci);
Esito sposta_molti(Stato& stato, const std::vector<std::uint16_t>& da, std::uint16_t a);
Esito rinomina(Stato& stato, std::uint16_t slot, const std::string& nome);
Esito imposta_tag(Stato& stato, std::uint16_t slot, std::uint8_t bit, bool acceso);
// Without a slot, discards the changes of every slot.
Esito scarta(Stato& stato, std::optional<std::uint16_t> slot);
Esito annulla(Stato& stato);
Esito rifai(Stato& stato);
modello::Righe elenco(Stato& stato);
Result<Bilancio, std::string> bilancio(Stato& stato);

// ---- Reading the instrument

// What was read, or restored: the rows, when the contents were read (Unix seconds) and the snapshot
// that holds them (none when none was recorded).
struct Lettura {
    modello::Righe righe;
    std::int64_t letto = 0;
    std::optional<std::string> fotografia;

    bool operator==(const Lettura&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Lettura& lettura);

// Reads all 500 slots of the first instrument listed, records them as a snapshot unless nothing changed
// since the newest one, and makes them both maps with nothing to undo. On any failure the maps and the
// history stay as they were.
Result<Lettura, std::string> leggi(Eventi& eventi, Stato& stato);

// The same from the unit's newest snapshot, without the instrument; none when there is nothing to
// restore (no unit known, no snapshot, a program missing from the library), and then nothing changes.
std::optional<Lettura> carica_cache(Stato& stato);

} // namespace tessaril::comandi

// ---- Connection and information: what the page asks about the instrument and the program

namespace tessaril::applicazione {
class App;
}

namespace tessaril::comandi {

// The instrument `cerca` finds.
struct Strumento {
    std::string porta;
    // Empty when the port reports no USB serial.
    std::string serie;
    std::string nome;
    // The firmware version cached for this unit; none while unknown or when the instrument gave none.
    std::optional<std::string> versione_firmware;
    // The cached version, even an empty one, was asked of this unit.
    bool versione_chiesta = false;

    bool operator==(const Strumento&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Strumento& strumento);

// Whether a Tessaril is connected, and which: the first listed, opening nothing. None when there is
// none; the listing's error text when the ports cannot be listed. The first serial seen becomes the
// current one while none is known; a known one is never replaced here. An idle link whose port hung up
// is let go.
Result<std::optional<Strumento>, std::string> cerca(Stato& stato);

// Opens the link to the first instrument listed, unless one is open; a link whose port hung up or failed
// counts as none and is let go. The device lock is not held while listing and opening: two callers may both
// try, and the port's exclusive access turns the second away with the busy text. With `ricorda` the serial of
// the port opened becomes the current one, replacing what was there; a safety copy or a write, which must
// stay with the unit its library and maps belong to, opens without it.
Result<void, std::string> apri_se_serve(Stato& stato, bool ricorda = true);

// The constants the page must not guess.
struct Limiti {
    std::string versione;
    std::uint16_t posizioni = 0;
    std::string massimo;
    std::string massimo_fisico;
    // The expected duration of a full read.
    double secondi_lettura = 0;
    std::uint16_t tetto_selezione = 0;
    std::string firmware_minimo;
    // What the system's file manager is called in texts for the user.
    std::string gestore_file;
    // Whether the native menu receives the keyboard shortcuts; otherwise the page handles them.
    bool menu_prende_i_tasti = false;

    bool operator==(const Limiti&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Limiti& limiti);

Limiti limiti();

// One tag of the vocabulary, with its display label.
struct VoceTag {
    std::uint8_t bit = 0;
    std::string id;
    std::string etichetta;
    // "type" for a kind of sound, "attr" for a character of it.
    std::string tipo;

    bool operator==(const VoceTag&) const = default;
};

void to_json(nlohmann::ordered_json& json, const VoceTag& voce);

// The 30 known tags in bit order.
std::vector<VoceTag> tassonomia();

// The display label of a tag id; an unknown id is its own label.
std::string etichetta(std::string_view id);

// The facts the About sheet shows.
struct Scheda {
    std::string nome;
    std::string copyright;
    std::string versione;
    // The update channel's address, or "nessuno".
    std::string canale;
    std::string firmware_minimo;
    std::string posizioni;
    std::string libreria;
    // The user's programs folder, or "not chosen yet".
    std::string cartella;
    std::optional<std::string> vorne;

    bool operator==(const Scheda&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Scheda& scheda);

// Reads the configuration built into the program, the folder setting and the tool's place; a source
// missing or unreadable gives its fallback, so this never fails. Paths are given as text, bytes that
// are not UTF-8 replaced.
Scheda scheda_build(const applicazione::App& app);

} // namespace tessaril::comandi
