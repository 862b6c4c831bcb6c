/*
 * Compares the programs now in the instrument with those of a backup taken before the update, and
 * two optional curve texts with each other. firmware_verifica finds the backup in the unit's
 * library first, then needs an open link that strumento::della_libreria accepts, and only then
 * reads the slots. strumento::leggi_slot hands the programs to a callback that loads the same slot
 * from the backup and adds to the one Verifica, which to_json turns into JSON.
 */
#include "tessaril-app/funzioni/firmware/firmware_verifica.h"

#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-core/program.h"

#include <algorithm>
#include <utility>

namespace tessaril::firmware {

namespace {

const std::string FASE = "verifica";
const std::string NESSUNA_COPIA = "Cannot find the safety copy taken before the update";

// Joins the parts that differ in a fixed order: sound and tags give "the sound and the tags", and
// no difference gives an empty text.
std::string cosa_di(const program::Diff& diff) {
    std::string cosa;
    const auto aggiungi = [&cosa](bool differisce, const char* parte) {
        if (!differisce) return;
        if (!cosa.empty()) cosa += " and ";
        cosa += parte;
    };
    aggiungi(diff.sound, "the sound");
    aggiungi(diff.name, "the name");
    aggiungi(diff.tags, "the tags");
    return cosa;
}

// Whether two programs of the same length differ in the field no comparison counts.
bool solo_sistemata(const program::Program& prima, const program::Program& dopo) {
    const auto a = prima.bytes();
    const auto b = dopo.bytes();
    // The lengths are equal once the first test passes, so checking a alone keeps both ranges
    // below inside their bytes.
    if (a.size() != b.size() || a.size() < program::UNCOUNTED_AT + program::UNCOUNTED_SIZE) return false;
    return !std::equal(a.begin() + program::UNCOUNTED_AT,
                       a.begin() + program::UNCOUNTED_AT + program::UNCOUNTED_SIZE,
                       b.begin() + program::UNCOUNTED_AT);
}

char minuscola(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

void to_json(nlohmann::ordered_json& json, const Cambiato& c) {
    json = nlohmann::ordered_json::object();
    json["slot"] = slot::show(c.slot);
    json["nome"] = c.nome;
    json["cosa"] = c.cosa;
}

void to_json(nlohmann::ordered_json& json, const Verifica& v) {
    json = nlohmann::ordered_json::object();
    json["identici"] = v.identici;
    json["diversi"] = v.cambiati.size();
    json["cambiati"] = v.cambiati;
    json["voci_sistemate"] = v.voci_sistemate;
    json["curve_uguali"] = v.curve_uguali ? nlohmann::ordered_json(*v.curve_uguali) : nullptr;
}

std::optional<bool> curve_uguali(const std::optional<std::string>& prima,
                                 const std::optional<std::string>& dopo) {
    // None means not compared, which is not the same as false: "AB" and "ab" give true, "AB" and
    // "AC" false, and one absent side gives none.
    if (!prima || !dopo) return std::nullopt;
    return prima->size() == dopo->size() &&
           std::equal(prima->begin(), prima->end(), dopo->begin(),
                      [](char a, char b) { return minuscola(a) == minuscola(b); });
}

Result<Verifica, std::string> firmware_verifica(eventi::Eventi& eventi, stato::Stato& stato,
                                                const std::string& fotografia,
                                                const std::optional<std::string>& curve_prima,
                                                const std::optional<std::string>& curve_dopo) {
    auto libreria = luoghi::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    // The id is only ever compared with the names of the unit's complete copies, never made into a path.
    auto copie = libreria->snapshots();
    // copia points into copie, which must outlive the callback that uses it.
    const auto copia = std::find_if(copie.begin(), copie.end(),
                                    [&](const snapshot::Snapshot& s) { return s.id == fotografia; });
    if (copia == copie.end()) return fail(NESSUNA_COPIA);

    auto link = stato.device();
    if (!*link) return fail(strumento::NESSUNO_APERTO);
    if (auto suo = strumento::della_libreria(**link, *libreria); !suo) return fail(suo.error());

    Verifica verifica;
    auto letto =
        strumento::leggi_slot(eventi, **link, strumento::tutti_gli_slot(), FASE, 1,
                              [&](slot::Slot s, program::Program ora) -> Result<void, std::string> {
                                  auto prima = libreria->program(*copia, s);
                                  if (!prima) return fail(snapshot::to_string(prima.error()));
                                  const program::Diff diff = prima->diff(ora);
                                  // A slot lands either in cambiati or in identici, and
                                  // voci_sistemate counts a part of the identical ones: for three
                                  // slots, one with a new sound, one changed only in the uncounted
                                  // field and one untouched, the tallies are 1, 2 and 1.
                                  if (diff.any()) {
                                      // The name is the one now in the instrument, not the
                                      // backup's.
                                      verifica.cambiati.push_back(Cambiato{s, ora.name(), cosa_di(diff)});
                                  } else {
                                      ++verifica.identici;
                                      if (solo_sistemata(*prima, ora)) ++verifica.voci_sistemate;
                                  }
                                  return {};
                              });
    // A failed reading drops the tallies gathered so far; no partial result is answered.
    if (!letto) return fail(std::move(letto).error().perche);
    verifica.curve_uguali = curve_uguali(curve_prima, curve_dopo);
    return verifica;
}

} // namespace tessaril::firmware
