#include "tessaril-app/funzioni/firmware/calibrazione.h"

#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-core/le.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/oggetti.h"

#include <bit>
#include <span>

namespace tessaril::firmware {

namespace fs = std::filesystem;

namespace {

// Keeps the reading in the unit's library, unless the unit is unknown or the link reaches another unit's
// instrument: a reading filed under the wrong unit would later be sent as that unit's.
void conserva(stato::Stato& stato, const device::Device& link, std::span<const std::uint8_t> lettura,
              const std::string& impronta) {
    auto libreria = luoghi::libreria(stato);
    if (!libreria || !strumento::della_libreria(link, *libreria)) return;
    const auto file = file_curve(*libreria, impronta);
    if (!file || !migrazione::prepara_radice(libreria->root())) return;
    // Written whole or not at all: a torn file under a fingerprint's name would be handed on as that
    // reading.
    (void)atomic::scrivi(*file, lettura);
}

} // namespace

fs::path cartella_curve(const snapshot::Libreria& libreria) {
    return libreria.base() / "curve";
}

std::optional<fs::path> file_curve(const snapshot::Libreria& libreria, std::string_view impronta) {
    const auto id = oggetti::ObjectId::parse(impronta);
    if (!id) return std::nullopt;
    return cartella_curve(libreria) / (id->hex() + ".calib");
}

Result<std::string, std::string> leggi_curve(stato::Stato& stato) {
    auto link = stato.device();
    if (!*link) return fail(strumento::NESSUNO_APERTO);
    device::Device& strumento = **link;
    std::vector<std::uint8_t> lettura(BYTE_LETTURA);
    for (std::uint8_t voce = 0; voce < VOCI; ++voce)
        for (std::uint8_t parte = 0; parte < PARTI; ++parte)
            for (std::uint8_t indice = 0; indice < INDICI; ++indice) {
                auto record = strumento.read_calibration(voce, parte, indice);
                if (!record) return fail(device::to_string(record.error()));
                std::size_t at = posizione_record(voce, parte, indice);
                // The bits as they came: a float's value is never looked at.
                for (const float coefficiente : *record) {
                    le::write(std::span(lettura), at, std::bit_cast<std::uint32_t>(coefficiente));
                    at += 4;
                }
            }
    std::string impronta = oggetti::impronta(lettura).hex();
    conserva(stato, strumento, lettura, impronta);
    return impronta;
}

std::optional<std::vector<std::uint8_t>> curve_salvate(stato::Stato& stato, std::string_view impronta) {
    // The cheap refusal first: a text that is no fingerprint needs no library.
    if (!oggetti::ObjectId::parse(impronta)) return std::nullopt;
    auto libreria = luoghi::libreria(stato);
    if (!libreria) return std::nullopt;
    const auto file = file_curve(*libreria, impronta);
    if (!file) return std::nullopt;
    auto letti = atomic::leggi(*file);
    if (!letti) return std::nullopt;
    return std::move(*letti);
}

} // namespace tessaril::firmware
