// Tessaril Librarian: the desktop program. It reads no arguments and no environment of its own; its
// arguments are only handed on to the new version when it restarts after an update.

#include "tessaril-app/avvio/avvio.h"
#include "tessaril-app/avvio/configurazione.h"
#include "tessaril-app/guscio/gtk/guscio.h"
#include "tessaril-app/ponte/ponte.h"

#include <iostream>

int main(int argc, char** argv) {
    using namespace tessaril;
    g_set_prgname("tessaril-librarian");
    const auto& configurazione = configurazione::configurazione();
    g_set_application_name(configurazione.prodotto.c_str());
    auto guscio = guscio::Guscio::crea(configurazione, {argv + 1, argv + argc});
    if (!guscio) {
        std::cerr << avvio::non_parte(guscio.error());
        return 1;
    }
    return (*guscio)->esegui(ponte::avvio_del_programma(), std::cerr);
}
