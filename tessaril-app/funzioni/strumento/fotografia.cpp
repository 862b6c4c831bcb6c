#include "tessaril-app/funzioni/strumento/fotografia.h"

#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-library/giornale.h"

#include <utility>

namespace tessaril::strumento {

using stato::Stato;

Result<Copia, std::string> fotografia_di(eventi::Eventi& eventi, Stato& stato,
                                         const snapshot::Libreria& libreria,
                                         const std::optional<snapshot::Snapshot>& fonte,
                                         const std::optional<std::vector<slot::Slot>>& da_leggere) {
    auto link = collega(stato, libreria);
    if (!link) return fail(std::move(link).error());

    const std::vector<slot::Slot> lista = da_leggere ? *da_leggere : tutti_gli_slot();
    auto builder = snapshot::SnapshotBuilder::da(libreria, program::FORMAT_SIZE, lista, fonte);
    Copia copia;
    auto letta = leggi_slot(eventi, ***link, lista, "backup", 8,
                            [&](slot::Slot s, program::Program programma) -> Result<void, std::string> {
                                if (auto messo = builder.add(s, programma); !messo)
                                    return fail(snapshot::to_string(messo.error()));
                                copia.letti.insert_or_assign(s, std::move(programma));
                                return {};
                            });
    if (!letta) {
        const Fermata& fermata = letta.error();
        if (!fermata.link) return fail(fermata.perche);
        (void)std::move(builder).abandon(fermata.perche + " at slot " + slot::show(fermata.slot));
        return fail("the safety copy stopped at " + std::to_string(fermata.fatte) + " of " +
                    std::to_string(lista.size()) + " (" + fermata.perche +
                    "). Nothing was written: without a complete copy we do not start.");
    }
    auto finita = std::move(builder).finish();
    if (!finita) return fail(snapshot::to_string(finita.error()));
    copia.snapshot = libreria.solo_se_nuova(std::move(*finita));
    return copia;
}

snapshot::Snapshot con_le_scritte(const snapshot::Libreria& libreria, const snapshot::Snapshot& snapshot) {
    snapshot::Snapshot aggiornata = snapshot;
    for (const auto& [s, scritta] : giornale::scritte_dopo(libreria, snapshot.taken, snapshot.id)) {
        if (!scritta.confermata) continue;
        if (!scritta.confermato_id || !scritta.contatore) return snapshot;
        aggiornata.voci.insert_or_assign(s, snapshot::Voce{*scritta.confermato_id, *scritta.contatore});
        if (!libreria.program(aggiornata, s)) return snapshot;
    }
    return aggiornata;
}

Result<SlotMap, snapshot::SnapshotError> programmi_di(const snapshot::Libreria& libreria,
                                                      const snapshot::Snapshot& snapshot) {
    SlotMap programmi;
    for (const auto& [s, voce] : snapshot.voci) {
        auto programma = libreria.program(snapshot, s);
        if (!programma) return fail(std::move(programma).error());
        programmi.insert_or_assign(s, std::move(*programma));
    }
    return programmi;
}

} // namespace tessaril::strumento
