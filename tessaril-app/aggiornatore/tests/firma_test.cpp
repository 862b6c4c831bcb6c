/*
 * Checks how minisign keys are read and how signatures are verified, using key pairs made afresh
 * in each run, so nothing may rely on fixed key bytes. Most bad signatures begin as a good one
 * that is split into lines or decoded to bytes, changed in one place and put together again. The
 * exact message then shows which check caught the change. Both tests walk a table of named cases.
 */
#include "tessaril-app/aggiornatore/firma.h"

#include "tests/support/minisign_prova.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tessaril::aggiornatore {
namespace {

using test::ChiaveMinisign;
using test::in_base64;

// One pair for the whole run: a test asks for the signature and for the public key in separate
// calls, and the two must belong together.
const ChiaveMinisign& nostra() {
    static const ChiaveMinisign chiave;
    return chiave;
}

// A second pair, whose signatures are valid in themselves but not under the key from `nostra`.
const ChiaveMinisign& altra() {
    static const ChiaveMinisign chiave;
    return chiave;
}

// Goes through the same reader that the key test examines; if that reader fails, the exception
// ends the test before any signature is judged.
ChiavePubblica chiave_di(const ChiaveMinisign& coppia) {
    auto chiave = chiave_da_base64(coppia.pubblica_base64());
    if (!chiave) throw std::runtime_error(chiave.error());
    return *chiave;
}

// A line counts only when a newline ends it; text after the last newline is dropped, so "a\nb"
// gives just "a".
std::vector<std::string> righe_di(const std::string& testo) {
    std::vector<std::string> righe;
    std::size_t inizio = 0;
    for (std::size_t fine; (fine = testo.find('\n', inizio)) != std::string::npos; inizio = fine + 1)
        righe.push_back(testo.substr(inizio, fine - inizio));
    return righe;
}

// Puts the ending after each line, the last one included, so with the default ending it undoes
// `righe_di` for a text that ends in a newline.
std::string unite(const std::vector<std::string>& righe, const std::string& fine_riga = "\n") {
    std::string testo;
    for (const auto& r : righe)
        testo += r + fine_riga;
    return testo;
}

// The signature file with its second line's bytes (algorithm, key id, signature) changed by `cambia`.
std::string con_firma_cambiata(const std::string& firma, const std::function<void(std::string&)>& cambia) {
    // In the decoded bytes the algorithm takes 0 and 1, the key id 2 to 9, and the signature
    // starts at 10. Encoding them again keeps the line valid base64, so a refusal comes from the
    // changed content. `value()` throws if the line could not be decoded.
    auto righe = righe_di(firma);
    auto bytes = da_base64(righe[1]).value();
    cambia(bytes);
    righe[1] = in_base64(bytes);
    return unite(righe);
}

// The length is given because of the zero byte inside; without it the string would end after the
// version number.
const std::string PACCHETTO = std::string("tessaril-librarian 1.2.0\0\x01\x02 package bytes", 40);

TEST(Firma, AcceptsOnlyTheSignatureOfTheseBytesByThisKey) {
    struct Caso {
        std::string nome;
        // A function and not a text, so that the signature is made only when its case runs.
        std::function<std::string()> firma;
        std::string dati;
        std::string errore; // empty: the signature is good
    };
    const auto buona = [] { return nostra().firma(PACCHETTO, "tessaril-librarian 1.2.0"); };
    const std::vector<Caso> casi = {
        {"pre-hashed form", buona, PACCHETTO, ""},
        {"legacy form", [] { return nostra().firma(PACCHETTO, "tessaril-librarian 1.2.0", true); }, PACCHETTO,
         ""},
        {"lines ended by CR LF", [&] { return unite(righe_di(buona()), "\r\n"); }, PACCHETTO, ""},
        {"no data at all", [] { return nostra().firma(""); }, "", ""},
        {"one byte of the data changed", buona,
         [] {
             std::string d = PACCHETTO;
             // Flips the lowest bit of one byte and leaves the length as it was.
             d[7] ^= 1;
             return d;
         }(),
         "the downloaded update does not match its signature"},
        {"one byte of the data changed, legacy form", [] { return nostra().firma(PACCHETTO, "c", true); },
         PACCHETTO + "x", "the downloaded update does not match its signature"},
        {"trusted comment changed",
         [&] {
             auto righe = righe_di(buona());
             // The package's own signature still holds here; the trusted comment is covered by the
             // global signature on the fourth line, which is why the message is a different one.
             righe[2] = "trusted comment: tessaril-librarian 9.9.9";
             return unite(righe);
         },
         PACCHETTO, "the update's signature has a trusted comment that was changed"},
        {"signed with another key", [] { return altra().firma(PACCHETTO); }, PACCHETTO,
         "the update is signed with another key"},
        {"another key with our key's id written in",
         [] {
             // The key id is only a label. With ours written over bytes 2 to 9 the other key's
             // signature gets past the id check, so the failure must come from the signature
             // itself and reads "does not match" instead of "another key".
             const auto id = chiave_di(nostra()).id;
             return con_firma_cambiata(altra().firma(PACCHETTO), [&](std::string& b) {
                 std::copy(id.begin(), id.end(), b.begin() + 2);
             });
         },
         PACCHETTO, "the downloaded update does not match its signature"},
        {"an algorithm we do not know",
         [&] { return con_firma_cambiata(buona(), [](std::string& b) { b[1] = 'X'; }); }, PACCHETTO,
         "the update's signature is of a kind this program does not know"},
        {"garbage instead of base64",
         [&] {
             auto righe = righe_di(buona());
             // The spaces and the exclamation mark are outside the base64 alphabet, so decoding
             // already fails.
             righe[1] = "this is not base64 at all!";
             return unite(righe);
         },
         PACCHETTO, "the update's signature is not a minisign signature"},
        {"a global signature cut short",
         [&] {
             auto righe = righe_di(buona());
             // Drops one byte before encoding again: the line is still valid base64, but the
             // signature in it is one byte short.
             righe[3] = in_base64(da_base64(righe[3]).value().substr(1));
             return unite(righe);
         },
         PACCHETTO, "the update's signature is not a minisign signature"},
        {"three lines",
         [&] {
             auto righe = righe_di(buona());
             righe.pop_back();
             return unite(righe);
         },
         PACCHETTO, "the update's signature is not a minisign signature"},
        {"a fifth line", [&] { return buona() + "more\n"; }, PACCHETTO,
         "the update's signature is not a minisign signature"},
        {"no trusted comment line",
         [&] {
             auto righe = righe_di(buona());
             // The number of lines is right and only the "trusted" prefix is gone, so this is
             // refused as malformed and not as a changed comment.
             righe[2] = "comment: tessaril-librarian 1.2.0";
             return unite(righe);
         },
         PACCHETTO, "the update's signature is not a minisign signature"},
        {"the public key file instead", [] { return nostra().file_pubblico(); }, PACCHETTO,
         "the update's signature is not a minisign signature"},
        {"nothing", [] { return std::string(); }, PACCHETTO,
         "the update's signature is not a minisign signature"},
    };
    const auto chiave = chiave_di(nostra());
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        const auto esito = verifica(caso.dati, caso.firma(), chiave);
        if (caso.errore.empty()) {
            EXPECT_TRUE(esito) << esito.error();
        } else {
            ASSERT_FALSE(esito);
            EXPECT_EQ(esito.error(), caso.errore);
        }
    }
}

