#pragma once
// Documents that come over the network, read strictly: a key given twice, a value of the wrong type, a
// missing required key or anything but white space after the value refuses the whole document, with a
// text that says what is wrong and where. Nothing is read halfway.
//
//   auto json = json_stretto::leggi(corpo);
//   json_stretto::Campi c(*json, "struct Voce");
//   Voce v{c.testo("id"), c.numero("byte", UINT64_MAX, "u64"), c.testo("note", "")};
//   if (auto e = c.errore()) return fail(*e);

#include "tessaril-core/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::json_stretto {

using Json = nlohmann::ordered_json;

// No document we read nests deeper; a deeper one is refused before it is built.
inline constexpr std::size_t PROFONDITA_MASSIMA = 64;

// The whole text as one JSON value. Errors name the line and column, or the key's place.
Result<Json, std::string> leggi(std::string_view testo);

// How a value is named in a type mismatch: `string "3"`, `integer `-1``, `floating point `2.5``.
std::string descrivi(const Json& valore);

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
