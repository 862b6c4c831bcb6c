/*
 * Keeps a text registry in the library root that ties each instrument's USB serial to a library
 * folder, a name and a printed serial. Text from disk is parsed line by line into an Indice,
 * changed in memory and written back whole. One folder may list several serials, and a lookup
 * takes the first unit that lists the one asked for. The commands read the current serial and root
 * from the shared Stato, and a registration fails while that serial is empty. Lookups treat an
 * unreadable registry as empty, but a registration stops on it.
 */
#include "tessaril-app/unita.h"

#include "tessaril-app/comandi.h"
#include "tessaril-app/scrittura.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tessaril::unita {

namespace fs = std::filesystem;

namespace {

// Puts the test in cartella_valida into words for the refusals below, so the two must change
// together.
constexpr std::string_view REGOLA =
    "a library folder name is 1 to 64 letters, digits, dots, underscores or hyphens, not starting with a dot";

bool elenca(const Unita& unita, std::string_view serie) {
    return std::ranges::find(unita.uid, serie) != unita.uid.end();
}

// The first unit that lists the serial.
template <class Unitas> auto prima_di(Unitas& unita, std::string_view serie) {
    // Unitas deduces to a const or a mutable vector, so Indice::di gets a read-only iterator and
    // unita_registra one it can edit through.
    return std::ranges::find_if(unita, [&](const Unita& u) { return elenca(u, serie); });
}

// A value the user typed, as the registry keeps it: trimmed, on one line.
std::string pulito(std::string_view valore) {
    return testo::una_riga(testo::taglia(valore));
}

// What the unit commands answer for this serial, from the registry as it is now.
StatoUnita stato_di(const Indice& indice, const std::string& serie) {
    StatoUnita stato{serie, std::nullopt, {}};
    for (const Unita& unita : indice.unita) {
        // Units without the serial go to altre, and the first with it becomes unita. A later unit
        // that lists it too lands in neither: with the serial in the first and third of three
        // units, unita is the first and altre holds the second.
        if (!elenca(unita, serie))
            stato.altre.push_back(unita);
        else if (!stato.unita)
            stato.unita = unita;
    }
    return stato;
}

// A line of the registry that belongs to the last unit started: its name, printed serial or a board.
void applica(Unita& unita, std::string_view riga) {
    // Trimming removes the indentation that Indice::testo puts before these lines.
    riga = testo::taglia(riga);
    // Each key is matched with its space, and the substr offset is the length of both: 5 here, 8
    // and 4 below. A repeated nome or seriale replaces the earlier one, while uid lines add up.
    // Other keys are ignored.
    if (riga.starts_with("nome "))
        unita.nome = riga.substr(5);
    else if (riga.starts_with("seriale "))
        unita.seriale = riga.substr(8);
    else if (riga.starts_with("uid "))
        unita.uid.emplace_back(riga.substr(4));
}

// The registry in a text; none when the text is not a registry at all.
std::optional<Indice> dal_testo(std::string_view testo) {
    if (!testo::utf8_valido(testo)) return std::nullopt;
    testo::Righe righe(testo);
    const auto intestazione = righe.prossima();
    if (!intestazione || testo::taglia(*intestazione) != INTESTAZIONE) return std::nullopt;
    Indice indice;
    while (const auto riga = righe.prossima()) {
        // Tested on the untrimmed line, so an indented line can never start a unit. Field lines
        // that come before the first unit have no owner and are skipped.
        if (riga->starts_with("unit "))
            indice.unita.push_back(Unita{std::string(testo::taglia(riga->substr(5))), {}, {}, {}});
        else if (!indice.unita.empty())
            applica(indice.unita.back(), *riga);
    }
    return indice;
}

} // namespace

void to_json(nlohmann::ordered_json& json, const Unita& unita) {
    json = nlohmann::ordered_json{
        {"cartella", unita.cartella}, {"nome", unita.nome}, {"seriale", unita.seriale}, {"uid", unita.uid}};
}

void to_json(nlohmann::ordered_json& json, const StatoUnita& stato) {
    // unita starts as null so the key is present, and in the same place, even when no unit lists
    // the serial.
    json = nlohmann::ordered_json{{"uid", stato.uid}, {"unita", nullptr}, {"altre", stato.altre}};
    if (stato.unita) json["unita"] = *stato.unita;
}

