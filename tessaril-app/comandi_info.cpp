// The small commands that tell the page about the instrument and the program, and the opening of the
// device link that every instrument operation goes through.

#include "tessaril-app/comandi.h"

#include "tessaril-core/utf8.h"
#include "tessaril-device/device.h"

#include <cstddef>
#include <utility>

namespace tessaril::comandi {

namespace {

// "Unit " and the last six characters of the serial; "Tessaril" when it has fewer.
std::string nome_di(const std::string& serie) {
    constexpr std::size_t QUANTI = 6;
    const std::vector<char32_t> caratteri = utf8::decode_lossy(serie);
    if (caratteri.size() < QUANTI) return "Tessaril";
    std::string nome = "Unit ";
    for (std::size_t i = caratteri.size() - QUANTI; i < caratteri.size(); ++i)
        utf8::append(nome, caratteri[i]);
    return nome;
}

} // namespace

void to_json(nlohmann::ordered_json& json, const Strumento& s) {
    json = nlohmann::ordered_json::object();
    json["porta"] = s.porta;
    json["serie"] = s.serie;
    json["nome"] = s.nome;
    json["versione_firmware"] = s.versione_firmware ? nlohmann::ordered_json(*s.versione_firmware) : nullptr;
    json["versione_chiesta"] = s.versione_chiesta;
}

Result<std::optional<Strumento>, std::string> cerca(Stato& stato) {
    auto trovati = device::find_all();
    if (!trovati) return fail(device::to_string(trovati.error()));
    if (trovati->empty()) return std::optional<Strumento>();
    const device::Found& primo = trovati->front();
    Strumento strumento{primo.porta, primo.serie.value_or(""), "", std::nullopt, false};
    strumento.nome = nome_di(strumento.serie);
    {
        auto serie = stato.serie();
        if (serie->empty()) *serie = strumento.serie;
    }
    // The version is this unit's only when it was asked of this serial; each lock alone.
    const bool sua = *stato.serie_versione_fw() == strumento.serie;
    if (sua) {
        if (const auto versione = *stato.versione_fw()) {
            strumento.versione_chiesta = true;
            strumento.versione_firmware = *versione;
        }
    }
    return std::optional<Strumento>(std::move(strumento));
}

Result<void, std::string> apri_se_serve(Stato& stato, bool ricorda) {
    {
        auto link = stato.device();
        if (*link && (*link)->aperto()) return {};
        // A port released after a hang-up never answers again: the instrument is found and opened afresh.
        link->reset();
    }
    auto trovati = device::find_all();
    if (!trovati) return fail(device::to_string(trovati.error()));
    if (trovati->empty()) return fail(std::string("no Tessaril connected"));
    const device::Found& primo = trovati->front();
    if (ricorda) *stato.serie() = primo.serie.value_or("");
    auto aperto = device::Device::open(primo);
    if (!aperto) return fail(device::to_string(aperto.error()));
    *stato.device() = std::move(*aperto);
    return {};
}

} // namespace tessaril::comandi
