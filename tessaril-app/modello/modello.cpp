#include "tessaril-app/modello/modello.h"

#include "tessaril-app/modello/testo_json.h"
#include "tessaril-core/tags.h"
#include "tessaril-library/oggetti.h"

#include <algorithm>
#include <array>
#include <bit>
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
    accesi.reserve(static_cast<std::size_t>(std::popcount(insieme)));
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

// "P" and the slot's number: made once for every slot of the memory.
std::string etichetta(std::uint16_t slot) {
    static const auto tutte = [] {
        std::array<std::string, slot::COUNT> e;
        for (std::size_t s = 0; s < e.size(); ++s)
            e[s] = "P" + slot::show(static_cast<slot::Slot>(s));
        return e;
    }();
    return slot < tutte.size() ? tutte[slot] : "P" + slot::show(slot);
}

std::string breve(const program::Program& programma) {
    return oggetti::impronta(programma.content_bytes()).breve();
}

// The fields of a row that come from the instrument's program alone, whose short fingerprint is
// `impronta`.
void metti_strumento(Riga& r, std::uint16_t slot, const program::Program& strumento, std::string impronta) {
    r.slot = slot;
    r.etichetta = etichetta(slot);
    r.nome = strumento.name();
    r.voicing = voicing(strumento.bytes()[program::VOICING_AT]);
    r.arp = strumento.arpeggiatori();
    r.tags = tags::known_ids(strumento.tags());
    r.vuoto = senza_nome(strumento);
    r.contatore = esadecimale_8(strumento.save_counter());
    r.impronta = std::move(impronta);
}

// The fields of a row that say what is wanted in the slot, `diff` being how it differs from the
// instrument's program; every one of them is set.
void metti_voluto(Riga& r, const program::Program& strumento, const program::Program* voluto,
                  program::Diff diff) {
    r.bit = bit_accesi(voluto ? voluto->tags() : strumento.tags());
    r.stato = "identico";
    r.nome_dopo.reset();
    r.tags_dopo.reset();
    if (!voluto) return;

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
}

Riga costruisci(std::uint16_t slot, const program::Program& strumento, const program::Program* voluto,
                std::string impronta) {
    Riga r;
    metti_strumento(r, slot, strumento, std::move(impronta));
    metti_voluto(r, strumento, voluto, voluto ? strumento.diff(*voluto) : program::Diff());
    return r;
}

void scrivi(std::string& fuori, const std::string& testo) {
    testo_json::stringa(fuori, testo);
}

void scrivi(std::string& fuori, std::uint8_t numero) {
    testo_json::intero(fuori, numero);
}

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

// The rows of each slot and their text, kept between calls: every edit answers all the rows while most
// slots hold what they held before, and building a row (one SHA-256 above all) and writing it cost far
// more than comparing the programs it was made from. An entry serves only the very programs it was
// made from, and its text only the very row it was written from.
class Memoria {
  public:
    void aggiungi(Righe& righe, slot::Slot slot, const program::Program& strumento,
                  const program::Program* voluto) {
        if (slot >= voci_.size())
            return righe.push_back(costruisci(slot, strumento, voluto, breve(strumento)));
        const Voluto chiave = voluto_di(strumento, voluto);
        std::lock_guard lock(mutex_);
        auto& voce = voci_[slot];
        if (!voce || voce->strumento != strumento) {
            voce.emplace(strumento);
            metti_strumento(voce->riga, slot, strumento, breve(strumento));
        } else if (voce->fatta && voce->voluto == chiave) {
            return righe.push_back(voce->riga);
        }
        // The instrument's part of the row stays as it was made.
        voce->voluto = chiave;
        metti_voluto(voce->riga, strumento, voluto, chiave.diff);
        voce->fatta = true;
        voce->testo.clear();
        righe.push_back(voce->riga);
    }

    void scrivi(std::string& fuori, const Riga& riga) {
        if (riga.slot >= voci_.size()) return modello::scrivi(fuori, riga);
        std::lock_guard lock(mutex_);
        auto& voce = voci_[riga.slot];
        if (!voce || !voce->fatta || voce->riga != riga) return modello::scrivi(fuori, riga);
        if (voce->testo.empty()) modello::scrivi(voce->testo, riga);
        fuori += voce->testo;
    }

  private:
    // Everything the wanted part of a row is made from, besides the instrument's program: whether
    // anything is wanted, how it differs from the instrument's, and its name and tags.
    struct Voluto {
        bool voluto = false;
        program::Diff diff;
        std::array<std::uint8_t, program::NAME_SIZE> nome{};
        tags::Tags tags = 0;

        bool operator==(const Voluto&) const = default;
    };

    static Voluto voluto_di(const program::Program& strumento, const program::Program* voluto) {
        if (!voluto) return {};
        Voluto v{true, strumento.diff(*voluto), {}, voluto->tags()};
        std::copy_n(voluto->bytes().begin() + program::NAME_AT, program::NAME_SIZE, v.nome.begin());
        return v;
    }

    struct Voce {
        explicit Voce(const program::Program& s) : strumento(s) {}
        program::Program strumento;
        // What the wanted part of the row was made from, and the row, whole once `fatta`.
        Voluto voluto;
        Riga riga;
        bool fatta = false;
        // The row's text; empty until it is first written.
        std::string testo;
    };

    std::mutex mutex_;
    std::array<std::optional<Voce>, slot::COUNT> voci_;
};

Memoria& memoria() {
    static Memoria tutte;
    return tutte;
}

} // namespace

std::string testo_json(const Righe& righe) {
    std::string fuori;
    // A row is about 250 bytes: one allocation for the whole answer.
    fuori.reserve(righe.size() * 320 + 2);
    fuori += '[';
    for (std::size_t i = 0; i < righe.size(); ++i) {
        if (i > 0) fuori += ',';
        memoria().scrivi(fuori, righe[i]);
    }
    fuori += ']';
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
        memoria().aggiungi(tutte, slot, strumento, voluto == target.end() ? nullptr : &voluto->second);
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
