#include "tessaril-app/modello/modello.h"

#include "tessaril-app/modello/testo_json.h"
#include "tessaril-core/tags.h"
#include "tessaril-library/oggetti.h"

#include <array>
#include <mutex>
#include <string_view>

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
    static constexpr std::string_view CIFRE = "0123456789ABCDEF";
    std::string testo(8, '0');
    for (auto cifra = testo.rbegin(); cifra != testo.rend(); ++cifra, valore >>= 4)
        *cifra = CIFRE[valore & 0xF];
    return testo;
}

std::string breve(const program::Program& programma) {
    return oggetti::impronta(programma.content_bytes()).breve();
}

// The short fingerprint of the instrument's program in each slot, kept between calls: every edit
// rebuilds all the rows while the instrument's contents stay as they were read, and one SHA-256 is most
// of a row's cost. An entry serves only the very bytes it was made from.
class Impronte {
  public:
    std::string breve(slot::Slot slot, const program::Program& programma) {
        if (slot >= voci_.size()) return modello::breve(programma);
        std::lock_guard lock(mutex_);
        auto& voce = voci_[slot];
        if (!voce || voce->first != programma) voce.emplace(programma, modello::breve(programma));
        return voce->second;
    }

  private:
    std::mutex mutex_;
    std::array<std::optional<std::pair<program::Program, std::string>>, slot::COUNT> voci_;
};

Impronte& impronte() {
    static Impronte tutte;
    return tutte;
}

// A row whose instrument's program has the short fingerprint `impronta`.
Riga costruisci(std::uint16_t slot, const program::Program& strumento, const program::Program* voluto,
                std::string impronta) {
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
    r.impronta = std::move(impronta);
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

void scrivi(std::string& fuori, const std::string& testo) {
    testo_json::stringa(fuori, testo);
}

void scrivi(std::string& fuori, std::uint8_t numero) {
    testo_json::intero(fuori, numero);
}

void scrivi(std::string& fuori, const Riga& r);

template <class T> void scrivi(std::string& fuori, const std::vector<T>& lista) {
    fuori += '[';
    for (std::size_t i = 0; i < lista.size(); ++i) {
        if (i > 0) fuori += ',';
        scrivi(fuori, lista[i]);
    }
    fuori += ']';
}

template <class T> void scrivi(std::string& fuori, const std::optional<T>& valore) {
    if (valore)
        scrivi(fuori, *valore);
    else
        fuori += "null";
}

// The keys in the order and with the values of `to_json`.
void scrivi(std::string& fuori, const Riga& r) {
    fuori += R"({"slot":)";
    testo_json::intero(fuori, r.slot);
    fuori += R"(,"etichetta":)";
    scrivi(fuori, r.etichetta);
    fuori += R"(,"nome":)";
    scrivi(fuori, r.nome);
    fuori += R"(,"voicing":)";
    scrivi(fuori, r.voicing);
    fuori += R"(,"arp":)";
    if (r.arp) {
        fuori += '[';
        testo_json::booleano(fuori, r.arp->first);
        fuori += ',';
        testo_json::booleano(fuori, r.arp->second);
        fuori += ']';
    } else {
        fuori += "null";
    }
    fuori += R"(,"tags":)";
    scrivi(fuori, r.tags);
    fuori += R"(,"bit":)";
    scrivi(fuori, r.bit);
    fuori += R"(,"vuoto":)";
    testo_json::booleano(fuori, r.vuoto);
    fuori += R"(,"contatore":)";
    scrivi(fuori, r.contatore);
    fuori += R"(,"impronta":)";
    scrivi(fuori, r.impronta);
    fuori += R"(,"stato":)";
    scrivi(fuori, r.stato);
    fuori += R"(,"nome_dopo":)";
    scrivi(fuori, r.nome_dopo);
    fuori += R"(,"tags_dopo":)";
    scrivi(fuori, r.tags_dopo);
    fuori += '}';
}

} // namespace

std::string testo_json(const Righe& righe) {
    std::string fuori;
    // A row is about 250 bytes: one allocation for the whole answer.
    fuori.reserve(righe.size() * 320 + 2);
    scrivi(fuori, righe);
    return fuori;
}

void to_json(nlohmann::ordered_json& json, const Riga& r) {
    nlohmann::ordered_json arp = nullptr;
    if (r.arp) arp = {r.arp->first, r.arp->second};
    // Every key is new and their order is fixed: appended in place, with no search for an existing key.
    json = nlohmann::ordered_json::object();
    auto& campi = json.get_ref<nlohmann::ordered_json::object_t&>();
    campi.reserve(13);
    campi.emplace_back("slot", r.slot);
    campi.emplace_back("etichetta", r.etichetta);
    campi.emplace_back("nome", r.nome);
    campi.emplace_back("voicing", oppure_null(r.voicing));
    campi.emplace_back("arp", std::move(arp));
    campi.emplace_back("tags", r.tags);
    campi.emplace_back("bit", r.bit);
    campi.emplace_back("vuoto", r.vuoto);
    campi.emplace_back("contatore", r.contatore);
    campi.emplace_back("impronta", r.impronta);
    campi.emplace_back("stato", r.stato);
    campi.emplace_back("nome_dopo", oppure_null(r.nome_dopo));
    campi.emplace_back("tags_dopo", oppure_null(r.tags_dopo));
}

bool senza_nome(const program::Program& programma) {
    return programma.bytes()[program::NAME_AT] == 0;
}

Riga riga(std::uint16_t slot, const program::Program& strumento, const program::Program* voluto) {
    return costruisci(slot, strumento, voluto, breve(strumento));
}

Righe righe(const SlotMap& cache, const SlotMap& target) {
    Righe tutte;
    tutte.reserve(cache.size());
    for (const auto& [slot, strumento] : cache) {
        const auto voluto = target.find(slot);
        tutte.push_back(costruisci(slot, strumento, voluto == target.end() ? nullptr : &voluto->second,
                                   impronte().breve(slot, strumento)));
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
