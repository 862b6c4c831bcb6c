/*
 * Turns a published catalogue into a list of packs, each marked as present on disk or not, and
 * turns one chosen entry into a folder of program files. The listing fetches and parses the
 * catalogue, then counts files in the folder each entry would have; the download takes one pack
 * into memory and passes it to apri_pacco, which checks it against its entry before staging and
 * swapping in the folder. Both paths take the folder from dove_vanno and nome_cartella, so
 * changing that naming makes packs already unpacked look absent. Failures come back as text in the
 * Result, and a mutex shared by all calls covers the staging.
 */
#include "tessaril-app/funzioni/cartella/pacchi.h"

#include "tessaril-app/avvio/configurazione.h"
#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/funzioni/cartella/esporta.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/rete/http.h"
#include "tessaril-app/rete/json_stretto.h"
#include "tessaril-core/estensione.h"
#include "tessaril-core/program.h"
#include "tessaril-core/utf8.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/oggetti.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

namespace tessaril::pacchi {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t DIMENSIONE = program::FORMAT_SIZE;
// A catalogue is a few kilobytes; a pack no more than some tens of thousands of programs.
constexpr std::size_t TETTO_CATALOGO = 8u << 20;
// 64 MiB is 67108864 bytes, room for 52593 whole records of 1276 bytes.
constexpr std::uint64_t TETTO_PACCO = 64u << 20;

// A native path may hold bytes that are not UTF-8, which the JSON library refuses to serialise by
// default. The result is for showing: after a lossy conversion it may no longer name the same
// file.
std::string testo_di(const fs::path& percorso) {
    return utf8::lossy(percorso.native());
}

// The first `n` characters of a text, never cutting one in two.
std::string primi(std::string_view testo, std::size_t n) {
    std::string fuori;
    // Decoded first because the text comes from the catalogue and may hold characters of several
    // bytes, where a plain substr could split one. A text shorter than n comes back with all its
    // characters.
    const auto caratteri = utf8::decode_lossy(testo);
    for (std::size_t i = 0; i < std::min(n, caratteri.size()); ++i)
        utf8::append(fuori, caratteri[i]);
    return fuori;
}

bool uguali_senza_maiuscole(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal walks b for as long as a lasts. Folding
    // touches A to Z alone, whatever the locale, so "AB12" equals "ab12" while accented letters
    // must match exactly.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto piccola = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return piccola(x) == piccola(y);
           });
}

// "P001_Name.tessaril", or "P001.tessaril" for a program whose name leaves nothing.
std::string nome_programma(std::size_t posizione, const std::string& nome) {
    char numero[32];
    // Three digits are a minimum width: position 7 gives "P007" and position 1000 gives "P1000".
    // The position also keeps two programs of the same name in one pack from claiming the same
    // file.
    std::snprintf(numero, sizeof numero, "P%03zu", posizione);
    const std::string sicuro = esporta::nome_di_file(nome);
    return std::string(numero) + (sicuro.empty() ? "" : "_" + sicuro) + ".tessaril";
}

// Two unpackings of one pack would share one staging folder: they take turns.
std::mutex& turno() {
    static std::mutex m;
    return m;
}

} // namespace

void to_json(Json& json, const Voce& v) {
    json = Json::object();
    json["id"] = v.id;
    json["nome"] = v.nome;
    json["versione"] = v.versione;
    json["file"] = v.file;
    json["url"] = v.url;
    json["sha256"] = v.sha256;
    json["byte"] = v.byte;
    json["quanti"] = v.quanti;
    json["note"] = v.note;
    json["letto_con"] = v.letto_con;
    json["fw_minimo"] = v.fw_minimo;
}

// The initialisers below fill Voce by position, so their order must follow its declaration: two
// swapped text fields would still compile. Braces also fix the evaluation order, so the fields are
// read from top to bottom.
Result<Voce, std::string> voce_da_json(const Json& json, std::string dove) {
    json_stretto::Campi c(json, "struct Voce", std::move(dove));
    Voce v{c.testo("id"),
           c.testo("nome"),
           c.testo("versione"),
           c.testo("file"),
           c.testo("url"),
           c.testo("sha256"),
           c.numero("byte", UINT64_MAX, "u64"),
           c.numero("quanti", UINT64_MAX, "u64"),
           c.testo("note", ""),
           c.testo("letto_con", ""),
           c.testo("fw_minimo", "")};
    // Asked once after all the fields have been read, so v is handed on only when none of them
    // reported a problem.
    if (auto e = c.errore()) return fail(std::move(*e));
    return v;
}