// A key can come as the text of minisign's public key file or as the base64 of that whole text;
// both ways must give the same id and key.
TEST(Firma, ReadsTheKeyFromItsFileOrTheBase64OfItsFile) {
    const auto file = nostra().file_pubblico();
    const auto righe = righe_di(file);
    const auto da_file = chiave_da_file(file);
    ASSERT_TRUE(da_file) << da_file.error();
    const auto da_b64 = chiave_da_base64(nostra().pubblica_base64());
    ASSERT_TRUE(da_b64) << da_b64.error();
    // The base64 of the whole file: its comment line is as long as minisign writes the key id, which
    // varies with the key made for the test.
    EXPECT_EQ(nostra().pubblica_base64().size(), (file.size() + 2) / 3 * 4);
    EXPECT_EQ(da_file->id, da_b64->id);
    EXPECT_EQ(da_file->chiave, da_b64->chiave);
    // The file's second line is "Ed", the key id and the key.
    const auto bytes = da_base64(righe[1]).value();
    // The decoded line is 42 bytes long: 2 for the algorithm, 8 for the id from offset 2, and 32
    // for the key from offset 10.
    EXPECT_EQ(std::string(da_file->id.begin(), da_file->id.end()), bytes.substr(2, 8));
    EXPECT_EQ(std::string(da_file->chiave.begin(), da_file->chiave.end()), bytes.substr(10));

    // The legacy form is chosen because its algorithm bytes are "Ed", the same as a key's, so the
    // reader cannot tell them apart by those two bytes.
    const std::string segno_legacy = nostra().firma("x", "c", true);
    // Each text is wrong in one respect. Cutting the decoded line to 41 bytes leaves the key one
    // byte short, while "EX" keeps the length and changes only the algorithm. The first case is a
    // good key file given to the reader that expects base64.
    const std::vector<std::pair<std::string, std::string>> non_chiavi = {
        {"the file's text, not its base64", file},
        {"base64 of garbage", in_base64("not a key\n")},
        {"a third line", in_base64(file + "more\n")},
        {"no comment line", in_base64(righe[1] + "\n")},
        {"a key of another length", in_base64(righe[0] + "\n" + in_base64(bytes.substr(0, 41)) + "\n")},
        {"a key of another algorithm", in_base64(righe[0] + "\n" + in_base64("EX" + bytes.substr(2)) + "\n")},
        {"a signature instead", in_base64(segno_legacy)},
        {"not base64", "RWQ!!!!"},
        {"nothing", ""},
    };
    for (const auto& [nome, testo] : non_chiavi) {
        SCOPED_TRACE(nome);
        const auto chiave = chiave_da_base64(testo);
        ASSERT_FALSE(chiave);
        // The message is the same for each of these, so it does not say which part of the key was
        // wrong.
        EXPECT_EQ(chiave.error(), "the update key is not a minisign public key");
    }
}

} // namespace
} // namespace tessaril::aggiornatore
