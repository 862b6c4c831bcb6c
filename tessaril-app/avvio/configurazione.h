#pragma once
// The application configuration built into the program: product, version, window, security policy,
// update settings and the maker's update host. One JSON text holds it all; the About sheet reads its
// rights notice and update channel from that same text.

#include <string>
#include <string_view>

namespace tessaril::configurazione {

struct Finestra {
    std::string etichetta; // "main"
    std::string pagina;    // "index.html"
    std::string titolo;
    int larghezza = 0;
    int altezza = 0;
    int larghezza_minima = 0;
    int altezza_minima = 0;
};

struct Configurazione {
    std::string prodotto;
    std::string versione;
    std::string identificatore;
    Finestra finestra;
    // The policy as configured; the shell adds the page script's hash when serving (pagina::politica).
    std::string politica;
    // The update service's one endpoint, on the maker's update host.
    std::string aggiornamenti;
    // The maker's update host, where the program's updates and the firmware, pack and archive
    // catalogues are published.
    std::string host_aggiornamenti;
    // The minisign public key every update package must be signed with, as the base64 text of its
    // two-line key file; set when the program is built (empty: this build cannot update itself).
    std::string chiave_aggiornamenti;
};

// The plain JSON copy of the configuration kept in the program.
std::string_view testo();

// The configuration, read once from `testo`; it is part of the program, so reading it cannot fail.
const Configurazione& configurazione();

// The https address of `percorso` ("/updates/…") on the maker's update host.
std::string sul_host_aggiornamenti(std::string_view percorso);

} // namespace tessaril::configurazione
