/*
 * Builds the JSON document that carries a stored calibration reading to the archive, posts it and
 * turns the reply into an answer for the command. invia_curve first settles the local questions
 * (reading, registered serial number, destination), then uses the marker file to choose a light or
 * a full document. spedisci makes one exchange and reports whether the archive asks for the data;
 * a yes after a light document leads to one full document under a later second. The marker is
 * written only after the last exchange succeeds, because its content decides whether the next
 * upload may be light.
 */
#include "tessaril-app/funzioni/firmware/invio_curve.h"

#include "tessaril-app/avvio/configurazione.h"
#include "tessaril-app/funzioni/firmware/calibrazione.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/luoghi/registro.h"
#include "tessaril-app/rete/http.h"
#include "tessaril-app/rete/json_stretto.h"
#include "tessaril-core/program.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/oggetti.h"
#include "tessaril-library/testo.h"

#include <openssl/evp.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace tessaril::invio {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// 1 MiB, handed to the request as the cap on the archive's reply.
constexpr std::size_t TETTO_RISPOSTA = 1u << 20;
// Glued onto a text that names the status, as in "the archive answered 200 OK and not JSON, so
// there is no proof it arrived"; hence the leading space.
constexpr const char* NON_JSON = " and not JSON, so there is no proof it arrived";

// The seconds as JSON: the shortest decimal that reads back to the same float, null when not finite.
Json secondi_json(float durata) {
    // JSON has no way to write NaN or infinity, so null stands in for them.
    if (!std::isfinite(durata)) return Json();
    char testo[64];
    // to_chars writes no terminating zero, so the text is copied into a string before strtod reads
    // it. Widening the float directly would show its rounding: 0.1f would come out as
    // 0.10000000149011612 instead of 0.1.
    const auto fine = std::to_chars(testo, testo + sizeof testo, durata).ptr;
    // Through the double nearest that text, which the writer gives back as that same short text.
    return Json(std::strtod(std::string(testo, fine).c_str(), nullptr));
}

// "200 OK", "599" for a code without a standard phrase.
std::string stato_e_frase(long stato) {
    const std::string frase = http::ragione(stato);
    return std::to_string(stato) + (frase.empty() ? "" : " " + frase);
}

// The clock for a document that follows one made at `precedente`: a later second, so that the two never
// share an id. Waits for the clock to move on, for a little over a second at most.
orologio::Istante secondo_dopo(orologio::Istante precedente) {
    // The deadline runs on the steady clock because the wall clock, the one being waited for, may
    // be set back meanwhile.
    const auto fine = std::chrono::steady_clock::now() + 1100ms;
    for (;;) {
        const orologio::Istante ora = orologio::adesso();
        if (ora > precedente) return ora;
        // If the wall clock still has not passed `precedente`, the next second is made up, so the
        // two ids differ even then.
        if (std::chrono::steady_clock::now() >= fine) return precedente + 1;
        std::this_thread::sleep_for(20ms);
    }
}

// The archive's reply asks for the data; a reply that cannot be read asks for nothing.
bool serve_dati(const std::string& corpo) {
    const auto json = json_stretto::leggi(corpo);
    if (!json) return false;
    json_stretto::Campi c(*json, "struct Risposta");
    const bool serve = c.vero("serve_dati", false);
    return !c.errore() && serve;
}

// A success that says nothing was sent. Cases that are real failures go through fail() instead,
// and the caller can tell the two apart.
EsitoInvio non_mandato(std::string perche) {
    return EsitoInvio{false, std::move(perche), false};
}

} // namespace

