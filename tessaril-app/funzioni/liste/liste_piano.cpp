/*
 * Draws up what a write of the library's lists would do to the instrument, without writing to it.
 * The plan starts from a fresh reading and turns each library entry's sound into the slot that
 * holds it now. It then compares the resulting numbers and names with those read, and sorts each
 * list into changed, unchanged or stopped with reasons. Two further comparisons steer that
 * sorting: library against the saved instrument copy shows edits made here, and stored against new
 * fingerprints shows changes made on the panel. The page gets only the answer part, whose
 * fingerprint must be handed back for the write to go ahead.
 */
#include "tessaril-app/funzioni/liste/liste_piano.h"

#include "tessaril-library/atomic.h"
#include "tessaril-library/snapshot.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <system_error>

namespace tessaril::liste {

namespace fs = std::filesystem;

namespace {

// The number an unset instrument entry holds.
constexpr std::uint16_t NON_IMPOSTATA = 1;

std::string non_in_alcuno_slot(const std::string& etichetta, const std::string& nome) {
    return etichetta + " holds \xE2\x80\x9C" + (nome.empty() ? "no name" : nome) +
           "\xE2\x80\x9D, and that sound is not in any slot of this library. Put it back in a slot, or take "
           "that entry out.";
}

std::string troppo_lungo(std::uint8_t numero, std::size_t caratteri) {
    return "the name of Set List " + std::to_string(numero) + " is " + std::to_string(caratteri) +
           " characters: " + std::to_string(vorne::NOME_LISTA) + " is the limit.";
}

std::string come_opzione(std::uint8_t numero) {
    return "the name of Set List " + std::to_string(numero) +
           " begins with \xE2\x80\x9C-\xE2\x80\x9D, which the Kelv tool would take for an option.";
}

// The fingerprint file says the instrument's lists changed since they were last read.
bool toccate(const snapshot::Libreria& lib, const std::string& impronta) {
    auto bytes = atomic::leggi(lib.base() / FILE_IMPRONTA);
    // With no stored fingerprint to compare against, nothing counts as changed.
    if (!bytes) return false;
    const std::string_view letta(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Trimmed first, so a line end in the file does not pass for a change.
    return testo::taglia(letta) != impronta;
}

std::string dal_pannello(std::uint8_t numero) {
    return "Set List " + std::to_string(numero) +
           " was changed on the instrument since it was last read here. Read the Set Lists again to take "
           "that change in.";
}

// The numbers of the library's lists that differ from the instrument copy: those edited here since the
// lists were last read or written. None when the lists were never read.
std::vector<std::uint8_t> diverse_dalla_copia(const snapshot::Libreria& lib, const Liste& mie) {
    std::vector<std::uint8_t> diverse;
    std::error_code ec;
    if (!fs::exists(lib.base() / FILE_STRUMENTO, ec) || ec) return diverse;
    // Both sides hold sounds, not slots, so a program that merely moved does not make a list
    // differ here. A write that comes back as planned stores the library's list in this copy,
    // which takes that list out of the result again.
    const Liste sue = Liste::carica_da(lib, FILE_STRUMENTO);
    for (std::size_t k = 0; k < QUANTE; ++k)
        if (mie.tutte()[k] != sue.tutte()[k]) diverse.push_back(mie.tutte()[k].numero);
    return diverse;
}

} // namespace

// The keys come out in the order they are assigned, since ordered_json keeps insertion order.
void to_json(nlohmann::ordered_json& json, const VoceCambio& v) {
    json = nlohmann::ordered_json::object();
    json["slot"] = v.slot;
    json["etichetta"] = v.etichetta;
    json["prima"] = v.prima;
    json["dopo"] = v.dopo;
    json["nome_prima"] = v.nome_prima;
    json["nome_dopo"] = v.nome_dopo;
}

void to_json(nlohmann::ordered_json& json, const ListaCambio& l) {
    json = nlohmann::ordered_json::object();
    json["numero"] = l.numero;
    json["nome_prima"] = l.nome_prima;
    json["nome_dopo"] = l.nome_dopo;
    json["nome_cambia"] = l.nome_cambia;
    json["voci"] = l.voci;
    json["svuotate"] = l.svuotate;
}

void to_json(nlohmann::ordered_json& json, const ListaFerma& l) {
    json = nlohmann::ordered_json::object();
    json["numero"] = l.numero;
    json["nome"] = l.nome;
    json["perche"] = l.perche;
}

void to_json(nlohmann::ordered_json& json, const PianoListe& p) {
    json = nlohmann::ordered_json::object();
    json["impronta"] = p.impronta;
    json["cambi"] = p.cambi;
    json["invariate"] = p.invariate;
    json["ferme"] = p.ferme;
    json["toccate_dal_pannello"] = p.toccate_dal_pannello;
}

std::string nome_in(stato::Stato& stato, std::uint16_t slot) {
    auto target = stato.target();
    const auto programma = target->find(slot);
    return programma == target->end() ? std::string() : programma->second.name();
}

Result<Piano, std::string> piano(applicazione::App& app, stato::Stato& stato) {
    auto lettura = leggi_dallo_strumento(app, stato);
    if (!lettura) return fail(std::move(lettura).error());
    auto lib = libreria(stato);
    if (!lib) return fail(std::move(lib).error());

    // Filled in member order. The expected numbers start as zeros, and the loop below sets them
    // for every list.
    Piano p{{},
            std::move(lettura->liste),
            {},
            Liste::carica(*lib),
            std::move(lettura->lavoro),
            leggi_impronte(*lib),
            false};
    const std::vector<std::uint8_t> nostre = diverse_dalla_copia(*lib, p.libreria);
    const Impronte ora = impronte_delle_liste(p.strumento);
    // Every sound is hashed once for the whole plan.
    const Suoni tutti = suoni(stato);
    for (std::size_t k = 0; k < QUANTE; ++k) {
        const Lista& mia = p.libreria.tutte()[k];
        const vorne::ListaVorne& sua = p.strumento[k];
        Voci& previste = p.previste[k];
        // Positions without an entry keep this number, so a position emptied in the library shows
        // up as a change to 1.
        previste.fill(NON_IMPOSTATA);
        // Entry 0 has no counterpart in the library, so the instrument's own number is carried
        // over. Library position 0 is therefore entry 1, and position 98 is entry 99.
        previste[0] = sua.programmi[0];
        std::vector<std::string> perche;
        for (std::size_t pos = 0; pos < POSIZIONI; ++pos) {
            const auto& voce = mia.voci[pos];
            if (!voce) continue;
            if (const auto s = dove(tutti, *voce))
                previste[pos + 1] = *s;
            else
                perche.push_back(non_in_alcuno_slot(mia.etichetta(pos), voce->nome));
        }
        // Both names go through the same cleaning, so a difference that the cleaning removes does
        // not count as a rename.
        const std::string nome_dopo = nome_pulito(mia.nome);
        const std::string nome_prima = nome_pulito(sua.nome);
        if (nome_dopo.size() > vorne::NOME_LISTA)
            perche.push_back(troppo_lungo(mia.numero, nome_dopo.size()));
        // The tool would read such a name as an option; one the instrument has already needs no rename.
        if (nome_dopo.starts_with('-') && nome_dopo != nome_prima) perche.push_back(come_opzione(mia.numero));

        ListaCambio cambio{mia.numero, nome_prima, nome_dopo, nome_prima != nome_dopo, {}, 0};
        for (std::size_t e = 1; e < vorne::VOCI_LISTA; ++e) {
            if (sua.programmi[e] == previste[e]) continue;
            cambio.voci.push_back({e, mia.etichetta(e - 1), sua.programmi[e], previste[e],
                                   nome_in(stato, sua.programmi[e]), nome_in(stato, previste[e])});
            // Adds one when the entry goes back to unset: 12 becoming 1 counts, 12 becoming 30
            // does not, and 1 staying 1 was skipped above.
            cambio.svuotate += previste[e] == NON_IMPOSTATA;
        }
        const bool cambia = !cambio.voci.empty() || cambio.nome_cambia;
        // Changed on the panel since the last reading: a list nobody edited here keeps that change, which
        // a write drawn from the old reading would cover.
        const bool toccata = p.impronte && (*p.impronte)[k] != ora[k];
        const bool nostra = std::find(nostre.begin(), nostre.end(), mia.numero) != nostre.end();
        // A touched list that already matches the library and has no other reason against it is
        // not stopped; it counts as unchanged.
        if (toccata && !nostra && (cambia || !perche.empty())) perche.push_back(dal_pannello(mia.numero));

        // One reason is enough to stop the whole list, even if its other entries resolved. Each
        // list takes exactly one of these three branches.
        if (!perche.empty()) {
            // Back to the instrument's numbers, because the check after a write compares all nine
            // lists with these and a stopped list must come back untouched.
            previste = sua.programmi;
            p.risposta.ferme.push_back({mia.numero, nome_dopo, std::move(perche)});
        } else if (!cambia) {
            ++p.risposta.invariate;
        } else {
            // A touched list gets this far only if it was also edited here, as the others were
            // stopped above. The flag thus tells the page that writing covers a panel change.
            p.risposta.toccate_dal_pannello |= toccata;
            p.risposta.cambi.push_back(std::move(cambio));
        }
    }
    p.risposta.impronta = impronta_del_contenuto(p.strumento);
    // Needs the answer's fingerprint set just before.
    p.impronta_diversa = toccate(*lib, p.risposta.impronta);
    // Without a fingerprint per list, any list may be the one changed on the panel.
    if (!p.impronte) p.risposta.toccate_dal_pannello = p.impronta_diversa;
    return p;
}

Result<PianoListe, std::string> liste_piano(stato::Stato& stato, applicazione::App& app) {
    // Held until the return. The plan, which owns the work file, is declared later and so is
    // destroyed before the turn ends.
    const auto turno = turno_del_file_di_lavoro();
    auto p = piano(app, stato);
    if (!p) return fail(std::move(p).error());
    return std::move(p->risposta);
}

Result<std::vector<std::uint8_t>, std::string> liste_da_scrivere(stato::Stato& stato) {
    auto lib = libreria(stato);
    if (!lib) return fail(std::move(lib).error());
    // Compares library files only and does not read the instrument, so a list that needs writing
    // just because a program moved is not reported here, though the plan finds it.
    return diverse_dalla_copia(*lib, Liste::carica(*lib));
}

} // namespace tessaril::liste
