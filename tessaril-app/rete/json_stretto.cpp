#include "tessaril-app/rete/json_stretto.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <utility>

namespace tessaril::json_stretto {

namespace {

// Walks the text for the parser and notes how far it has read, so a fault can say where reading stopped.
class Contatore {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // `letti` is a pointer because the parser copies its iterators: every copy then writes to the
    // one count that `Lettore` also reads. The count must outlive the parse.
    Contatore(const char* p, const char* inizio, std::size_t* letti)
        : p_(p), inizio_(inizio), letti_(letti) {}
    // The count moves on reading and not on `++`, so it is the number of bytes seen, the current
    // one included. Reaching the end of the text leaves it at the last byte read.
    reference operator*() const {
        *letti_ = static_cast<std::size_t>(p_ - inizio_) + 1;
        return *p_;
    }
    Contatore& operator++() {
        ++p_;
        return *this;
    }
    Contatore operator++(int) {
        auto prima = *this;
        ++p_;
        return prima;
    }
    bool operator==(const Contatore& altro) const { return p_ == altro.p_; }

  private:
    const char* p_;
    const char* inizio_;
    std::size_t* letti_;
};

std::string posizione(std::string_view testo, std::size_t letti) {
    letti = std::min(letti, testo.size());
    const auto prima = testo.substr(0, letti);
    const auto riga = 1 + std::count(prima.begin(), prima.end(), '\n');
    const auto a_capo = prima.rfind('\n');
    const auto colonna = a_capo == std::string_view::npos ? letti : letti - a_capo - 1;
    return "at line " + std::to_string(riga) + " column " + std::to_string(colonna);
}

// Escapes a key for use as one JSON Pointer segment, so that a slash inside it does not read as a
// separator: "a/b~c" becomes "a~1b~0c".
std::string scappa(std::string_view chiave) {
    std::string fuori;
    for (const char c : chiave) {
        if (c == '~')
            fuori += "~0";
        else if (c == '/')
            fuori += "~1";
        else
            fuori += c;
    }
    return fuori;
}

// The inverse of joining keys with `sotto`: "/a~1b/0" gives "a/b" and "0". An empty pointer means
// the root and gives no segments, while "/" gives one empty segment.
std::vector<std::string> segmenti(const std::string& puntatore) {
    std::vector<std::string> fuori;
    if (puntatore.empty()) return fuori;
    std::string pezzo;
    // Starts past the leading slash and runs one step beyond the end, so that the last segment is
    // pushed by the same branch as the others.
    for (std::size_t i = 1; i <= puntatore.size(); ++i) {
        if (i == puntatore.size() || puntatore[i] == '/') {
            std::string chiaro;
            for (std::size_t j = 0; j < pezzo.size(); ++j) {
                if (pezzo[j] == '~' && j + 1 < pezzo.size()) {
                    // Both escape characters are consumed in one go, so "~01" comes out as "~1"
                    // and is not unescaped a second time into a slash.
                    chiaro += pezzo[j + 1] == '1' ? '/' : '~';
                    ++j;
                } else {
                    chiaro += pezzo[j];
                }
            }
            fuori.push_back(std::move(chiaro));
            pezzo.clear();
        } else {
            pezzo += puntatore[i];
        }
    }
    return fuori;
}

// The parser's events: builds the document (when asked), refuses a key given twice and a nesting too
// deep, and notes where the value at a given pointer ends.
class Lettore {
  public:
    // With a null `radice` the events are only checked and nothing is built. With no `bersaglio`
    // no end position is noted; an empty one, by contrast, stands for the root value.
    Lettore(Json* radice, std::optional<std::vector<std::string>> bersaglio, const std::size_t* letti)
        : bersaglio_(std::move(bersaglio)), letti_(letti) {
        if (radice != nullptr) dom_.emplace(*radice, false);
    }

