#include "tessaril-app/modello/modello.h"

#include "tessaril-core/tags.h"
#include "tessaril-library/oggetti.h"

#include <array>
#include <cstdio>

namespace tessaril::modello {

namespace {

template <class T> nlohmann::ordered_json oppure_null(const std::optional<T>& valore) {
    if (!valore) return nullptr;
    return *valore;
}

std::optional<std::string> voicing(std::uint8_t byte) {
    static constexpr std::array<const char*, 4> nomi = {"Single", "Morph", "Dual", "Split"};
    if (byte >= nomi.size()) return std::nullopt;
    return nomi[byte];
}

std::vector<std::uint8_t> bit_accesi(std::uint64_t insieme) {
    std::vector<std::uint8_t> accesi;
    for (std::uint8_t n = 0; n < 64; ++n)
        if (insieme >> n & 1) accesi.push_back(n);
    return accesi;
}

std::string esadecimale_8(std::uint32_t valore) {
    char testo[9];
    std::snprintf(testo, sizeof testo, "%08X", static_cast<unsigned>(valore));
    return testo;
}

} // namespace

void to_json(nlohmann::ordered_json& json, const Riga& r) {
    nlohmann::ordered_json arp = nullptr;
    if (r.arp) arp = {r.arp->first, r.arp->second};
    json = nlohmann::ordered_json::object();
    json["slot"] = r.slot;
    json["etichetta"] = r.etichetta;
    json["nome"] = r.nome;
    json["voicing"] = oppure_null(r.voicing);
    json["arp"] = std::move(arp);
    json["tags"] = r.tags;
    json["bit"] = r.bit;
    json["vuoto"] = r.vuoto;
    json["contatore"] = r.contatore;
    json["impronta"] = r.impronta;
    json["stato"] = r.stato;
    json["nome_dopo"] = oppure_null(r.nome_dopo);
    json["tags_dopo"] = oppure_null(r.tags_dopo);
}

bool senza_nome(const program::Program& programma) {
    return programma.bytes()[program::NAME_AT] == 0;
}

Riga riga(std::uint16_t slot, const program::Program& strumento, const program::Program* voluto) {
    Riga r;
    r.slot = slot;
    r.etichetta = "P" + slot::show(slot);
    r.nome = strumento.name();
    r.voicing = voicing(strumento.bytes()[program::VOICING_AT]);
    r.arp = strumento.arpeggiatori();
    r.tags = tags::known_ids(strumento.tags());
    r.bit = bit_accesi(voluto ? voluto->tags() : strumento.tags());
    r.vuoto = senza_nome(strumento);
    r.contatore = esadecimale_8(strumento.save_counter());
    r.impronta = oggetti::impronta(strumento.content_bytes()).breve();
    r.stato = "identico";
    if (!voluto) return r;

    const program::Diff diff = strumento.diff(*voluto);
    if (diff.sound) {
        r.stato = r.vuoto ? "nuovo" : "suono";
        r.nome_dopo = voluto->name();
        r.tags_dopo = tags::known_ids(voluto->tags());
    } else if (diff.name) {
        r.stato = "nome";
        r.nome_dopo = voluto->name();
        if (diff.tags) r.tags_dopo = tags::known_ids(voluto->tags());
    } else if (diff.tags) {
        r.stato = "tag";
        r.tags_dopo = tags::known_ids(voluto->tags());
    }
    return r;
}

Righe righe(const SlotMap& cache, const SlotMap& target) {
    Righe tutte;
    tutte.reserve(cache.size());
    for (const auto& [slot, strumento] : cache) {
        const auto voluto = target.find(slot);
        tutte.push_back(riga(slot, strumento, voluto == target.end() ? nullptr : &voluto->second));
    }
    return tutte;
}

} // namespace tessaril::modello

namespace tessaril::file_programma {

void to_json(nlohmann::ordered_json& json, const Rinominato& r) {
    json = nlohmann::ordered_json::object();
    json["slot"] = modello::oppure_null(r.slot);
    json["file"] = r.file;
    json["prima"] = r.prima;
    json["dopo"] = r.dopo;
    json["accorciato"] = r.accorciato;
}

} // namespace tessaril::file_programma
