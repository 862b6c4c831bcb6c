#pragma once
// Strict reading of JSON documents that come from outside (catalogues, manifests): one value and only
// white space after it, no key twice in any object, valid UTF-8, a bounded nesting. Faults are told in
// the reader's own words ("missing field `byte`", "invalid type: string \"3\", expected u64") followed
// by where reading stopped ("at line 3 column 14"). The typed readers here serve records given as a
// map or as a sequence of their values in order.

#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// The document in `testo`, or the fault and where reading stopped.
Result<Json, std::string> leggi(std::string_view testo);

// The fault's text with the place in `testo` where the value at fault ends: "… at line L column C".
std::string con_posizione(std::string_view testo, const Difetto& difetto);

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

} // namespace tessaril::json_stretto
