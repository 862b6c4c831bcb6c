#include "tessaril-app/stato/eventi.h"

namespace tessaril::eventi {

void to_json(nlohmann::ordered_json& json, const Avanzamento& a) {
    json = nlohmann::ordered_json::object();
    json["fatte"] = a.fatte;
    json["totali"] = a.totali;
    json["fase"] = a.fase;
}

void manda(Eventi& eventi, const std::string& nome, const nlohmann::ordered_json& dati) noexcept {
    try {
        (void)eventi.emetti(nome, dati);
    } catch (...) {
        // A page that cannot hear this report is no reason to stop the instrument's work.
    }
}

void manda(Eventi& eventi, const Avanzamento& avanzamento) noexcept {
    try {
        manda(eventi, "avanzamento", nlohmann::ordered_json(avanzamento));
    } catch (...) {
        // Encoding the payload ran out of memory: the report is dropped like an undelivered one.
    }
}

} // namespace tessaril::eventi