Result<std::vector<Voce>, std::string> leggi_catalogo(std::string_view testo) {
    auto json = json_stretto::leggi(testo);
    if (!json) return fail(std::move(json).error());
    json_stretto::Campi c(*json, "struct Catalogo");
    c.numero("formato", UINT32_MAX, "u32");
    const Json* lista = c.valore("pacchi");
    // Must stay ahead of the dereference below: lista is used only once no error is reported.
    if (auto e = c.errore()) return fail(std::move(*e));
    if (!lista->is_array())
        return fail("invalid type: " + json_stretto::descrivi(*lista) + ", expected a sequence at pacchi");
    std::vector<Voce> voci;
    voci.reserve(lista->size());
    for (std::size_t i = 0; i < lista->size(); ++i) {
        // One bad entry fails the whole catalogue. The place counts from zero, so an error at
        // "pacchi[2]" is about the third entry.
        auto v = voce_da_json((*lista)[i], "pacchi[" + std::to_string(i) + "]");
        if (!v) return fail(std::move(v).error());
        voci.push_back(std::move(*v));
    }
    return voci;
}

void to_json(Json& json, const Stato& s) {
    json = Json::object();
    json["voce"] = s.voce;
    json["locale"] = s.locale;
    json["cartella"] = testo_di(s.cartella);
}

void to_json(Json& json, const Aperto& a) {
    json = Json::object();
    json["cartella"] = testo_di(a.cartella);
    json["quanti"] = a.quanti;
}

std::string indirizzo_catalogo() {
    if (auto dato = luoghi::catalogo_pacchi()) return std::move(*dato);
    return configurazione::sul_host_aggiornamenti("/updates/tessaril/packs/packs.json");
}

fs::path dove_vanno() {
    return cartella::in_uso() / cartella::PACKS;
}

// Name "A/B" with version "1.0" gives "A B 1.0"; with an empty version the blank in between is
// trimmed off again. Different entries can therefore end up with the same folder name.
std::string nome_cartella(const Voce& voce) {
    return esporta::nome_di_file(voce.nome + " " + voce.versione);
}

// Goes by the number of names, not by what the files hold. Extra files do not matter, since 12
// found for 10 expected still counts as complete, and with quanti 0 any readable folder does.
bool completa(const fs::path& percorso, std::uint64_t quanti) {
    std::error_code ec;
    if (!fs::is_directory(percorso, ec)) return false;
    fs::directory_iterator voci(percorso, ec);
    if (ec) return false;
    std::uint64_t trovati = 0;
    for (; voci != fs::directory_iterator(); voci.increment(ec)) {
        // A read error part-way ends the count, and what was found so far is still compared with
        // quanti.
        if (ec) break;
        trovati += ha_estensione(voci->path().filename(), "tessaril") ? 1 : 0;
    }
    return trovati >= quanti;
}

Result<std::vector<Stato>, std::string> pacchi_disponibili() {
    http::Richiesta r;
    r.url = indirizzo_catalogo();
    r.limite = 20s;
    r.tetto = TETTO_CATALOGO;
    r.file_ca = luoghi::file_ca();
    r.senza_risposta = "The pack list could not be reached";
    r.stato = "the pack list answered";
    r.interrotta = "The pack list download stopped";
    auto risposta = http::esegui(r);
    if (!risposta) return fail(std::move(risposta).error().testo);
    auto testo = http::testo(*risposta);
    if (!testo) return fail("The pack list could not be read: " + testo.error());
    auto voci = leggi_catalogo(*testo);
    if (!voci) return fail("the pack list is not shaped as expected: " + voci.error());

    const fs::path packs = dove_vanno();
    std::vector<Stato> stati;
    stati.reserve(voci->size());
    for (auto& v : *voci) {
        // The folder and the local flag are worked out while v is intact, because the entry is
        // moved into the Stato right after.
        fs::path cartella = packs / nome_cartella(v);
        const bool locale = completa(cartella, v.quanti);
        stati.push_back(Stato{std::move(v), locale, std::move(cartella)});
    }
    return stati;
}

