// Any bytes read as base64, as a minisign public key and as a minisign signature: the readers answer a
// value or a refusal, never crash; what they decode encodes back to the same; and a signature made with
// the key over any data and any one-line trusted comment verifies, in both of minisign's forms, while the
// same signature over other data or under another key does not.
#include "fuzz/require.h"
#include "tessaril-app/aggiornatore/firma.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace tessaril::aggiornatore;

namespace {

std::string base64(std::string_view bytes) {
    std::string testo(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(testo.data(), testo.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    testo.resize(testo.size() - 1); // the terminating NUL
    return testo;
}

std::string_view testo_di(const std::uint8_t* bytes, std::size_t n) {
    return {reinterpret_cast<const char*>(bytes), n};
}

struct Chiavi {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pubblica{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> segreta{};

    Chiavi() {
        require(sodium_init() >= 0);
        std::array<std::uint8_t, crypto_sign_SEEDBYTES> seme{};
        seme.fill(7);
        crypto_sign_seed_keypair(pubblica.data(), segreta.data(), seme.data());
        id = {1, 2, 3, 4, 5, 6, 7, 8};
    }

    // The two-line public-key file.
    std::string file() const {
        return "untrusted comment: minisign public key\n" +
               base64("Ed" + std::string(testo_di(id.data(), id.size())) +
                      std::string(testo_di(pubblica.data(), pubblica.size()))) +
               "\n";
    }

    // The .minisig file of `dati`: "ED" signs its BLAKE2b-512, "Ed" the data itself.
    std::string firma(std::string_view dati, std::string_view commento, bool prehash) const {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> impronta{};
        std::string_view firmato = dati;
        if (prehash) {
            crypto_generichash(impronta.data(), impronta.size(),
                               reinterpret_cast<const unsigned char*>(dati.data()), dati.size(), nullptr, 0);
            firmato = testo_di(impronta.data(), impronta.size());
        }
        std::array<std::uint8_t, crypto_sign_BYTES> s{};
        crypto_sign_detached(s.data(), nullptr, reinterpret_cast<const unsigned char*>(firmato.data()),
                             firmato.size(), segreta.data());
        const std::string firma_s(testo_di(s.data(), s.size()));
        const std::string globale_dati = firma_s + std::string(commento);
        std::array<std::uint8_t, crypto_sign_BYTES> g{};
        crypto_sign_detached(g.data(), nullptr, reinterpret_cast<const unsigned char*>(globale_dati.data()),
                             globale_dati.size(), segreta.data());
        return "untrusted comment: signature\n" +
               base64(std::string(prehash ? "ED" : "Ed") + std::string(testo_di(id.data(), id.size())) +
                      firma_s) +
               "\ntrusted comment: " + std::string(commento) + "\n" + base64(testo_di(g.data(), g.size())) +
               "\n";
    }
};

const Chiavi& chiavi() {
    static const Chiavi c;
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view testo(reinterpret_cast<const char*>(data), size);
    const Chiavi& k = chiavi();
    const auto chiave = chiave_da_file(k.file());
    require(chiave && chiave->id == k.id &&
            std::equal(k.pubblica.begin(), k.pubblica.end(), chiave->chiave.begin()));

    // As base64.
    if (const auto bytes = da_base64(testo)) {
        require(bytes->size() <= size * 3 / 4);
        require(da_base64(base64(*bytes)) == bytes);
    }

    // As a key, in both of the forms the build may give it.
    for (const auto& letta : {chiave_da_file(testo), chiave_da_base64(testo)}) {
        if (!letta) {
            require(letta.error() == "the update key is not a minisign public key");
            continue;
        }
        const std::string file = "untrusted comment: k\n" +
                                 base64("Ed" + std::string(testo_di(letta->id.data(), letta->id.size())) +
                                        std::string(testo_di(letta->chiave.data(), letta->chiave.size())));
        const auto di_nuovo = chiave_da_file(file);
        require(di_nuovo && di_nuovo->id == letta->id && di_nuovo->chiave == letta->chiave);
    }

    // As a signature of some data: refused in a sentence, or good.
    if (auto esito = verifica("pacchetto", testo, *chiave); !esito) require(!esito.error().empty());

    // As the signed data, with the text's first line as the trusted comment.
    std::string commento(testo.substr(0, testo.find('\n')));
    std::replace(commento.begin(), commento.end(), '\r', ' ');
    auto altra = *chiave;
    altra.id[0] ^= 1;
    for (const bool prehash : {true, false}) {
        const std::string firma = k.firma(testo, commento, prehash);
        require(verifica(testo, firma, *chiave).ok());
        const auto diversa = verifica(std::string(testo) + "x", firma, *chiave);
        require(!diversa && diversa.error() == "the downloaded update does not match its signature");
        const auto sconosciuta = verifica(testo, firma, altra);
        require(!sconosciuta && sconosciuta.error() == "the update is signed with another key");
    }
    return 0;
}