    bool null() {
        return scalare([&] { return !dom_ || dom_->null(); });
    }
    bool boolean(bool b) {
        return scalare([&] { return !dom_ || dom_->boolean(b); });
    }
    bool number_integer(Json::number_integer_t n) {
        return scalare([&] { return !dom_ || dom_->number_integer(n); });
    }
    bool number_unsigned(Json::number_unsigned_t n) {
        return scalare([&] { return !dom_ || dom_->number_unsigned(n); });
    }
    bool number_float(Json::number_float_t n, const Json::string_t& s) {
        return scalare([&] { return !dom_ || dom_->number_float(n, s); });
    }
    bool string(Json::string_t& s) {
        return scalare([&] { return !dom_ || dom_->string(s); });
    }
    bool binary(Json::binary_t& b) {
        return scalare([&] { return !dom_ || dom_->binary(b); });
    }

    // The depth check runs before the builder hears of the container, so a refused one never
    // reaches the document. The same holds for arrays.
    bool start_object(std::size_t n) { return apri(true) && (!dom_ || dom_->start_object(n)); }
    bool key(Json::string_t& k) {
        if (!livelli_.back().chiavi.insert(k).second) {
            std::string dove;
            // The innermost level is left out because its `corrente` still names the member before
            // this one; `k` takes its place. In {"a":{"b":1,"b":2}} the loop gives "/a" and the
            // result is "/a/b".
            for (std::size_t i = 0; i + 1 < livelli_.size(); ++i)
                dove = sotto(dove, livelli_[i].corrente);
            doppione_ = Difetto{"duplicate field `" + k + "`", sotto(dove, k)};
            errore_ = doppione_->testo + " " + posizione_attuale();
            return false;
        }
        livelli_.back().corrente = k;
        return !dom_ || dom_->key(k);
    }
    bool end_object() { return chiudi() && (!dom_ || dom_->end_object()); }
    bool start_array(std::size_t n) { return apri(false) && (!dom_ || dom_->start_array(n)); }
    bool end_array() { return chiudi() && (!dom_ || dom_->end_array()); }

    // Syntax faults get one fixed text in place of the library's own. Returning false from another
    // event stops the parser without coming here, so the duplicate and depth messages are kept.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        errore_ = std::string(NON_CAPITO);
        return false;
    }

    const std::string& errore() const { return errore_; }
    const std::optional<Difetto>& doppione() const { return doppione_; }
    std::optional<std::size_t> fine() const { return fine_; }
    void testo(std::string_view t) { testo_ = t; }

  private:
    struct Livello {
        bool oggetto;
        std::size_t indice = 0;
        // The key or array index of the value being read at this level. Taken over all open
        // levels, these make up the path of the current value.
        std::string corrente;
        std::set<std::string> chiavi;
    };

    std::string posizione_attuale() const { return posizione(testo_, *letti_); }

    void inizia_valore() {
        // Array elements have no key event, so their index is set here as each one starts. In an
        // object `key` has already set it.
        if (!livelli_.empty() && !livelli_.back().oggetto)
            livelli_.back().corrente = std::to_string(livelli_.back().indice++);
    }
    void finisci_valore() {
        // A value's path is as long as the number of containers open around it, so the lengths are
        // compared first. For the target "/a/b" two levels must be open, with "a" and "b" current.
        // The first match is kept.
        if (fine_ || !bersaglio_ || livelli_.size() != bersaglio_->size()) return;
        for (std::size_t i = 0; i < livelli_.size(); ++i)
            if (livelli_[i].corrente != (*bersaglio_)[i]) return;
        fine_ = *letti_;
    }
    template <class F> bool scalare(F costruisci) {
        inizia_valore();
        finisci_valore();
        return costruisci();
    }
    bool apri(bool oggetto) {
        inizia_valore();
        // Checked before the push, so exactly `PROFONDITA_MASSIMA` containers may be open at once
        // and the next one is refused.
        if (livelli_.size() >= PROFONDITA_MASSIMA) {
            errore_ =
                "nested deeper than " + std::to_string(PROFONDITA_MASSIMA) + " levels " + posizione_attuale();
            return false;
        }
        livelli_.push_back(Livello{oggetto, 0, {}, {}});
        return true;
    }
    bool chiudi() {
        // The container must be popped before its end is noted: only then do the open levels spell
        // its own path and not that of its last member.
        livelli_.pop_back();
        finisci_valore();
        return true;
    }

