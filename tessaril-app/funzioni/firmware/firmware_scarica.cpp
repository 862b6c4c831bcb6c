#include "tessaril-app/funzioni/firmware/firmware_scarica.h"

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/rete/http.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/oggetti.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace tessaril::firmware {

namespace {

namespace fs = std::filesystem;

std::string esadecimale(std::uint64_t indirizzo) {
    char testo[24];
    std::snprintf(testo, sizeof testo, "0x%08llX", static_cast<unsigned long long>(indirizzo));
    return testo;
}

// The first `n` characters of a text, not bytes: a character is never cut in two.
std::string primi(std::string_view testo, std::size_t n) {
    std::size_t fine = 0, caratteri = 0;
    while (fine < testo.size() && caratteri < n) {
        ++fine;
        while (fine < testo.size() && (static_cast<unsigned char>(testo[fine]) & 0xC0) == 0x80)
            ++fine;
        ++caratteri;
    }
    return std::string(testo.substr(0, fine));
}

bool uguali_senza_maiuscole(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The name becomes a path: refused before anything is fetched or written. A name a write's temporary
// file could have would be taken for one left by a killed run.
Result<void, std::string> nome_ammesso(const Voce& voce) {
    if (!nome_semplice(voce.file) || atomic::made_for_a_process(voce.file))
        return fail("“" + voce.file +
                    "” is not a plain file name, so the image cannot be stored under it. "
                    "Nothing was downloaded or written.");
    return {};
}

} // namespace

void to_json(nlohmann::ordered_json& json, const Verificata& v) {
    json = nlohmann::ordered_json{{"versione", v.versione},
                                  {"percorso", v.percorso},
                                  {"byte", v.byte},
                                  {"record", v.record},
                                  {"blocchi", v.blocchi},
                                  {"secondi_stimati", v.secondi_stimati},
                                  {"primo_indirizzo", v.primo_indirizzo},
                                  {"ultimo_indirizzo", v.ultimo_indirizzo},
                                  {"bootloader_intatto_kb", v.bootloader_intatto_kb}};
}

bool nome_semplice(std::string_view nome) {
    return nome.find('/') == std::string_view::npos && !testo::nome_nascosto(nome);
}

Result<Immagine, std::string> verifica(const Voce& voce, std::span<const std::uint8_t> immagine) {
    if (immagine.size() != voce.byte)
        return fail("it arrived " + std::to_string(immagine.size()) + " bytes long, the list says " +
                    std::to_string(voce.byte) + ". Stopped here.");
    const std::string impronta = oggetti::impronta(immagine).hex();
    if (!uguali_senza_maiuscole(impronta, voce.sha256))
        return fail("the fingerprint does not match. Expected " + primi(voce.sha256, 16) + "…, got " +
                    impronta.substr(0, 16) +
                    "…. Either the download is damaged or the file is not the one that was published.");
    auto letta = valida(immagine);
    if (!letta) return fail("this file is not a valid update: " + to_string(letta.error()));
    if (letta->record.size() != voce.record || letta->blocchi != voce.blocchi)
        return fail("the file does not match what the list says about it (" +
                    std::to_string(letta->record.size()) + " records and " + std::to_string(letta->blocchi) +
                    " blocks, the list says " + std::to_string(voce.record) + " and " +
                    std::to_string(voce.blocchi) + "). I stopped here.");
    return std::move(*letta);
}

Result<Verificata, std::string> scarica(const Voce& voce, const fs::path& cartella,
                                        std::chrono::milliseconds limite) {
    if (auto nome = nome_ammesso(voce); !nome) return fail(std::move(nome).error());
    if (cartella.native().find('\0') != std::string::npos)
        return fail(std::string(
            "the folder for the image holds a NUL character. Nothing was downloaded or written."));

    http::Richiesta richiesta;
    richiesta.url = voce.url;
    richiesta.limite = limite;
    // One byte past the declared length is enough to tell a longer image; no more is ever read.
    richiesta.tetto = static_cast<std::size_t>(TETTO_IMMAGINE);
    richiesta.dichiarato = voce.byte;
    richiesta.file_ca = luoghi::file_ca();
    const std::string nome = "the firmware file “" + voce.file + "”";
    richiesta.senza_risposta = "It could not be downloaded: " + nome + " could not be reached";
    richiesta.stato = "the download answered";
    richiesta.interrotta = "The download of " + nome + " stopped";
    auto risposta = http::esegui(richiesta);
    if (!risposta) return fail(std::move(risposta).error().testo);

    const auto* inizio = reinterpret_cast<const std::uint8_t*>(risposta->corpo.data());
    const std::span<const std::uint8_t> immagine(inizio, risposta->corpo.size());
    auto controllata = verifica(voce, immagine);
    if (!controllata) return fail(std::move(controllata).error());

    const fs::path cartella_firmware = cartella / "firmware";
    if (auto creata = atomic::create_folders(cartella_firmware); !creata)
        return fail(to_string(creata.error()));
    // What killed downloads left there goes first.
    atomic::remove_abandoned_temporaries(cartella_firmware);
    const fs::path percorso = cartella_firmware / voce.file;
    if (auto scritta = atomic::scrivi(percorso, immagine); !scritta) return fail(to_string(scritta.error()));

    const Immagine& im = *controllata;
    return Verificata{
        voce.versione,          percorso.string(),    immagine.size(),
        im.record.size(),       im.blocchi,           static_cast<double>(im.blocchi) * SECONDI_PER_BLOCCO,
        esadecimale(im.inizio), esadecimale(im.fine), (im.inizio - INIZIO_FLASH) / 1024,
    };
}

Result<std::string, std::string> cartella_firmware(stato::Stato& stato) {
    auto libreria = luoghi::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    return libreria->base().string();
}

Result<Verificata, std::string> firmware_scarica(stato::Stato& stato, const Voce& voce,
                                                 const std::string& cartella) {
    // The entry's own fault first, then the folder: both before anything is fetched.
    if (auto nome = nome_ammesso(voce); !nome) return fail(std::move(nome).error());
    auto unita = cartella_firmware(stato);
    if (!unita) return fail(std::move(unita).error());
    // The folder comes back from the page: taken only in full and only as the unit's own folder, so that
    // no path the page sends can place an image anywhere else.
    const auto percorso = cartella::percorso_di(cartella);
    if (!percorso || cartella != *unita)
        return fail("“" + cartella +
                    "” is not this unit's library folder, so the image cannot be stored there. "
                    "Nothing was downloaded or written.");
    // The unit's folder lies in the library root, which must never be made without its format marker.
    if (auto radice = migrazione::prepara_radice(percorso->parent_path()); !radice)
        return fail(to_string(radice.error()));
    return scarica(voce, *percorso);
}

} // namespace tessaril::firmware
