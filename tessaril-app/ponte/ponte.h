#pragma once
// The messages between the page and the back end, the same in the desktop window and in the test bridge:
//   from the page: {"t": "chiamata", "id": …, "nome": "…", "args": {…}}
//   to the page:   {"t": "risposta", "id": …, "ok": true, "valore": …}
//                  {"t": "risposta", "id": …, "ok": false, "errore": "…"}
//                  {"t": "evento", "nome": "…", "payload": …}
// Names starting "guscio:" are the shell's own services and never reach the command table.

#include "tessaril-app/avvio/avvio.h"
#include "tessaril-app/ponte/tabella.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tessaril::ponte {

using Json = tabella::Json;

// The directory chooser: {"options": {"directory": true, "multiple": false, "title": "…", "defaultPath":
// "…"}}; answers the chosen path, or null when the user cancels.
inline constexpr const char* SCEGLI_CARTELLA = "guscio:scegli_cartella";
// The event of files dropped on the window; its payload is the list of their paths.
inline constexpr const char* FILE_RILASCIATI = "guscio:file_rilasciati";

using Servizio = std::function<void(const Json& argomenti, tabella::Risposta risposta)>;
using Servizi = std::map<std::string, Servizio, std::less<>>;

// Takes the answer whole: a value of hundreds of rows is moved into the message, never copied.
std::string messaggio_risposta(const Json& id, tabella::Esito esito);
std::string messaggio_evento(std::string_view nome, const Json& payload);

// Serves one message from the page on the main thread. `invia` takes the answer, perhaps later and
// from another thread; the shell delivers what it is given to the page in order. A message that is not
// a call is dropped: there is no one to answer. A call nested too deep, or giving a key twice anywhere in
// its message, is answered with that error.
void ricevi(std::string_view testo, tabella::Gestore& gestore, const Servizi& servizi,
            std::function<void(std::string)> invia);

// What the program does at start before anything can be called, the same in the window and the bridge:
// the migrations, then clearing what killed runs left in the library and the Packs folder.
avvio::Migrazioni avvio_del_programma();

} // namespace tessaril::ponte