    std::optional<nlohmann::detail::json_sax_dom_parser<Json>> dom_;
    std::vector<Livello> livelli_;
    std::optional<std::vector<std::string>> bersaglio_;
    const std::size_t* letti_;
    std::string_view testo_;
    std::string errore_;
    std::optional<Difetto> doppione_;
    std::optional<std::size_t> fine_;
};

// Runs the parser over the whole text; false when it stopped at a fault.
bool percorri(std::string_view testo, Lettore& lettore, std::size_t& letti) {
    // Must come before the parse, since the duplicate and depth messages work out their position
    // from this text while events arrive. `strict` below makes anything but whitespace after the
    // document a fault.
    lettore.testo(testo);
    const char* inizio = testo.data();
    return Json::sax_parse(Contatore(inizio, inizio, &letti),
                           Contatore(inizio + testo.size(), inizio, &letti), &lettore,
                           nlohmann::detail::input_format_t::json, /*strict=*/true);
}

std::string dump(const Json& v) {
    // Replacing invalid UTF-8 keeps `dump` from throwing while an error message is being put
    // together.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

Result<Json, std::string> leggi(std::string_view testo) {
    Json radice;
    std::size_t letti = 0;
    Lettore lettore(&radice, std::nullopt, &letti);
    if (!percorri(testo, lettore, letti)) return fail(lettore.errore());
    // Every document read here is a map of named parts; anything else is not one of them at all.
    if (!radice.is_object()) return fail(std::string(NON_CAPITO));
    return radice;
}

// Parses the text again to find where the value at `difetto.dove` ends. The parse result is
// ignored, because a pass that stops early still leaves a usable count, which serves when the
// value was not reached.
std::string con_posizione(std::string_view testo, const Difetto& difetto) {
    std::size_t letti = 0;
    const auto parti = segmenti(difetto.dove);
    Lettore lettore(nullptr, parti, &letti);
    static_cast<void>(percorri(testo, lettore, letti));
    // The place by its keys, as the user would look it up in the document: "firmware[0].byte".
    std::string luogo;
    for (const std::string& parte : parti) {
        // An all-digit segment is shown as an index unless nothing precedes it, so
        // "/firmware/0/byte" reads "firmware[0].byte". Only the text is looked at: an object key
        // made of digits is shown in brackets too.
        const bool indice =
            !luogo.empty() && !parte.empty() &&
            std::all_of(parte.begin(), parte.end(), [](char c) { return c >= '0' && c <= '9'; });
        luogo += indice ? "[" + parte + "]" : (luogo.empty() ? "" : ".") + parte;
    }
    const std::string dove_si_ferma = posizione(testo, lettore.fine().value_or(letti));
    return difetto.testo + " " +
           (luogo.empty() ? dove_si_ferma : "at " + luogo + ", " + dove_si_ferma.substr(3));
}

// Gives the first duplicate key only. A text that fails for another reason before reaching one
// gives nothing, so an empty result does not mean the text is valid.
std::optional<Difetto> doppione(std::string_view testo) {
    std::size_t letti = 0;
    Lettore lettore(nullptr, std::nullopt, &letti);
    static_cast<void>(percorri(testo, lettore, letti));
    return lettore.doppione();
}

std::string descrivi(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean `" + dump(v) + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + dump(v) + "`";
    case Json::value_t::number_float:
        return "floating point `" + dump(v) + "`";
    case Json::value_t::string:
        // No backticks here, as `dump` already puts the string in quotes and escapes it.
        return "string " + dump(v);
    case Json::value_t::array:
        return "sequence";
    default:
        return "map";
    }
}

std::string tipo_errato(const Json& v, std::string_view atteso) {
    return "invalid type: " + descrivi(v) + ", expected " + std::string(atteso);
}

// A number written with a fraction or an exponent, such as 1.0, is a wrong type and not a wrong
// value. With a `massimo` of 255, 256 is an invalid value.
Result<std::uint64_t, std::string> leggi_intero(const Json& v, std::uint64_t massimo, std::string_view nome) {
    if (!v.is_number_integer()) return fail(tipo_errato(v, nome));
    // The library keeps integers as signed or unsigned, and each kind is compared in its own type.
    // The sign is tested before the cast, which would turn -1 into a huge positive number; "-0" is
    // stored as signed and passes as 0.
    if (v.is_number_unsigned() ? v.get<std::uint64_t>() > massimo
                               : v.get<std::int64_t>() < 0 || std::uint64_t(v.get<std::int64_t>()) > massimo)
        return fail("invalid value: " + descrivi(v) + ", expected " + std::string(nome));
    return v.is_number_unsigned() ? v.get<std::uint64_t>() : std::uint64_t(v.get<std::int64_t>());
}

std::string sotto(const std::string& dove, std::string_view chiave) {
    return dove + "/" + scappa(chiave);
}

// Accepts a record as an object, matched by name, or as an array, matched by position in `nomi`.
// The first `obbligatori` names are the required ones. `nomi` holds views, so the characters
// behind them must outlive the record.
Result<Record, Difetto> Record::apri(const Json& v, std::string dove, std::string_view nome,
                                     std::vector<std::string_view> nomi, std::size_t obbligatori) {
    std::vector<const Json*> campi(nomi.size(), nullptr);
    std::vector<std::size_t> ordine;
    if (v.is_object()) {
        for (const auto& [chiave, valore] : v.items()) {
            const auto trovato = std::find(nomi.begin(), nomi.end(), chiave);
            // Unknown members are skipped without a fault. Known ones that are absent stay null in
            // `campi`, and for an object it is `completo` that tells a missing required one.
            if (trovato == nomi.end()) continue;
            const auto i = static_cast<std::size_t>(trovato - nomi.begin());
            campi[i] = &valore;
            ordine.push_back(i);
        }
        return Record(std::move(dove), std::move(nomi), std::move(campi), std::move(ordine), obbligatori,
                      true);
    }
    if (v.is_array()) {
        // An array may leave out optional fields only from its end, since position is all that
        // identifies a field.
        if (v.size() < obbligatori || v.size() > nomi.size()) {
            const std::string quanti = obbligatori == nomi.size() ? std::to_string(obbligatori)
                                                                  : std::to_string(obbligatori) + " or " +
                                                                        std::to_string(nomi.size());
            return fail(Difetto{"invalid length " + std::to_string(v.size()) + ", expected " +
                                    std::string(nome) + " with " + quanti + " elements",
                                dove});
        }
        for (std::size_t i = 0; i < v.size(); ++i) {
            campi[i] = &v[i];
            ordine.push_back(i);
        }
        return Record(std::move(dove), std::move(nomi), std::move(campi), std::move(ordine), obbligatori,
                      false);
    }
    return fail(Difetto{tipo_errato(v, nome), dove});
}

// Reports the first missing required field in the order of `nomi_`, at the record's own place, as
// the field has none. A member given as JSON null counts as present.
Result<void, Difetto> Record::completo() const {
    for (std::size_t i = 0; i < obbligatori_; ++i)
        if (campi_[i] == nullptr)
            return fail(Difetto{"missing field `" + std::string(nomi_[i]) + "`", dove_});
    return {};
}

std::string Record::dove(std::size_t i) const {
    // The place follows the form the record had in the text, a name in an object and an index in
    // an array, so that `con_posizione` can find it there.
    return sotto(dove_, mappa_ ? nomi_[i] : std::to_string(i));
}

// This and the other typed readers dereference the field without a check, so it must be known to
// be present: a required one after `completo` succeeded, an optional one after a test.
Result<std::string, Difetto> Record::testo(std::size_t i) const {
    if (!campi_[i]->is_string()) return fail(Difetto{tipo_errato(*campi_[i], "a string"), dove(i)});
    return campi_[i]->get<std::string>();
}

Result<std::uint64_t, Difetto> Record::u64(std::size_t i) const {
    auto n = leggi_intero(*campi_[i], std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!n) return fail(Difetto{n.error(), dove(i)});
    return *n;
}

// Integers are accepted as well and converted; above 2^53 the conversion may round.
Result<double, Difetto> Record::f64(std::size_t i) const {
    if (!campi_[i]->is_number()) return fail(Difetto{tipo_errato(*campi_[i], "f64"), dove(i)});
    return campi_[i]->get<double>();
}

// The place of member `chiave` of the record at `dove`: "pacchi[2].byte".
static std::string unisci(const std::string& dove, std::string_view chiave) {
    return dove.empty() ? std::string(chiave) : dove + "." + std::string(chiave);
}

// A value that is not an object is recorded as the first fault. That fault then keeps the readers
// from looking up members in it.
Campi::Campi(const Json& record, std::string_view tipo, std::string dove)
    : record_(&record), tipo_(tipo), dove_(std::move(dove)) {
    if (!record.is_object())
        sbaglia("invalid type: " + descrivi(record) + ", expected " + tipo_ +
                (dove_.empty() ? "" : " at " + dove_));
}

void Campi::sbaglia(std::string testo) {
    // Later faults are dropped, so the message kept is about the first thing that went wrong.
    if (!errore_) errore_ = std::move(testo);
}

std::string Campi::dove(std::string_view chiave) const {
    return " at " + unisci(dove_, chiave);
}

// Null means either an earlier fault or an absent member; an absent member becomes a fault only
// when `richiesto`. The pointer leads into the record and is not owned by the caller.
const Json* Campi::cerca(std::string_view chiave, bool richiesto) {
    if (errore_) return nullptr;
    const auto trovato = record_->find(chiave);
    if (trovato != record_->end()) return &*trovato;
    if (richiesto)
        sbaglia("missing field `" + std::string(chiave) + "` in " + tipo_ +
                (dove_.empty() ? "" : " at " + dove_));
    return nullptr;
}

std::string Campi::testo(std::string_view chiave) {
    const Json* v = cerca(chiave, true);
    if (v == nullptr) return {};
    if (!v->is_string()) {
        sbaglia("invalid type: " + descrivi(*v) + ", expected a string" + dove(chiave));
        return {};
    }
    return v->get<std::string>();
}

std::string Campi::testo(std::string_view chiave, std::string_view altrimenti) {
    // The default stands in only for an absent member. One that is present with another type, null
    // included, is a fault, and after any fault the result is empty and not `altrimenti`.
    if (!errore_ && !record_->contains(chiave)) return std::string(altrimenti);
    return testo(chiave);
}

// Returns 0 on every fault, which is also a valid value, so the result means something only once
// the recorded error has been checked.
std::uint64_t Campi::numero(std::string_view chiave, std::uint64_t massimo, std::string_view nome) {
    const Json* v = cerca(chiave, true);
    if (v == nullptr) return 0;
    if (!v->is_number_integer()) {
        sbaglia("invalid type: " + descrivi(*v) + ", expected " + std::string(nome) + dove(chiave));
        return 0;
    }
    // Must come before the unsigned read: -1 would become 18446744073709551615 there and pass when
    // `massimo` is the largest 64-bit value.
    if (!v->is_number_unsigned() && v->get<std::int64_t>() < 0) {
        sbaglia("invalid value: " + descrivi(*v) + ", expected " + std::string(nome) + dove(chiave));
        return 0;
    }
    const auto n = v->get<std::uint64_t>();
    if (n > massimo) {
        sbaglia("invalid value: " + descrivi(*v) + ", expected " + std::string(nome) + dove(chiave));
        return 0;
    }
    return n;
}

// Unlike the text reader with a default, this gives `altrimenti` after a fault too.
bool Campi::vero(std::string_view chiave, bool altrimenti) {
    if (errore_) return altrimenti;
    const Json* v = cerca(chiave, false);
    if (v == nullptr) return altrimenti;
    if (!v->is_boolean()) {
        sbaglia("invalid type: " + descrivi(*v) + ", expected a boolean" + dove(chiave));
        return altrimenti;
    }
    return v->get<bool>();
}

// Hands out a required member without checking its type. A JSON null gives a valid pointer; only
// an absent member or an earlier fault gives a null one.
const Json* Campi::valore(std::string_view chiave) {
    return cerca(chiave, true);
}

} // namespace tessaril::json_stretto