void to_json(Json& json, const EsitoInvio& e) {
    json = Json::object();
    json["mandato"] = e.mandato;
    json["perche"] = e.perche;
    json["leggero"] = e.leggero;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    // Four characters for each started group of three bytes, plus one for the zero that
    // EVP_EncodeBlock appends. For 4 bytes: 4 * ((4 + 2) / 3) + 1 = 9, that is 8 characters and
    // the zero.
    std::string fuori(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(fuori.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    // The count returned leaves out the terminating zero, so this cuts it off; empty input ends as
    // an empty string.
    fuori.resize(static_cast<std::size_t>(n));
    return fuori;
}

// The second is part of the hashed text, so the same reading sent again in a later second gets a
// new id, while two documents made within one second would share theirs.
std::string invio_id(std::string_view seriale, orologio::Istante secondi, std::string_view impronta) {
    const std::string testo =
        std::string(seriale) + "|" + std::to_string(secondi) + "|" + std::string(impronta);
    return oggetti::impronta(std::span(reinterpret_cast<const std::uint8_t*>(testo.data()), testo.size()))
        .hex()
        .substr(0, 32);
}

std::string documento(std::string_view seriale, orologio::Istante secondi, std::string_view impronta,
                      std::span<const std::uint8_t> lettura, float durata, bool pieno) {
    Json d = Json::object();
    d["versione_formato"] = 2;
    d["invio_id"] = invio_id(seriale, secondi, impronta);
    d["seriale"] = seriale;
    d["letto_il"] = orologio::iso8601(secondi);
    d["programma"] = {{"nome", "tessaril-librarian"},
                      {"versione", configurazione::configurazione().versione},
                      {"modo", "cliente"}};
    d["strumento"] = {{"dimensione_programma", program::FORMAT_SIZE}};
    d["lettura"] = {{"punti_attesi", 1920},
                    {"punti_mancanti", 0},
                    {"durata_s", secondi_json(durata)},
                    {"completa", true}};
    // Size and fingerprint travel in the light document too; without the bytes they are what
    // identifies the reading to the archive.
    Json curve = {{"formato", "calib-8x6x40x6f32-le"}, {"byte", lettura.size()}, {"sha256", impronta}};
    if (pieno) curve["dati_base64"] = base64(lettura);
    d["curve"] = std::move(curve);
    // Invalid UTF-8 in a text becomes the replacement character; the default handler would throw
    // here.
    return d.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<bool, std::string> spedisci(const Dove& dove, std::string_view seriale, orologio::Istante secondi,
                                   std::string_view impronta, std::span<const std::uint8_t> lettura,
                                   float durata, bool pieno, std::chrono::seconds silenzio) {
    http::Richiesta r;
    r.url = dove.url;
    r.corpo_post = documento(seriale, secondi, impronta, lettura, durata, pieno);
    r.intestazioni = {{"Content-Type", "application/json"}, {"X-API-Key", dove.chiave}};
    // An empty class sends no header at all, rather than a header with an empty value.
    if (!dove.classe.empty()) r.intestazioni.emplace_back("X-Sender-Class", dove.classe);
    r.limite = ATTESA_ARCHIVIO;
    r.silenzio = silenzio;
    r.tetto = TETTO_RISPOSTA;
    // The key travels in a header: it must never be handed to wherever a redirect points.
    r.segui_redirect = false;
    r.file_ca = luoghi::file_ca();
    r.senza_risposta = "the calibration was not sent";
    r.stato = "the archive answered";
    r.interrotta = "the calibration went out, but the archive's answer stopped";
    auto risposta = http::esegui(r);
    if (!risposta) {
        auto e = std::move(risposta).error();
        // With no reply at all the text stands alone. The other two branches add that arrival is
        // unproven, because there the document may have gone out.
        if (e.forma == http::Forma::SenzaRisposta) return fail(std::move(e.testo));
        if (e.forma == http::Forma::Stato) return fail(e.testo + NON_JSON);
        return fail(e.testo + ", so there is no proof it arrived");
    }
    // A body that cannot be given as text becomes empty and so fails the check for "{" below.
    const std::string corpo = http::testo(*risposta).value_or(std::string());
    const std::string_view inizio = testo::taglia(corpo);
    // Only the opening brace is asked for as proof of arrival. An object that serve_dati cannot
    // read still counts as arrived, and asks for nothing.
    if (!inizio.starts_with("{"))
        return fail("the archive answered " + stato_e_frase(risposta->stato) + NON_JSON);
    return serve_dati(corpo);
}

Result<EsitoInvio, std::string> invia_curve(stato::Stato& stato, const std::string& impronta, float durata) {
    const auto lettura = firmware::curve_salvate(stato, impronta);
    if (!lettura) return non_mandato("that calibration reading is not in the library");
    const fs::path radice = luoghi::radice(stato);
    const std::string serie = *stato.serie();
    const auto indice = registro::Indice::carica(radice);
    // An empty `serie` is never looked up; like a unit missing from the register, it leaves
    // `seriale` empty and ends in the answer below.
    const registro::Unita* unita = serie.empty() ? nullptr : indice.di(serie);
    const std::string seriale = unita ? unita->seriale : std::string();
    if (testo::taglia(seriale).empty())
        return non_mandato("no serial number is recorded for this instrument");

    // Both stay unset without a library; then no marker is read or written and the document goes
    // out full.
    std::optional<fs::path> cartella_unita, inviata;
    if (auto libreria = luoghi::libreria(stato)) {
        cartella_unita = libreria->base();
        inviata = firmware::cartella_curve(*libreria) / FILE_INVIATA;
    }
    auto dove = scegli(cartella_unita, radice);
    // Two different outcomes: an error while choosing the destination fails the command, while
    // finding none is an ordinary "not sent".
    if (!dove) return fail(std::move(dove).error());
    if (!*dove) return non_mandato("no archive address is configured");

    bool leggero = false;
    if (inviata) {
        const auto marcatore = atomic::leggi(*inviata);
        const std::string_view testo =
            marcatore ? std::string_view(reinterpret_cast<const char*>(marcatore->data()), marcatore->size())
                      : std::string_view();
        // A missing, unreadable or different marker means a full document. The file holds a single
        // fingerprint, so after sending A and then B, A travels full again.
        leggero = marcatore && testo::utf8_valido(testo) && testo::taglia(testo) == impronta;
    }

    orologio::Istante secondi = orologio::adesso();
    auto serve = spedisci(**dove, seriale, secondi, impronta, *lettura, durata, !leggero);
    if (!serve) return fail(std::move(serve).error());
    if (*serve && leggero) {
        // The archive lacks the data: a full document follows, once, under a new id.
        leggero = false;
        // The id is derived from the second, so reusing the first one would give both documents
        // the same id.
        secondi = secondo_dopo(secondi);
        serve = spedisci(**dove, seriale, secondi, impronta, *lettura, durata, true);
        if (!serve) return fail(std::move(serve).error());
    }
    // The marker is a convenience: failing to write it only makes the next upload full.
    if (inviata) (void)atomic::scrivi(*inviata, std::string_view(impronta));
    // `leggero` describes the last document: it is false when the archive asked for the data and
    // got it.
    return EsitoInvio{true, "", leggero};
}

} // namespace tessaril::invio
