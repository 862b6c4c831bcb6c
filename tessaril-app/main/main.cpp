// Tessaril Librarian: the desktop program. It reads no arguments and no environment of its own.

#include "tessaril-app/avvio.h"
#include "tessaril-app/configurazione.h"
#include "tessaril-app/main/guscio.h"
#include "tessaril-app/scrittura.h"

#include <iostream>

int main() {
    using namespace tessaril;
    g_set_prgname("tessaril-librarian");
    const auto& configurazione = configurazione::configurazione();
    g_set_application_name(configurazione.prodotto.c_str());
    auto guscio = guscio::Guscio::crea(configurazione);
    if (!guscio) {
        std::cerr << avvio::non_parte(guscio.error());
        return 1;
    }
    return (*guscio)->esegui(
        {scrittura::migra_libreria, scrittura::migra_impronte, scrittura::migra_voci_liste}, std::cerr);
}
