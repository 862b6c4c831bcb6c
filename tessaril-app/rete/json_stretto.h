#pragma once
// Strict reading of JSON documents that come from outside (catalogues, manifests, answers): one value and
// only white space after it, no key twice in any object, valid UTF-8, a bounded nesting. Faults are told in
// the reader's own words ("missing field `byte`", "invalid type: string \"3\", expected u64") followed
// by where reading stopped ("at line 3 column 14"); a text that is not JSON at all, in fixed words. Two typed
// readers: `Record` for records given as a map or as a sequence of their values in order, told by position in
// the text; `Campi` for maps read key by key, told by their place in the document ("pacchi[2].byte").

#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::json_stretto {

using Json = nlohmann::ordered_json;

// How deep a document may nest: far more than any catalogue needs.
inline constexpr std::size_t PROFONDITA_MASSIMA = 64;

// A fault in a value that did parse: what is wrong, and the JSON pointer of the value at fault.
struct Difetto {
    std::string testo;
    std::string dove;
};

// What a text that is no JSON document at all is told as: the parser's own words would quote the text
// (an error page, a body cut short or compressed), and none of it would help the user.
inline constexpr std::string_view NON_CAPITO = "it is not a list this program understands";

// The document in `testo`, a map, or the fault: NON_CAPITO for a text that is not JSON or whose top level
// is not a map, else what is wrong and where reading stopped.
Result<Json, std::string> leggi(std::string_view testo);

// The fault's text with the value at fault named by its keys and the place in `testo` where it ends:
// "… at firmware[0].byte, line L column C" ("… at line L column C" for the document itself).
std::string con_posizione(std::string_view testo, const Difetto& difetto);

// The first member of `testo`, in the text's order, whose key its object already holds: the fault in the
// reader's words without its place ("duplicate field `x`") and the member's pointer. None when no key is
// given twice before the text ends, stops being JSON or nests too deep.
std::optional<Difetto> doppione(std::string_view testo);

// How a value is named in a type fault: `string "3"`, `integer `-1``, `floating point `2.5``, `map`.
std::string descrivi(const Json& valore);
// "invalid type: <descrivi>, expected <atteso>".
std::string tipo_errato(const Json& valore, std::string_view atteso);

// A whole number without fraction, 0 to `massimo`; `nome` names the type in the fault ("u64").
Result<std::uint64_t, std::string> leggi_intero(const Json& valore, std::uint64_t massimo,
                                                std::string_view nome);

// The JSON pointer of member `chiave` (or element) of the value at `dove`.
std::string sotto(const std::string& dove, std::string_view chiave);

// The fields of a record, by position in `nomi`, each read as its type. A record is a map (keys in any
// order, unknown keys ignored) or a sequence of its values in the order of `nomi`, of which the first
// `obbligatori` are required. As the reader meets them: the fields present, in the document's order,
// each read as it comes (a wrong type is told first), then `completo` for those missing.
class Record {
  public:
    static Result<Record, Difetto> apri(const Json& valore, std::string dove, std::string_view nome,
                                        std::vector<std::string_view> nomi, std::size_t obbligatori);

    // The positions in `nomi` of the fields present, in the order the document gives them.
    const std::vector<std::size_t>& presenti() const { return ordine_; }
    // Fails naming the first required field that is missing.
    Result<void, Difetto> completo() const;
    Result<std::string, Difetto> testo(std::size_t i) const;
    Result<std::uint64_t, Difetto> u64(std::size_t i) const;
    Result<double, Difetto> f64(std::size_t i) const;
    // The field itself and its pointer, for a field that is a record or a sequence.
    const Json& valore(std::size_t i) const { return *campi_[i]; }
    std::string dove(std::size_t i) const;

  private:
    Record(std::string dove, std::vector<std::string_view> nomi, std::vector<const Json*> campi,
           std::vector<std::size_t> ordine, std::size_t obbligatori, bool mappa)
        : dove_(std::move(dove)), nomi_(std::move(nomi)), campi_(std::move(campi)),
          ordine_(std::move(ordine)), obbligatori_(obbligatori), mappa_(mappa) {}

    std::string dove_;
    std::vector<std::string_view> nomi_;
    std::vector<const Json*> campi_;
    std::vector<std::size_t> ordine_;
    std::size_t obbligatori_;
    bool mappa_;
};

// Reads the fields of one record, each by its key. Every reader gives a value even after an error (its
// default), so a record is built in one expression; the first error is kept and `errore` gives it.
class Campi {
  public:
    // `tipo` names the record in messages ("struct Voce"); `dove` is its place in the document
    // ("pacchi[2]"), empty for the document itself.
    Campi(const Json& record, std::string_view tipo, std::string dove = "");

    // A required text; null is no text.
    std::string testo(std::string_view chiave);
    // A text that may be absent (then `altrimenti`), but never of another type.
    std::string testo(std::string_view chiave, std::string_view altrimenti);
    // A required whole number from 0 to `massimo`; `nome` names the type in messages ("u64").
    std::uint64_t numero(std::string_view chiave, std::uint64_t massimo, std::string_view nome);
    // A truth value that may be absent.
    bool vero(std::string_view chiave, bool altrimenti);
    // A required value of any type, for the caller to read further; none after an error.
    const Json* valore(std::string_view chiave);

    std::optional<std::string> errore() const { return errore_; }

  private:
    const Json* cerca(std::string_view chiave, bool richiesto);
    void sbaglia(std::string testo);
    std::string dove(std::string_view chiave) const;

    const Json* record_;
    std::string tipo_;
    std::string dove_;
    std::optional<std::string> errore_;
};

} // namespace tessaril::json_stretto
