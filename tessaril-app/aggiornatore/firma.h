#pragma once
// minisign signatures (Ed25519), checked with libsodium: the pre-hashed form ("ED", BLAKE2b-512 of the
// file) and the legacy form ("Ed", the file itself), each with the signature over its trusted comment.

#include "tessaril-core/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::aggiornatore {

struct ChiavePubblica {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> chiave{};
};

// Standard base64 (RFC 4648 alphabet, "=" padding) decoded; none for any other text.
std::optional<std::string> da_base64(std::string_view testo);

// The key from the base64 text of a two-line minisign public-key file (what the build configures), or
// from that file's text itself.
Result<ChiavePubblica, std::string> chiave_da_base64(std::string_view base64);
Result<ChiavePubblica, std::string> chiave_da_file(std::string_view testo);

// Whether `firma` (the text of a .minisig file) is a valid signature of `dati` by `chiave`, trusted
// comment included. Every refusal is one sentence; "the update is signed with another key" when the key
// ids differ.
Result<void, std::string> verifica(std::string_view dati, std::string_view firma,
                                   const ChiavePubblica& chiave);

} // namespace tessaril::aggiornatore
