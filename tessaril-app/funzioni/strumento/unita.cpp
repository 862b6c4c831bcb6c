/*
 * Answers which registered unit the current USB serial belongs to, and edits the registry that
 * answer comes from. Both commands take the serial from the state, stop when it is empty, and
 * build their reply from an Indice with the same helper. Registering checks the serial, reads the
 * registry strictly, changes it in memory and then saves it, so a refusal before the save leaves
 * the stored registry as it was.
 */
#include "tessaril-app/funzioni/strumento/unita.h"

#include "tessaril-app/funzioni/strumento/fotografia.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <utility>

namespace tessaril::unita {

namespace fs = std::filesystem;
using registro::Indice;
using registro::Unita;

namespace {

// A value the user typed, as the registry keeps it: trimmed, on one line.
std::string pulito(std::string_view valore) {
    return testo::una_riga(testo::taglia(valore));
}

// What the unit commands answer for this serial, from the registry as it is now.
StatoUnita stato_di(const Indice& indice, const std::string& serie) {
    // The first match in file order wins. If U2 and U4 both list CUR, U2 becomes the unit and U4
    // goes into neither field.
    StatoUnita stato{serie, std::nullopt, {}};
    for (const Unita& unita : indice.unita) {
        if (!unita.ha(serie))
            stato.altre.push_back(unita);
        else if (!stato.unita)
            stato.unita = unita;
    }
    return stato;
}

} // namespace

void to_json(nlohmann::ordered_json& json, const StatoUnita& stato) {
    // The null holds the place of "unita" between the other two keys; assigning to it later
    // changes the value and not the order.
    json = nlohmann::ordered_json{{"uid", stato.uid}, {"unita", nullptr}, {"altre", stato.altre}};
    if (stato.unita) json["unita"] = *stato.unita;
}

std::optional<StatoUnita> unita_stato(stato::Stato& stato) {
    const std::string serie = *stato.serie();
    if (serie.empty()) return std::nullopt;
    // Reads tolerantly: a registry that is missing or unreadable counts as one without units,
    // while unita_registra stops with the error.
    return stato_di(Indice::carica(luoghi::radice(stato)), serie);
}

Result<StatoUnita, std::string> unita_registra(stato::Stato& stato, std::string_view nome,
                                               std::string_view seriale,
                                               const std::optional<std::string>& unisci_a) {
    const std::string serie = *stato.serie();
    if (serie.empty()) return fail(std::string("no instrument connected"));
    // The serial is written into the registry and may become a folder name.
    if (!registro::cartella_valida(serie))
        return fail("this instrument's USB serial cannot be recorded: " + std::string(registro::REGOLA) +
                    ". Nothing was written.");
    const fs::path dove = luoghi::radice(stato);
    auto letto = Indice::leggi(dove);
    if (!letto) return fail(std::move(letto).error());
    Indice indice = std::move(*letto);

    const std::string nome_pulito = pulito(nome);
    const std::string seriale_pulito = pulito(seriale);
    bool aggiunta = false;
    if (!unisci_a) {
        if (Unita* sua = indice.di(serie)) {
            sua->nome = nome_pulito;
            sua->seriale = seriale_pulito;
        } else {
            // A new unit takes the serial as its folder, the name the library already uses for an
            // unregistered board.
            indice.unita.push_back(Unita{serie, nome_pulito, seriale_pulito, {serie}});
        }
    } else {
        const auto unita = std::ranges::find(indice.unita, *unisci_a, &Unita::cartella);
        if (unita == indice.unita.end()) return fail(std::string("no such instrument in the index"));
        if (!unita->ha(serie)) {
            unita->uid.push_back(serie);
            aggiunta = true;
        }
        // When merging, an empty value means "not given" and keeps the old one; in the branch
        // above it clears the field.
        if (!nome_pulito.empty()) unita->nome = nome_pulito;
        if (!seriale_pulito.empty()) unita->seriale = seriale_pulito;
    }
    if (auto salvato = indice.salva(dove); !salvato) return fail(salvato.error());
    // A write another board of the unit left unfinished is not this board's to carry on.
    if (aggiunta)
        if (auto libreria = luoghi::libreria(stato)) strumento::chiudi_interrotte(*libreria);
    return stato_di(indice, serie);
}

void ricorda_unita(stato::Stato& stato, std::string serie) {
    *stato.serie() = std::move(serie);
}

} // namespace tessaril::unita
