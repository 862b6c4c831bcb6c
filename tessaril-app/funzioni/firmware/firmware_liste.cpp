#include "tessaril-app/funzioni/firmware/firmware_liste.h"

#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/oggetti.h"
#include "tessaril-library/snapshot.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessaril::firmware {

namespace {

// A backup's id, or one followed by "-dopo" for the lists after the update. Nothing else names a kept
// file: the folder also holds the work file the Set List commands share, which must never be written
// outside their turn.
bool nome_di_copia(std::string_view fotografia) {
    constexpr std::string_view DOPO = "-dopo";
    if (fotografia.ends_with(DOPO)) fotografia.remove_suffix(DOPO.size());
    return snapshot::id_valido(fotografia);
}

} // namespace

Result<std::string, std::string> firmware_liste(stato::Stato& stato, applicazione::App& app,
                                                const std::string& fotografia) {
    return firmware_liste_entro(stato, app, fotografia, {vorne::LIMITE_SCARICA_LISTE, SCADENZA_LISTE});
}

Result<std::string, std::string> firmware_liste_entro(stato::Stato& stato, applicazione::App& app,
                                                      const std::string& fotografia, vorne::Limiti limiti) {
    const auto strumento = vorne::dove(app);
    if (!strumento)
        return fail(std::string("Cannot find VORNE, the tool that knows how to download the Set Lists. It "
                                "should be next to this application."));
    auto libreria = luoghi::libreria(stato);
    if (!libreria) return fail(std::move(libreria).error());
    // Checked before anything is made or let go.
    if (!nome_di_copia(fotografia))
        return fail("“" + fotografia +
                    "” cannot name a saved Set List file: it must be a backup's id, alone or followed by "
                    "“-dopo”.");
    if (auto pronta = migrazione::prepara_radice(libreria->root()); !pronta) return fail(pronta.error().text);
    const auto cartella = libreria->base() / "setlists";
    if (auto fatta = atomic::create_folders(cartella); !fatta) return fail(fatta.error().text);
    const auto file = cartella / (fotografia + ".setlists");

    // The tool opens the port itself.
    stato.device()->reset();
    auto bytes = vorne::con_scadenza_dura<std::vector<std::uint8_t>>(
        limiti.duro, [strumento = *strumento, file, limite = limiti.morbido] {
            return vorne::lavoro::liste(strumento, file, limite);
        });
    if (!bytes) return fail(std::move(bytes).error());
    return oggetti::impronta(*bytes).hex();
}

} // namespace tessaril::firmware
