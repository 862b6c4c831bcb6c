#include "tessaril-app/rete/json_stretto.h"

#include <unordered_set>
#include <utility>
#include <vector>

namespace tessaril::json_stretto {

namespace {

// Builds the value as the parser reads it, refusing a key given twice in one object. Keys are appended
// without the ordered map's own look-up, which would make a wide object cost its width squared.
class Costruttore {
  public:
    bool null() { return metti(Json()); }
    bool boolean(bool v) { return metti(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return metti(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return metti(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return metti(Json(v)); }
    bool string(Json::string_t& v) { return metti(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return false; } // JSON text has none
    bool start_object(std::size_t) { return apri(Json::object()); }
    bool start_array(std::size_t) { return apri(Json::array()); }
    bool end_object() { return chiudi(); }
    bool end_array() { return chiudi(); }
    bool key(Json::string_t& chiave) {
        auto& l = pila_.back();
        if (!l.chiavi.insert(chiave).second) {
            errore_ = "duplicate field `" + chiave + "`" + a(dove());
            return false;
        }
        l.chiave = std::move(chiave);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 3: …" without its tag.
        std::string testo = e.what();
        if (const auto fine = testo.find("] "); testo.rfind("[json.", 0) == 0 && fine != std::string::npos)
            testo.erase(0, fine + 2);
        errore_ = std::move(testo);
        return false;
    }

    Json radice;
    std::string errore_;

  private:
    struct Livello {
        Json* valore;
        std::string chiave;
        std::unordered_set<std::string> chiavi;
    };

    Json* aggiungi(Json v) {
        if (pila_.empty()) {
            radice = std::move(v);
            return &radice;
        }
        auto& l = pila_.back();
        if (l.valore->is_array()) {
            auto& lista = l.valore->get_ref<Json::array_t&>();
            lista.push_back(std::move(v));
            return &lista.back();
        }
        auto& mappa = l.valore->get_ref<Json::object_t&>();
        auto& voci = static_cast<Json::object_t::Container&>(mappa);
        voci.emplace_back(l.chiave, std::move(v));
        return &voci.back().second;
    }
    bool metti(Json v) {
        aggiungi(std::move(v));
        return true;
    }
    bool apri(Json contenitore) {
        if (pila_.size() >= PROFONDITA_MASSIMA) {
            errore_ = "the JSON is nested deeper than " + std::to_string(PROFONDITA_MASSIMA) + " levels";
            return false;
        }
        Json* dentro = aggiungi(std::move(contenitore));
        pila_.push_back(Livello{dentro, {}, {}});
        return true;
    }
    bool chiudi() {
        pila_.pop_back();
        return true;
    }
    // Where the value being read sits: "pacchi[2]".
    std::string dove() const {
        std::string fuori;
        for (const auto& l : pila_) {
            if (&l == &pila_.back() && l.valore->is_object()) break;
            if (l.valore->is_array())
                fuori += "[" + std::to_string(l.valore->empty() ? 0 : l.valore->size() - 1) + "]";
            else
                fuori += (fuori.empty() ? "" : ".") + l.chiave;
        }
        return fuori;
    }
    static std::string a(const std::string& dove) { return dove.empty() ? "" : " at " + dove; }

    std::vector<Livello> pila_;
};

std::string unisci(const std::string& dove, std::string_view chiave) {
    return dove.empty() ? std::string(chiave) : dove + "." + std::string(chiave);
}

} // namespace

Result<Json, std::string> leggi(std::string_view testo) {
    Costruttore c;
    if (!Json::sax_parse(testo, &c)) return fail(std::move(c.errore_));
    return std::move(c.radice);
}

std::string descrivi(const Json& v) {
    const auto scritto = [&] { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean `" + scritto() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + scritto() + "`";
    case Json::value_t::number_float:
        return "floating point `" + scritto() + "`";
    case Json::value_t::string:
        return "string " + scritto();
    case Json::value_t::array:
        return "sequence";
    default:
        return "map";
    }
}

Campi::Campi(const Json& record, std::string_view tipo, std::string dove)
    : record_(&record), tipo_(tipo), dove_(std::move(dove)) {
    if (!record.is_object())
        sbaglia("invalid type: " + descrivi(record) + ", expected " + tipo_ +
                (dove_.empty() ? "" : " at " + dove_));
}

void Campi::sbaglia(std::string testo) {
    if (!errore_) errore_ = std::move(testo);
}

std::string Campi::dove(std::string_view chiave) const {
    return " at " + unisci(dove_, chiave);
}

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
    if (!errore_ && !record_->contains(chiave)) return std::string(altrimenti);
    return testo(chiave);
}

std::uint64_t Campi::numero(std::string_view chiave, std::uint64_t massimo, std::string_view nome) {
    const Json* v = cerca(chiave, true);
    if (v == nullptr) return 0;
    if (!v->is_number_integer()) {
        sbaglia("invalid type: " + descrivi(*v) + ", expected " + std::string(nome) + dove(chiave));
        return 0;
    }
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

const Json* Campi::valore(std::string_view chiave) {
    return cerca(chiave, true);
}

} // namespace tessaril::json_stretto
