/*
 * Reads minisign public keys and signatures from their text form and checks data against them with
 * libsodium. Both readers split the text into lines, decode the base64 ones and accept only exact
 * sizes before copying fields out. Verification then parses the signature, compares key ids, and
 * makes two Ed25519 checks: one over the data or its hash, one over the signature joined to its
 * trusted comment. The one shared state is libsodium's initialisation, requested before the
 * library is used.
 */
#include "tessaril-app/aggiornatore/firma.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessaril::aggiornatore {

namespace {

// The space after the colon is part of the prefix, so a line without it is refused.
constexpr std::string_view COMMENTO = "untrusted comment: ";
constexpr std::string_view COMMENTO_FIDATO = "trusted comment: ";

// Ed25519 signing (legacy form, the file itself) and the pre-hashed form (BLAKE2b-512 of the file).
constexpr std::string_view FIRMA_PURA = "Ed";
constexpr std::string_view FIRMA_PREHASH = "ED";

// 2 bytes of algorithm, 8 of key id, then the key: 2 + 8 + 32 = 42. A signature record has the
// same head: 2 + 8 + 64 = 74.
constexpr std::size_t BYTE_CHIAVE = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t BYTE_FIRMA = 2 + 8 + crypto_sign_BYTES;

const std::string NON_UNA_CHIAVE = "the update key is not a minisign public key";
const std::string NON_UNA_FIRMA = "the update's signature is not a minisign signature";

// The file's lines without their line ends; a last line feed ends the last line, it opens no new one.
std::vector<std::string_view> righe(std::string_view testo) {
    // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and
    // "b", but "a\n\n" gives "a" and an empty line, which counts in the callers' exact line
    // counts.
    std::vector<std::string_view> tutte;
    while (!testo.empty()) {
        const auto fine = testo.find('\n');
        std::string_view riga = testo.substr(0, fine);
        if (riga.ends_with('\r')) riga.remove_suffix(1);
        tutte.push_back(riga);
        // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (fine == std::string_view::npos) break;
        testo.remove_prefix(fine + 1);
    }
    return tutte;
}

bool sodio_pronto() {
    // The static runs the initialisation once, even with several threads, and a failure is kept
    // for the life of the process. A return of 1 means it was already initialised, hence >= 0.
    static const bool pronto = sodium_init() >= 0;
    return pronto;
}

struct Firma {
    std::string algoritmo;
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, crypto_sign_BYTES> firma{};
    std::string commento_fidato;
    std::array<std::uint8_t, crypto_sign_BYTES> firma_globale{};
};

Result<Firma, std::string> leggi_firma(std::string_view testo) {
    const auto r = righe(testo);
    // The line count is tested first, so the indexing after it stays in range.
    if (r.size() != 4 || !r[0].starts_with(COMMENTO) || !r[2].starts_with(COMMENTO_FIDATO))
        return fail(NON_UNA_FIRMA);
    const auto firma = da_base64(r[1]);
    const auto globale = da_base64(r[3]);
    if (!firma || firma->size() != BYTE_FIRMA || !globale || globale->size() != crypto_sign_BYTES)
        return fail(NON_UNA_FIRMA);
    Firma f;
    // Bytes 0-1 are the algorithm, 2-9 the key id, 10-73 the signature; the size test above keeps
    // these copies in bounds.
    f.algoritmo = firma->substr(0, 2);
    std::memcpy(f.id.data(), firma->data() + 2, f.id.size());
    std::memcpy(f.firma.data(), firma->data() + 10, f.firma.size());
    f.commento_fidato = r[2].substr(COMMENTO_FIDATO.size());
    std::memcpy(f.firma_globale.data(), globale->data(), f.firma_globale.size());
    return f;
}

const unsigned char* byte(std::string_view testo) {
    return reinterpret_cast<const unsigned char*>(testo.data());
}

} // namespace

std::optional<std::string> da_base64(std::string_view testo) {
    if (!sodio_pronto()) return std::nullopt;
    // Four characters make three bytes, and the extra 3 cover a remainder: 100 characters get room
    // for 78 bytes, of which a signature record uses 74.
    std::string bytes(testo.size() / 4 * 3 + 3, '\0');
    std::size_t quanti = 0;
    const char* fine = nullptr;
    // Given an end pointer, libsodium stops at a foreign character without failing, so the text is
    // accepted only if decoding reached its very end.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), testo.data(),
                          testo.size(), nullptr, &quanti, &fine, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        fine != testo.data() + testo.size())
        return std::nullopt;
    bytes.resize(quanti);
    return bytes;
}

Result<ChiavePubblica, std::string> chiave_da_base64(std::string_view base64) {
    const auto testo = da_base64(base64);
    if (!testo) return fail(NON_UNA_CHIAVE);
    return chiave_da_file(*testo);
}

Result<ChiavePubblica, std::string> chiave_da_file(std::string_view testo) {
    const auto r = righe(testo);
    if (r.size() != 2 || !r[0].starts_with(COMMENTO)) return fail(NON_UNA_CHIAVE);
    // A key record starts with "Ed" even when its signatures are of the pre-hashed kind.
    const auto bytes = da_base64(r[1]);
    if (!bytes || bytes->size() != BYTE_CHIAVE || !bytes->starts_with(FIRMA_PURA))
        return fail(NON_UNA_CHIAVE);
    ChiavePubblica chiave;
    std::memcpy(chiave.id.data(), bytes->data() + 2, chiave.id.size());
    std::memcpy(chiave.chiave.data(), bytes->data() + 10, chiave.chiave.size());
    return chiave;
}

Result<void, std::string> verifica(std::string_view dati, std::string_view firma,
                                   const ChiavePubblica& chiave) {
    if (!sodio_pronto()) return fail(std::string("the update's signature cannot be checked on this system"));
    auto letta = leggi_firma(firma);
    if (!letta) return fail(std::move(letta).error());
    const Firma& f = *letta;
    if (f.algoritmo != FIRMA_PREHASH && f.algoritmo != FIRMA_PURA)
        return fail(std::string("the update's signature is of a kind this program does not know"));
    if (f.id != chiave.id) return fail(std::string("the update is signed with another key"));

    // Declared outside the branch because the message view may point into it until the check
    // below.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> impronta{};
    std::string_view messaggio = dati;
    if (f.algoritmo == FIRMA_PREHASH) {
        crypto_generichash(impronta.data(), impronta.size(), byte(dati), dati.size(), nullptr, 0);
        messaggio = {reinterpret_cast<const char*>(impronta.data()), impronta.size()};
    }
    if (crypto_sign_verify_detached(f.firma.data(), byte(messaggio), messaggio.size(),
                                    chiave.chiave.data()) != 0)
        return fail(std::string("the downloaded update does not match its signature"));

    // The trusted comment is signed together with the signature, so it cannot be swapped.
    std::string globale(reinterpret_cast<const char*>(f.firma.data()), f.firma.size());
    // The signed bytes are the 64 raw signature bytes followed by the comment without its prefix
    // or line end, so "abc" makes 67 bytes.
    globale += f.commento_fidato;
    if (crypto_sign_verify_detached(f.firma_globale.data(), byte(globale), globale.size(),
                                    chiave.chiave.data()) != 0)
        return fail(std::string("the update's signature has a trusted comment that was changed"));
    return {};
}

} // namespace tessaril::aggiornatore
