/*
 * Turns a folder path given as text into the data the folder pane shows, and puts that folder's
 * programs into the shared state. apri_cartella drives the rest: it converts the path, reads the
 * programs, builds their rows, stores the map and the path, then adds the sub-folders, the way up
 * and the breadcrumbs. Errors in converting or reading are returned before the state is touched,
 * while errors met when listing sub-folders just end that listing. The to_json functions set the
 * keys and their order.
 */
#include "tessaril-app/funzioni/cartella/sfoglia.h"

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-core/estensione.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/testo.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tessaril::sfoglia {

namespace fs = std::filesystem;

namespace {

// A sub-folder that the view lists: a folder (links followed) named in UTF-8, neither hidden nor a
// staging folder still being built. A folder the user named like one, without its mark, is the user's.
bool si_vede(const fs::directory_entry& voce) {
    std::error_code ec;
    // With an error code the check does not throw: a link that leads nowhere answers false and is
    // left out.
    if (!voce.is_directory(ec)) return false;
    const std::string nome = voce.path().filename().string();
    return testo::utf8_valido(nome) && !nome.starts_with('.') && !atomic::is_staging_folder(voce.path());
}

fs::path unisci(const std::vector<fs::path>& parti) {
    fs::path percorso;
    for (const fs::path& parte : parti)
        percorso /= parte;
    return percorso;
}

// The way up and the breadcrumbs: from the user folder when the folder lies inside it, else only the
// folder's own name.
void su_e_briciole(const fs::path& percorso, Locale& locale) {
    const auto parti = cartella::componenti(percorso);
    const auto radice = cartella::scelta();
    const auto sotto = radice ? cartella::dentro(percorso, *radice) : std::nullopt;
    if (!sotto) {
        // The root "/" has no name to show, so its breadcrumb is an empty string.
        const bool nome = !parti.empty() && !parti.back().has_root_directory();
        locale.briciole = {nome ? cartella::testo_di(parti.back()) : std::string()};
        return;
    }
    // The way up stops at the user folder: with /u/p chosen, /u/p/a/b leads up to /u/p/a, while
    // /u/p itself gets none.
    if (!sotto->empty() && parti.size() > 1)
        locale.su = cartella::testo_di(unisci({parti.begin(), parti.end() - 1}));
    const auto base = cartella::componenti(*radice);
    locale.briciole.push_back(
        base.empty() || base.back().has_root_directory() ? "/" : cartella::testo_di(base.back()));
    for (const fs::path& parte : *sotto)
        locale.briciole.push_back(cartella::testo_di(parte));
}

} // namespace

void to_json(nlohmann::ordered_json& json, const Sottocartella& s) {
    json = nlohmann::ordered_json::object();
    json["nome"] = s.nome;
    json["percorso"] = cartella::testo_di(s.percorso);
    json["quanti"] = s.quanti;
}

void to_json(nlohmann::ordered_json& json, const Locale& l) {
    json = nlohmann::ordered_json::object();
    json["cartella"] = l.cartella;
    json["righe"] = l.righe;
    json["saltati"] = l.saltati;
    json["rinominati"] = l.rinominati;
    json["cartelle"] = l.cartelle;
    // With no way up the key is still there, holding null.
    json["su"] = l.su ? nlohmann::ordered_json(*l.su) : nlohmann::ordered_json();
    json["briciole"] = l.briciole;
}

std::vector<Sottocartella> sottocartelle(const fs::path& cartella) {
    std::vector<Sottocartella> trovate;
    std::error_code ec;
    fs::directory_iterator elenco(cartella, ec);
    // A folder that cannot be opened sets ec, so the loop does not start; an error midway keeps
    // what was found so far.
    for (; !ec && elenco != fs::directory_iterator(); elenco.increment(ec))
        if (si_vede(*elenco))
            trovate.push_back(
                {elenco->path().filename().string(), elenco->path(), conta_tessaril(elenco->path(), 3)});
    // Stable, so that names differing just in case keep the order in which the folder listed them.
    std::stable_sort(trovate.begin(), trovate.end(), [](const Sottocartella& a, const Sottocartella& b) {
        return testo::minuscole(a.nome) < testo::minuscole(b.nome);
    });
    return trovate;
}

modello::Righe righe_di(const SlotMap& programmi, const std::set<std::uint16_t>& senza_etichetta) {
    modello::Righe righe;
    righe.reserve(programmi.size());
    for (const auto& [numero, programma] : programmi) {
        righe.push_back(modello::riga(numero, programma));
        if (senza_etichetta.contains(numero)) righe.back().etichetta.clear();
    }
    return righe;
}

std::size_t conta_tessaril(const fs::path& cartella, std::uint8_t profondita) {
    std::size_t n = 0;
    std::error_code ec;
    fs::directory_iterator elenco(cartella, ec);
    for (; !ec && elenco != fs::directory_iterator(); elenco.increment(ec)) {
        // Kept apart from ec, so an entry whose type cannot be read does not end the walk.
        std::error_code tipo;
        if (elenco->is_directory(tipo)) {
            // The check keeps the unsigned depth from passing below 0 and wrapping to 255; the
            // limit also ends a walk through links that lead back up.
            if (profondita > 0) n += conta_tessaril(elenco->path(), profondita - 1);
        } else if (ha_estensione(elenco->path(), "tessaril")) {
            ++n;
        }
    }
    return n;
}

Result<Locale, std::string> apri_cartella(stato::Stato& stato, const std::string& percorso_testo) {
    const auto percorso = cartella::percorso_di(percorso_testo);
    if (!percorso) return fail(atomic::IoError::from_errno(EINVAL).text);
    auto letta = file_programma::leggi_cartella(*percorso);
    if (!letta) return fail(letta.error().text);

    Locale locale;
    locale.cartella = percorso_testo;
    // Built before the move below, which takes the programs out of letta.
    locale.righe = righe_di(letta->programmi, letta->progressivi);
    locale.saltati = letta->saltati;
    locale.rinominati = std::move(letta->rinominati);
    *stato.cartella() = std::move(letta->programmi);
    *stato.cartella_percorso() = *percorso;
    locale.cartelle = sottocartelle(*percorso);
    su_e_briciole(*percorso, locale);
    return locale;
}

} // namespace tessaril::sfoglia
