/*
 * Turns the text of a release manifest into an Offerta for one platform, and puts semantic
 * versions in order. `leggi` first collects the fields from the JSON, then checks the version, the
 * date, the address and the encoding of the signature; the first failure ends the read with a
 * message, so no half-checked offer comes out. `versione` serves both public functions: `leggi`
 * asks only whether the text parses, while `confronta` goes on to compare the pieces. Nothing is
 * kept between calls.
 */
#include "tessaril-app/aggiornatore/manifesto.h"

#include "tessaril-app/rete/json_stretto.h"

#include <algorithm>
#include <vector>

namespace tessaril::aggiornatore {

namespace {

using Json = json_stretto::Json;

bool cifra(char c) {
    return c >= '0' && c <= '9';
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// The checks in `versione` depend on that, since the empty piece is what they refuse.
std::vector<std::string_view> parti(std::string_view testo, char separatore) {
    std::vector<std::string_view> tutte;
    for (;;) {
        const auto fine = testo.find(separatore);
        tutte.push_back(testo.substr(0, fine));
        if (fine == std::string_view::npos) return tutte;
        testo.remove_prefix(fine + 1);
    }
}

// Identifiers of a semantic version: letters, digits and hyphens, never empty.
bool identificatore(std::string_view testo) {
    return !testo.empty() && std::all_of(testo.begin(), testo.end(), [](char c) {
        return cifra(c) || c == '-' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

bool numerico(std::string_view testo) {
    return !testo.empty() && std::all_of(testo.begin(), testo.end(), cifra);
}

// A number without leading zeros ("0" itself is one).
bool numero_pulito(std::string_view testo) {
    return numerico(testo) && (testo.size() == 1 || testo.front() != '0');
}

// The pieces are views into the text given to `versione`, so that text must outlive them. An empty
// `prerelease` means a plain release.
struct Versione {
    std::vector<std::string_view> numeri; // major, minor, patch
    std::vector<std::string_view> prerelease;
};

// The tail is cut off first, because build metadata may itself hold hyphens: "1.2.0-rc-1+b-7"
// gives the numbers 1, 2, 0 and the pre-release "rc-1". Looking for the hyphen first would split
// "1.2.0+b-7" inside its metadata.
std::optional<Versione> versione(std::string_view testo) {
    const auto piu = testo.find('+');
    if (piu != std::string_view::npos) {
        // Build identifiers are checked and then dropped; unlike pre-release ones they may have
        // leading zeros, as in "+007".
        for (const auto id : parti(testo.substr(piu + 1), '.'))
            if (!identificatore(id)) return std::nullopt;
        testo = testo.substr(0, piu);
    }
    Versione v;
    const auto meno = testo.find('-');
    if (meno != std::string_view::npos) {
        v.prerelease = parti(testo.substr(meno + 1), '.');
        // Leading zeros matter only in an identifier made wholly of digits: "rc.01" is refused,
        // "rc.0a" is accepted.
        for (const auto id : v.prerelease)
            if (!identificatore(id) || (numerico(id) && !numero_pulito(id))) return std::nullopt;
        testo = testo.substr(0, meno);
    }
    v.numeri = parti(testo, '.');
    if (v.numeri.size() != 3 || !std::all_of(v.numeri.begin(), v.numeri.end(), numero_pulito))
        return std::nullopt;
    return v;
}

// `compare` promises only the sign of its answer, so it is reduced to -1, 0 or 1 here.
int segno(auto differenza) {
    return differenza < 0 ? -1 : differenza > 0 ? 1 : 0;
}

// Numbers without leading zeros of any length: the longer is the greater.
int confronta_numeri(std::string_view a, std::string_view b) {
    // Comparing length and then text needs no conversion, so a long number cannot overflow. Text
    // order alone would put "9" above "10".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return segno(a.compare(b));
}

int confronta_identificatori(std::string_view a, std::string_view b) {
    const bool na = numerico(a), nb = numerico(b);
    if (na && nb) return confronta_numeri(a, b);
    if (na != nb) return na ? -1 : 1; // numbers come before words
    return segno(a.compare(b));
}

// `mese` must be 1 to 12, as it indexes the table unchecked. By the century rule 1900 has a 28-day
// February and 2000 a 29-day one.
int giorni_del_mese(int anno, int mese) {
    static constexpr int GIORNI[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool bisestile = (anno % 4 == 0 && anno % 100 != 0) || anno % 400 == 0;
    return mese == 2 && bisestile ? 29 : GIORNI[mese - 1];
}

// RFC 3339: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM), "T" and "Z" in either case. Seconds may be
// 60 (a leap second); a fraction finer than nanoseconds is cut to nanoseconds.
std::optional<Data> leggi_data(std::string_view testo) {
    std::size_t i = 0;
    // Reads exactly `quante` digits and sets `dentro` only on success. A failure may leave `i`
    // partway, which does no harm because the callers then give up. `i` never passes the end, so
    // the subtraction cannot wrap.
    const auto cifre = [&](std::size_t quante, int& dentro) {
        if (testo.size() - i < quante) return false;
        int valore = 0;
        for (std::size_t k = 0; k < quante; ++k, ++i) {
            if (!cifra(testo[i])) return false;
            valore = valore * 10 + (testo[i] - '0');
        }
        dentro = valore;
        return true;
    };
    // Takes one character out of the given set, or answers '\0', which counts as false, and leaves
    // `i` where it was. That lets the optional fraction and the "Z" be tried without going back.
    const auto uno = [&](std::string_view uno_di) {
        if (i >= testo.size() || uno_di.find(testo[i]) == std::string_view::npos) return '\0';
        return testo[i++];
    };
    Data d;
    if (!cifre(4, d.anno) || !uno("-") || !cifre(2, d.mese) || !uno("-") || !cifre(2, d.giorno) ||
        !uno("Tt") || !cifre(2, d.ora) || !uno(":") || !cifre(2, d.minuti) || !uno(":") ||
        !cifre(2, d.secondi))
        return std::nullopt;
    if (uno(".")) {
        std::size_t lette = 0;
        // Digits after the ninth are read past but not stored, which keeps the value at 999999999
        // or less, within 32 bits.
        for (; i < testo.size() && cifra(testo[i]); ++i, ++lette)
            if (lette < 9) d.nanosecondi = d.nanosecondi * 10 + static_cast<std::uint32_t>(testo[i] - '0');
        if (lette == 0) return std::nullopt;
        // Short fractions are scaled up to nanoseconds: ".5" is read as 5 and multiplied by ten
        // eight times, giving 500000000.
        for (; lette < 9; ++lette)
            d.nanosecondi *= 10;
    }
    if (!uno("Zz")) {
        const char verso = uno("+-");
        int ore = 0, minuti = 0;
        if (!verso || !cifre(2, ore) || !uno(":") || !cifre(2, minuti) || ore > 23 || minuti > 59)
            return std::nullopt;
        // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
        d.scarto_secondi = (verso == '-' ? -1 : 1) * (ore * 3600 + minuti * 60);
    }
    // Text left over after the offset is refused. The month's range must be tested before
    // `giorni_del_mese` is called, which the order of the conditions ensures.
    if (i != testo.size() || d.mese < 1 || d.mese > 12 || d.giorno < 1 ||
        d.giorno > giorni_del_mese(d.anno, d.mese) || d.ora > 23 || d.minuti > 59 || d.secondi > 60)
        return std::nullopt;
    return d;
}

std::string tra_virgolette(std::string_view testo) {
    return "\"" + std::string(testo) + "\"";
}

// A text that may be missing or null; any other kind is a fault.
std::optional<std::string> facoltativo(json_stretto::Campi& campi, const Json& record,
                                       std::string_view chiave) {
    const auto trovato = record.find(chiave);
    if (trovato == record.end() || trovato->is_null()) return std::nullopt;
    return campi.testo(chiave);
}

} // namespace

// The key is fixed when the program is compiled; a machine without a branch here stops the build
// instead of looking for updates under a wrong name.
std::string_view piattaforma() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__riscv) && __riscv_xlen == 64
    return "linux-riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "linux-ppc64le";
#elif defined(__s390x__)
    return "linux-s390x";
#else
#error "no update platform is defined for this machine"
#endif
}

Result<Offerta, std::string> leggi(std::string_view testo, std::string_view piattaforma) {
    auto json = json_stretto::leggi(testo);
    if (!json) return fail(std::move(json).error());
    json_stretto::Campi manifesto(*json, "struct Manifesto");
    Offerta offerta;
    offerta.versione = manifesto.testo("version");
    const Json* piattaforme = manifesto.valore("platforms");
    // Faults in the fields are asked for here, before `piattaforme` is dereferenced further down.
    if (auto e = manifesto.errore()) return fail(std::move(*e));
    offerta.note = facoltativo(manifesto, *json, "notes");
    const auto pubblicato = facoltativo(manifesto, *json, "pub_date");
    if (auto e = manifesto.errore()) return fail(std::move(*e));
    if (!piattaforme->is_object())
        return fail("invalid type: " + json_stretto::descrivi(*piattaforme) +
                    ", expected a map at platforms");

    const std::string dove = "platforms." + std::string(piattaforma);
    // Only the asked platform's entry is looked into, so the contents of other entries cannot make
    // the manifest fail.
    const auto voce = piattaforme->find(piattaforma);
    if (voce == piattaforme->end())
        return fail("there is no update for this system (" + std::string(piattaforma) + ") in it");
    json_stretto::Campi campi(*voce, "struct Piattaforma", dove);
    offerta.indirizzo = campi.testo("url");
    const std::string firma = campi.testo("signature");
    if (auto e = campi.errore()) return fail(std::move(*e));

    if (!versione(offerta.versione))
        return fail("the version " + tra_virgolette(offerta.versione) + " is not a semantic version");
    // A missing date leaves the field empty, but one that is present and unreadable fails the
    // whole manifest.
    if (pubblicato) {
        offerta.pubblicato = leggi_data(*pubblicato);
        if (!offerta.pubblicato)
            return fail("the date " + tra_virgolette(*pubblicato) + " at pub_date is not an RFC 3339 date");
    }
    if (!offerta.indirizzo.starts_with("https://"))
        return fail("the address at " + dove + ".url is not an https address");
    // Only the encoding is judged here; whether the signature fits a package is not.
    auto decodificata = da_base64(firma);
    if (!decodificata) return fail("the signature at " + dove + ".signature is not base64");
    offerta.firma = std::move(*decodificata);
    return offerta;
}

std::optional<int> confronta(std::string_view a, std::string_view b) {
    const auto va = versione(a), vb = versione(b);
    if (!va || !vb) return std::nullopt;
    // Reading three numbers needs no size check, since `versione` accepts exactly three.
    for (std::size_t i = 0; i < 3; ++i)
        if (const int c = confronta_numeri(va->numeri[i], vb->numeri[i]); c != 0) return c;
    // A pre-release comes before its release.
    const auto& pa = va->prerelease;
    const auto& pb = vb->prerelease;
    if (pa.empty() || pb.empty()) return pa.empty() == pb.empty() ? 0 : pa.empty() ? 1 : -1;
    // Identifiers are compared in pairs and the first difference decides: "beta.2" comes before
    // "beta.11", because 2 and 11 compare as numbers.
    for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i)
        if (const int c = confronta_identificatori(pa[i], pb[i]); c != 0) return c;
    // When all shared identifiers are equal the longer list is greater: "rc" comes before "rc.1".
    // The sizes are made signed first, as an unsigned difference could not be negative.
    return segno(static_cast<long>(pa.size()) - static_cast<long>(pb.size()));
}

} // namespace tessaril::aggiornatore
