/*
 * Runs the start-up migrations handed in as functions, checks the update address and words the
 * message of a failed start.
 */
#include "tessaril-app/avvio.h"

namespace tessaril::avvio {

bool migra(const Migrazioni& migrazioni, std::ostream& err) {
    if (auto nota = migrazioni.libreria()) err << "libreria: " << *nota << "\n";
    auto impronte = migrazioni.impronte();
    // Returning here keeps the Set List step from running on a library whose format was not
    // converted.
    if (!impronte) {
        err << "Tessaril Librarian could not update its library.\n\n"
            << impronte.error() << "\n\n"
            << "Your library has NOT been touched.\n";
        return false;
    }
    // The result held a value, but the optional inside it may be empty, which writes nothing.
    if (*impronte) err << "library: " << **impronte << "\n";
    if (auto nota = migrazioni.voci_liste()) err << "library: " << *nota << "\n";
    return true;
}

Result<void, std::string> controlla(const configurazione::Configurazione& configurazione) {
    if (!configurazione.aggiornamenti.starts_with("https://"))
        return fail("updater: the endpoint " + configurazione.aggiornamenti + " is not https");
    return {};
}

std::string non_parte(std::string_view errore) {
    return "Tessaril Librarian could not start.\n\n" + std::string(errore) + "\n\n" +
           "If the message mentions 'updater', it is the update settings:\n" +
           "the address has to be https.\n";
}

} // namespace tessaril::avvio
