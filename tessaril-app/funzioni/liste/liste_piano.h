#pragma once
// What a write of the library's Set Lists would change on the instrument, drawn from a fresh reading:
// the entries that get another program number, the names that change, and the lists that cannot be
// written and why. Library entries name a sound and instrument entries a slot, so a list needs writing
// whenever a program carrying one of its sounds moved, even when nobody edited the list.

#include "tessaril-app/funzioni/liste/liste_strumento.h"
#include "tessaril-app/stato/applicazione.h"
#include "tessaril-app/stato/stato.h"
#include "tessaril-core/result.h"
#include "tessaril-library/liste.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::liste {

// One entry whose number changes; `slot` is the entry's place in the instrument's list, 1 to 99.
struct VoceCambio {
    std::size_t slot = 1;
    std::string etichetta;
    std::uint16_t prima = 1;
    std::uint16_t dopo = 1;
    std::string nome_prima;
    std::string nome_dopo;

    bool operator==(const VoceCambio&) const = default;
};

struct ListaCambio {
    std::uint8_t numero = 1;
    std::string nome_prima;
    std::string nome_dopo;
    bool nome_cambia = false;
    std::vector<VoceCambio> voci;
    // How many of `voci` get the unset entry.
    std::size_t svuotate = 0;

    bool operator==(const ListaCambio&) const = default;
};

// A list left as the instrument has it, with the reasons in the order found.
struct ListaFerma {
    std::uint8_t numero = 1;
    std::string nome;
    std::vector<std::string> perche;

    bool operator==(const ListaFerma&) const = default;
};

struct PianoListe {
    std::string impronta;
    std::vector<ListaCambio> cambi;
    std::size_t invariate = 0;
    std::vector<ListaFerma> ferme;
    // A list the plan would change was changed on the instrument since the program last read it (with
    // only the one fingerprint of all nine lists kept: any list was).
    bool toccate_dal_pannello = false;

    bool operator==(const PianoListe&) const = default;
};

void to_json(nlohmann::ordered_json& json, const VoceCambio& voce);
void to_json(nlohmann::ordered_json& json, const ListaCambio& lista);
void to_json(nlohmann::ordered_json& json, const ListaFerma& lista);
void to_json(nlohmann::ordered_json& json, const PianoListe& piano);

using Voci = std::array<std::uint16_t, vorne::VOCI_LISTA>;

// The plan with what a write needs of it and never shows the page.
struct Piano {
    PianoListe risposta;
    // The instrument's lists as read for the plan.
    std::array<vorne::ListaVorne, QUANTE> strumento;
    // What each list is to hold, entry 0 included: the instrument's own numbers for a stopped list.
    std::array<Voci, QUANTE> previste{};
    // The library's lists the plan was drawn from.
    Liste libreria;
    FileDiLavoro lavoro;
    // The fingerprint of each list as last read, when the library keeps them.
    std::optional<Impronte> impronte;
    // The one fingerprint of all nine lists as last read differs from the lists read for the plan.
    bool impronta_diversa = false;
};

// Draws the plan from a fresh reading of the instrument. The caller holds the work file's turn.
Result<Piano, std::string> piano(applicazione::App& app, stato::Stato& stato);

// The name of the program the target map holds at `slot`, or the empty text.
std::string nome_in(stato::Stato& stato, std::uint16_t slot);

// The commands: the plan for the page; the library lists that differ from the instrument copy.
Result<PianoListe, std::string> liste_piano(stato::Stato& stato, applicazione::App& app);
Result<std::vector<std::uint8_t>, std::string> liste_da_scrivere(stato::Stato& stato);

} // namespace tessaril::liste
