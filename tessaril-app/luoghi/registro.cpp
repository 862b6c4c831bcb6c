/*
 * Reads and writes the unit registry and answers which library folder a board's USB serial belongs
 * to. Reading goes through dal_testo, which opens a unit at each "unit " line and lets applica
 * fill the last one opened; testo writes the same form back. A lookup starts in cartella_per,
 * which loads the registry, asks di for the unit that lists the serial and otherwise takes the
 * serial itself. On both paths the name must pass cartella_valida.
 */
#include "tessaril-app/luoghi/registro.h"

#include "tessaril-library/atomic.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tessaril::registro {

namespace fs = std::filesystem;

namespace {

// A line of the registry that belongs to the last unit started: its name, printed serial or a board.
void applica(Unita& unita, std::string_view riga) {
    riga = testo::taglia(riga);
    // Only the outer blanks are gone, so a second space after the keyword stays in the value: "
    // nome  Secondo " gives " Secondo". A repeated nome or seriale replaces the earlier one, while
    // uid lines add up; other lines are dropped.
    if (riga.starts_with("nome "))
        unita.nome = riga.substr(5);
    else if (riga.starts_with("seriale "))
        unita.seriale = riga.substr(8);
    else if (riga.starts_with("uid "))
        unita.uid.emplace_back(riga.substr(4));
}

} // namespace

std::optional<Indice> dal_testo(std::string_view testo) {
    auto righe = testo::dopo_intestazione(testo, INTESTAZIONE);
    if (!righe) return std::nullopt;
    Indice indice;
    while (const auto riga = righe->prossima()) {
        // Tested before any trimming, so " unit U2" opens no unit and goes to applica, which
        // ignores it. A bare "unit " still opens one, with an empty folder name.
        if (riga->starts_with("unit "))
            indice.unita.push_back(Unita{std::string(testo::taglia(riga->substr(5))), {}, {}, {}});
        else if (!indice.unita.empty())
            applica(indice.unita.back(), *riga);
    }
    return indice;
}

bool Unita::ha(std::string_view serie) const {
    return std::ranges::find(uid, serie) != uid.end();
}

void to_json(nlohmann::ordered_json& json, const Unita& unita) {
    json = nlohmann::ordered_json{
        {"cartella", unita.cartella}, {"nome", unita.nome}, {"seriale", unita.seriale}, {"uid", unita.uid}};
}

Result<Indice, std::string> Indice::leggi(const fs::path& radice) {
    const fs::path file = radice / FILE_REGISTRO;
    auto bytes = atomic::leggi(file);
    if (!bytes) {
        // Only a file that is not there counts as an empty registry; a directory in its place, for
        // one, ends in the error below.
        if (bytes.error().code == ENOENT) return Indice{};
        return fail("the unit index " + file.string() +
                    " could not be read: " + atomic::to_string(bytes.error()));
    }
    // The view borrows from bytes; dal_testo copies what it keeps into strings, so the returned
    // index outlives the buffer.
    const std::string_view testo(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto indice = dal_testo(testo);
    if (!indice)
        return fail("the unit index " + file.string() +
                    " is not in a form this version knows, so it was left as it is; move it away to start a "
                    "new one");
    return std::move(*indice);
}

Indice Indice::carica(const fs::path& radice) {
    return leggi(radice).value_or(Indice{});
}

std::string Indice::testo() const {
    std::string testo = std::string(INTESTAZIONE) + "\n";
    for (const Unita& u : unita) {
        testo += "unit " + u.cartella + "\n";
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
    const auto trovata = std::ranges::find_if(unita, [&](const Unita& u) { return u.ha(serie); });
    // The pointer leads into unita and holds only until that vector is changed or the index goes
    // away.
    return trovata == unita.end() ? nullptr : &*trovata;
}

Unita* Indice::di(std::string_view serie) {
    // Dropping const is allowed because *this is not const here, and both overloads share one
    // search.
    return const_cast<Unita*>(std::as_const(*this).di(serie));
}

bool cartella_valida(std::string_view nome) {
    if (nome.empty() || nome.size() > 64 || nome.front() == '.') return false;
    return std::ranges::all_of(nome, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

Result<std::string, std::string> cartella_per(const fs::path& radice, std::string_view serie) {
    const Indice indice = Indice::carica(radice);
    if (const Unita* unita = indice.di(serie)) {
        // The folder comes from the file as written, so it meets the same test as a serial. A bad
        // one is an error, with no fallback to the serial.
        if (!cartella_valida(unita->cartella))
            return fail("the unit index gives this instrument the folder \xE2\x80\x9C" + unita->cartella +
                        "\xE2\x80\x9D, which cannot be used: " + std::string(REGOLA));
        return unita->cartella;
    }
    return cartella_della_serie(serie);
}

Result<std::string, std::string> cartella_della_serie(std::string_view serie) {
    if (!cartella_valida(serie))
        return fail("this instrument's USB serial cannot name its library folder: " + std::string(REGOLA));
    return std::string(serie);
}

} // namespace tessaril::registro
