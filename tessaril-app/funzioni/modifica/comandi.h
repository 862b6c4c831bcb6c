#pragma once
// The editing commands: what the user wants on the instrument, changed one undoable step at a time, and
// what the pending write would do.

#include "tessaril-app/modello/modello.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/piano.h"
#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::comandi {

// What writing one slot map over another would do, as the preview and the balance count it.
struct Conteggio {
    std::size_t identici = 0;
    std::size_t da_scrivere = 0;
    // Of those, the ones written over a program that has a name, and which ("{slot} {name}").
    std::size_t sostituzioni = 0;
    std::vector<std::string> coperti;
    // Of those, the ones whose sound stays: only the name or the tags change.
    std::size_t solo_metadati = 0;
    double secondi = 0;
};

Conteggio conta(const piano::Piano& piano);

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

// Both maps, locked in order, for a change to the wanted contents or to the history.
struct Mappe {
    stato::Presa<SlotMap> cache;
    stato::Presa<SlotMap> target;
};

// The maps for a change, refused while a write is under way: the write sends what was wanted when it
// started and then clears the history, so a change made meanwhile could be neither written nor undone.
// The busy flag is read under the target map's lock, which the caller keeps until its change is made, and
// the write sets the flag under that same lock before it copies the target map: a change lands wholly
// before that copy, or is refused.
Result<Mappe, std::string> da_cambiare(stato::Stato& stato);

Esito metti(stato::Stato& stato, std::uint16_t destinazione, std::uint16_t sorgente);
Esito metti_molti(stato::Stato& stato, std::uint16_t destinazione,
                  const std::vector<std::uint16_t>& sorgenti);
Esito inserisci(stato::Stato& stato, std::uint16_t destinazione, std::uint16_t sorgente);
Esito inserisci_molti(stato::Stato& stato, std::uint16_t destinazione,
                      const std::vector<std::uint16_t>& sorgenti);
// How many programs an insertion of `quanti` (0 counting as 1) at `destinazione` would push along.
Result<std::uint16_t, std::string> quanto_scorre(stato::Stato& stato, std::uint16_t destinazione,
                                                 std::uint16_t quanti);
Esito sposta(stato::Stato& stato, std::uint16_t da, std::uint16_t a, bool inserisci);
Esito sposta_molti(stato::Stato& stato, const std::vector<std::uint16_t>& da, std::uint16_t a);
Esito rinomina(stato::Stato& stato, std::uint16_t slot, const std::string& nome);
Esito imposta_tag(stato::Stato& stato, std::uint16_t slot, std::uint8_t bit, bool acceso);
// Without a slot, discards the changes of every slot.
Esito scarta(stato::Stato& stato, std::optional<std::uint16_t> slot);
Esito annulla(stato::Stato& stato);
Esito rifai(stato::Stato& stato);
modello::Righe elenco(stato::Stato& stato);
Result<Bilancio, std::string> bilancio(stato::Stato& stato);

} // namespace tessaril::comandi