Result<Aperto, std::string> apri_pacco(const Voce& voce, std::span<const std::uint8_t> bytes,
                                       const fs::path& packs) {
    // Every check runs before anything touches the disk.
    if (bytes.size() != voce.byte)
        return fail("it arrived " + std::to_string(bytes.size()) + " bytes long, the list says " +
                    std::to_string(voce.byte) + ". Stopped here.");
    const std::string impronta = oggetti::impronta(bytes).hex();
    // Hex digits in the entry may be in either case.
    if (!uguali_senza_maiuscole(voce.sha256, impronta))
        return fail("the fingerprint does not match. Expected " + primi(voce.sha256, 16) + "\u2026, got " +
                    impronta.substr(0, 16) +
                    "\u2026. Either the download is damaged or the file is not the one that was published.");
    // Two records make 2552 bytes; 2553 would leave a stray byte that belongs to no program.
    if (bytes.size() % DIMENSIONE != 0)
        return fail("this is not a pack: " + std::to_string(bytes.size()) +
                    " bytes is not a whole number of Programs (" + std::to_string(DIMENSIONE) +
                    " bytes each).");
    const std::size_t quanti = bytes.size() / DIMENSIONE;
    if (quanti != voce.quanti)
        return fail("it holds " + std::to_string(quanti) + " Programs, the list says " +
                    std::to_string(voce.quanti) + ". Stopped here.");
    // An entry that declares 0 bytes and 0 programs agrees with an empty download in every count
    // above, so emptiness needs its own refusal; otherwise an empty folder would replace an
    // earlier copy.
    if (quanti == 0) return fail(std::string("this pack is empty"));
    std::vector<std::string> nomi;
    nomi.reserve(quanti);
    for (std::size_t i = 0; i < quanti; ++i) {
        // A first pass over all the records, which only parses and collects names. The files are
        // later cut from the same offsets of the same bytes, so nomi[i] belongs to record i: the
        // third program starts at byte 2552 and its name begins with "P003".
        auto p = program::parse(bytes.subspan(i * DIMENSIONE, DIMENSIONE));
        if (!p)
            return fail("Program " + std::to_string(i + 1) + " of " + std::to_string(quanti) +
                        " in this pack cannot be read: " + program::to_string(p.error()) +
                        ". Nothing was unpacked.");
        nomi.push_back(nome_programma(i + 1, p->name()));
    }

    const std::string nome = nome_cartella(voce);
    // A control character or a text-direction mark would become a blank, and two packs named apart would
    // share one folder; a name beginning with a dot would hide the folder. A name such as an unpacking's
    // own staging folder has could be taken for one left by a killed run.
    const std::string scritto = voce.nome + " " + voce.versione;
    // Asked of the raw text, since in nome such a character has already become a blank and could
    // not be found.
    const bool pulito = testo::si_legge_com_e(scritto);
    if (!pulito || testo::nome_nascosto(nome) || atomic::made_for_a_process(nome))
        return fail("this pack's name and version make no folder name: \u201C" + (pulito ? nome : scritto) +
                    "\u201D");
    if (nome.size() > atomic::LONGEST_NAME)
        return fail("this pack's name and version make a folder name too long for the system: \u201C" + nome +
                    "\u201D");
    const fs::path cartella = packs / nome;
    // Replaced whole, the pack folder must be nothing of the library, whatever links lead there.
    const auto tocca = cartella::tocca_la_libreria(cartella);
    // A place that cannot be judged is refused just like one that touches the library.
    if (!tocca) return fail(testo_di(cartella) + ": " + tocca.error().text);
    if (*tocca) return fail(testo_di(cartella) + std::string(cartella::VERSO_LA_LIBRERIA));
    // The first change on disk. The "Packs" folder may stay behind when a later step fails.
    if (auto fatta = atomic::create_folders(packs); !fatta) return fail(fatta.error().text);

    // One mutex serves all packs, so unpackings of different packs also wait for each other, while
    // downloads run outside it. Staging is declared after the lock and so is destroyed before it
    // is released, on the early returns too.
    std::lock_guard lock(turno());
    auto staging = atomic::StagedDir::prepara(cartella);
    if (!staging) return fail("The folder could not be prepared: " + staging.error().text);
    for (std::size_t i = 0; i < quanti; ++i) {
        const fs::path file = staging->path() / nomi[i];
        // A failed write returns before the swap, so an earlier copy of the pack is still in its
        // place.
        if (auto scritto = esporta::file_nuovo(file, bytes.subspan(i * DIMENSIONE, DIMENSIONE)); !scritto)
            return fail(testo_di(file) + ": " + scritto.error().text);
    }
    std::error_code ec;
    // Taken before the swap, when it can still tell the two cases apart, and used only to word the
    // message. symlink_status does not follow links, so even a link to nowhere counts as something
    // already there.
    const bool cera = fs::exists(fs::symlink_status(cartella, ec));
    if (auto messa = std::move(*staging).sostituisci(); !messa)
        return fail((cera ? "The folder that is already there could not be replaced: "
                          : "The folder could not be delivered: ") +
                    messa.error().text);
    return Aperto{cartella, quanti};
}

Result<Aperto, std::string> pacco_scarica(const Voce& voce) {
    if (voce.url.rfind("https://", 0) != 0)
        return fail(std::string("a pack can only be downloaded over https"));
    http::Richiesta r;
    r.url = voce.url;
    r.limite = 180s;
    // Never read past the declared length: one byte more is enough to say it is too long.
    r.tetto = static_cast<std::size_t>(TETTO_PACCO);
    r.dichiarato = voce.byte;
    r.file_ca = luoghi::file_ca();
    const std::string nome = "the pack “" + voce.nome + " " + voce.versione + "”";
    r.senza_risposta = "It could not be downloaded: " + nome + " could not be reached";
    r.stato = "the download answered";
    r.interrotta = "The download of " + nome + " stopped";
    auto risposta = http::esegui(r);
    if (!risposta) return fail(std::move(risposta).error().testo);
    const auto& corpo = risposta->corpo;
    // A view into the response's body, not a copy: risposta has to outlive the call to apri_pacco.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(corpo.data()), corpo.size());
    return apri_pacco(voce, bytes, dove_vanno());
}

} // namespace tessaril::pacchi
