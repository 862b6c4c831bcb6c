/*
 * Finds out which units are plugged in and in which mode, opens the link again to a unit in normal
 * mode, and keeps a text log of installed versions in the unit's library folder. The known serial
 * held in Stato ties these together: it picks our port among those in update mode and decides
 * whether a reopened unit is accepted. firmware_annota appends the lines that firmware_situazione
 * later reads back through ultima_riga_piena, and both reach the log through quaderno.
 */
#include "tessaril-app/funzioni/firmware/firmware_modo.h"

#include "tessaril-app/funzioni/vorne/vorne.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-device/device.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/orologio.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <fcntl.h>

namespace tessaril::firmware {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t IMPRONTA_NEL_QUADERNO = 16;

// A value as it goes in the log: on one line.
std::string su_una_riga(std::string valore) {
    std::replace_if(
        valore.begin(), valore.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return valore;
}

// The first `n` bytes, cut back to the start of a character when the n-th falls inside one.
std::string primi_byte(const std::string& testo, std::size_t n) {
    if (testo.size() <= n) return testo;
    // testo[n] is the first byte left out, and the early return keeps it in range. A UTF-8
    // continuation byte there means the cut splits a character: for "aé" (61 C3 A9) and n = 2 that
    // byte is A9, so n drops to 1 and "a" is kept.
    while (n > 0 && (static_cast<unsigned char>(testo[n]) & 0xC0) == 0x80)
        --n;
    return testo.substr(0, n);
}

} // namespace

void to_json(nlohmann::ordered_json& json, const BootTrovato& boot) {
    json = nlohmann::ordered_json::object();
    json["porta"] = boot.porta;
    json["e_la_mia"] = boot.e_la_mia;
    json["serie_corta"] = boot.serie_corta ? nlohmann::ordered_json(*boot.serie_corta) : nullptr;
}

void to_json(nlohmann::ordered_json& json, const Situazione& s) {
    json = nlohmann::ordered_json::object();
    json["collegato"] = s.collegato;
    json["bootloader"] = s.bootloader ? nlohmann::ordered_json(*s.bootloader) : nullptr;
    json["vorne_presente"] = s.vorne_presente;
    json["ultima_installata"] = s.ultima_installata ? nlohmann::ordered_json(*s.ultima_installata) : nullptr;
}

Result<fs::path, std::string> quaderno(stato::Stato& stato) {
    auto libreria = luoghi::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    return libreria->base() / FILE_QUADERNO;
}

std::optional<std::string> ultima_riga_piena(std::string_view contenuto) {
    // A final line feed ends the last line; it does not start an empty one.
    bool terminata = contenuto.ends_with('\n');
    std::size_t fine = contenuto.size() - (terminata ? 1 : 0);
    while (true) {
        // The test for zero matters: fine - 1 would wrap to npos, and for a lone line feed rfind
        // would find the one at 0 again and again without end.
        const auto a_capo = fine == 0 ? std::string_view::npos : contenuto.rfind('\n', fine - 1);
        const std::size_t inizio = a_capo == std::string_view::npos ? 0 : a_capo + 1;
        // For "a\r\n\r\n" fine starts at 4: the first pass sees "\r", drops it and finds nothing,
        // the next has fine = 2 and answers "a".
        std::string_view riga = contenuto.substr(inizio, fine - inizio);
        if (terminata && riga.ends_with('\r')) riga.remove_suffix(1);
        if (!testo::taglia(riga).empty()) return std::string(riga);
        if (a_capo == std::string_view::npos) return std::nullopt;
        fine = a_capo;
        terminata = true;
    }
}

Result<Situazione, std::string> firmware_situazione(stato::Stato& stato, applicazione::App& app) {
    const std::string serie = *stato.serie();
    auto in_aggiornamento = device::find_bootloader();
    if (!in_aggiornamento) return fail(device::to_string(in_aggiornamento.error()));

    Situazione s;
    if (!in_aggiornamento->empty()) {
        // With no serial known no port can be called ours; the first one in update mode is still
        // shown, with e_la_mia false.
        const auto mia = serie.empty() ? in_aggiornamento->end()
                                       : std::find_if(in_aggiornamento->begin(), in_aggiornamento->end(),
                                                      [&](const device::InBootloader& porta) {
                                                          return device::stessa_macchina(serie, porta);
                                                      });
        const auto& scelta = mia != in_aggiornamento->end() ? *mia : in_aggiornamento->front();
        s.bootloader = BootTrovato{scelta.porta, mia != in_aggiornamento->end(), scelta.serie};
    }
    const auto normali = device::find_all();
    s.collegato = normali && !normali->empty();
    s.vorne_presente = vorne::dove(app).has_value();
    // An absent or unreadable log leaves the field empty instead of failing the call. Text that is
    // not UTF-8 is passed over because nlohmann::json throws by default when asked to dump it.
    if (const auto file = quaderno(stato))
        if (const auto bytes = atomic::leggi(*file)) {
            const std::string_view contenuto(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            if (testo::utf8_valido(contenuto)) s.ultima_installata = ultima_riga_piena(contenuto);
        }
    return s;
}

Result<std::string, std::string> firmware_riconnetti(stato::Stato& stato) {
    // The old link goes before the ports are listed, so a failure up to the opening leaves the
    // program with no link.
    stato.device()->reset();
    auto normali = device::find_all();
    if (!normali) return fail(device::to_string(normali.error()));
    if (normali->empty()) return fail(std::string("The Tessaril is still not there. Is it turned on?"));
    const device::Found& primo = normali->front();
    const std::string trovata = primo.serie.value_or("");
    auto link = device::Device::open(primo);
    if (!link) return fail(device::to_string(link.error()));
    *stato.device() = std::move(*link);

    auto serie = stato.serie();
    // An adopted serial makes the next test pass. A unit that reports no serial counts as "",
    // which is refused once another serial is known.
    if (serie->empty()) *serie = trovata;
    if (*serie != trovata)
        return fail("this is a different Tessaril (" + trovata + "), not the one the update started on (" +
                    *serie + "). I stopped here: the check belongs to the other unit.");
    return trovata;
}

Result<std::string, std::string> firmware_annota(stato::Stato& stato, const std::string& versione,
                                                 const std::string& sha256) {
    auto file = quaderno(stato);
    if (!file) return fail(std::move(file).error());
    // The root gets its format marker before create_folders can make it as a parent of the unit's
    // folder.
    if (auto pronta = migrazione::prepara_radice(luoghi::radice(stato)); !pronta)
        return fail(pronta.error().text);
    if (auto cartella = atomic::create_folders(file->parent_path()); !cartella)
        return fail(cartella.error().text);
    const std::string riga = orologio::leggibile(orologio::adesso()) + "  " + su_una_riga(versione) + "  " +
                             su_una_riga(primi_byte(sha256, IMPRONTA_NEL_QUADERNO));
    // The log only grows: appended to, never rewritten.
    auto fd = atomic::file_ops().open(*file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (!fd) return fail(fd.error().text);
    const std::string con_fine = riga + "\n";
    auto scritto = atomic::write_all(
        *fd, std::span(reinterpret_cast<const std::uint8_t*>(con_fine.data()), con_fine.size()));
    // Closed even after a failed write, so the descriptor does not leak; a write error is then
    // reported ahead of one from closing.
    auto chiuso = atomic::file_ops().close(*fd);
    if (!scritto) return fail(scritto.error().text);
    if (!chiuso) return fail(chiuso.error().text);
    return riga;
}

} // namespace tessaril::firmware