Result<Indice, std::string> Indice::leggi(const fs::path& radice) {
    const fs::path file = radice / FILE_REGISTRO;
    auto bytes = atomic::leggi(file);
    if (!bytes) {
        // Only a missing file counts as an empty registry. unita_registra saves the whole index it
        // has read, so taking another failure for an empty index would overwrite the units already
        // recorded.
        if (bytes.error().code == ENOENT) return Indice{};
        return fail("the unit index " + file.string() +
                    " could not be read: " + atomic::to_string(bytes.error()));
    }
    // A view over bytes, which must outlive the parsing; the Indice that comes out holds its own
    // strings.
    const std::string_view testo(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto indice = dal_testo(testo);
    if (!indice)
        return fail("the unit index " + file.string() +
                    " is not in a form this version knows, so it was left as it is; move it away to start a "
                    "new one");
    return std::move(*indice);
}

// For callers that only look things up: a failed read gives an empty index, so cartella_per falls
// back to the serial. Code that goes on to save must use leggi and stop on its error.
Indice Indice::carica(const fs::path& radice) {
    return leggi(radice).value_or(Indice{});
}

std::string Indice::testo() const {
    std::string testo = std::string(INTESTAZIONE) + "\n";
    for (const Unita& u : unita) {
        // Written as it stands. The folders and serials that unita_registra adds have passed
        // cartella_valida, which admits neither spaces nor line breaks.
        testo += "unit " + u.cartella + "\n";
        // An empty field is left out and reads back as empty. The value must stay on one line,
        // because a line break would make dal_testo read the rest as a line of its own.
        if (!u.nome.empty()) testo += "  nome " + testo::una_riga(u.nome) + "\n";
        if (!u.seriale.empty()) testo += "  seriale " + testo::una_riga(u.seriale) + "\n";
        for (const std::string& uid : u.uid)
            testo += "  uid " + uid + "\n";
    }
    return testo;
}

Result<void, std::string> Indice::salva(const fs::path& radice) const {
    if (auto pronta = migrazione::prepara_radice(radice); !pronta)
        return fail(atomic::to_string(pronta.error()));
    if (auto scritto = atomic::scrivi(radice / FILE_REGISTRO, testo()); !scritto)
        return fail(atomic::to_string(scritto.error()));
    return {};
}

const Unita* Indice::di(std::string_view serie) const {
    const auto trovata = prima_di(unita, serie);
    // The pointer leads into the unita vector, so it holds only while this Indice lives and its
    // units are not added to or removed.
    return trovata == unita.end() ? nullptr : &*trovata;
}

bool cartella_valida(std::string_view nome) {
    // The empty test comes first because front() needs at least one character. Refusing a leading
    // dot also rules out "." and "..", and with no slash allowed below the name stays a single
    // path component.
    if (nome.empty() || nome.size() > 64 || nome.front() == '.') return false;
    return std::ranges::all_of(nome, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

fs::path radice(comandi::Stato& stato) {
    // An own copy, so the move below empties this one and not the value kept in Stato.
    std::optional<fs::path> scelta = *stato.radice();
    return scelta ? std::move(*scelta) : scrittura::libreria_predefinita();
}

Result<std::string, std::string> cartella_per(const fs::path& radice, std::string_view serie) {
    const Indice indice = Indice::carica(radice);
    if (const Unita* unita = indice.di(serie)) {
        // Reading the registry does not validate folder names, so the check is made here, before
        // the name becomes part of a path.
        if (!cartella_valida(unita->cartella))
            return fail("the unit index gives this instrument the folder \xE2\x80\x9C" + unita->cartella +
                        "\xE2\x80\x9D, which cannot be used: " + std::string(REGOLA));
        return unita->cartella;
    }
    // An unregistered instrument uses its serial as folder, the same name unita_registra gives a
    // new unit, so registering it later does not change its folder.
    if (!cartella_valida(serie))
        return fail("this instrument's USB serial cannot name its library folder: " + std::string(REGOLA));
    return std::string(serie);
}

std::optional<StatoUnita> unita_stato(comandi::Stato& stato) {
    const std::string serie = *stato.serie();
    if (serie.empty()) return std::nullopt;
    return stato_di(Indice::carica(radice(stato)), serie);
}

Result<StatoUnita, std::string> unita_registra(comandi::Stato& stato, std::string_view nome,
                                               std::string_view seriale,
                                               const std::optional<std::string>& unisci_a) {
    const std::string serie = *stato.serie();
    if (serie.empty()) return fail(std::string("no instrument connected"));
    // The serial is written into the registry and may become a folder name.
    if (!cartella_valida(serie))
        return fail("this instrument's USB serial cannot be recorded: " + std::string(REGOLA) +
                    ". Nothing was written.");
    // Taken once, so the registry is read from and saved to the same root even if the choice in
    // Stato changes in between.
    const fs::path dove = radice(stato);
    auto letto = Indice::leggi(dove);
    if (!letto) return fail(std::move(letto).error());
    Indice indice = std::move(*letto);

    const std::string nome_pulito = pulito(nome);
    const std::string seriale_pulito = pulito(seriale);
    if (!unisci_a) {
        // Without a unit to join, the one that already lists the serial takes both values as
        // given, so an empty one clears the field. A serial not yet listed gets a new unit whose
        // folder is the serial itself.
        if (const auto sua = prima_di(indice.unita, serie); sua != indice.unita.end()) {
            sua->nome = nome_pulito;
            sua->seriale = seriale_pulito;
        } else {
            indice.unita.push_back(Unita{serie, nome_pulito, seriale_pulito, {serie}});
        }
    } else {
        const auto unita = std::ranges::find(indice.unita, *unisci_a, &Unita::cartella);
        if (unita == indice.unita.end()) return fail(std::string("no such instrument in the index"));
        if (!elenca(*unita, serie)) unita->uid.push_back(serie);
        // When joining, an empty value means keep what the unit has, unlike the plain registration
        // above.
        if (!nome_pulito.empty()) unita->nome = nome_pulito;
        if (!seriale_pulito.empty()) unita->seriale = seriale_pulito;
    }
    if (auto salvato = indice.salva(dove); !salvato) return fail(salvato.error());
    return stato_di(indice, serie);
}

// Storing an empty string amounts to no instrument: unita_stato then answers nothing and
// unita_registra fails.
void ricorda_unita(comandi::Stato& stato, std::string serie) {
    *stato.serie() = std::move(serie);
}

} // namespace tessaril::unita
