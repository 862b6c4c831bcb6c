#pragma once
// The window's insides, shared by the files of the shell and seen by nothing outside it: what the
// window holds, the queue of messages for the page, and the parts each file builds into the window.

#include "tessaril-app/guscio/gtk/guscio.h"
#include "tessaril-app/ponte/chiusura.h"
#include "tessaril-app/ponte/menu.h"
#include "tessaril-app/ponte/ponte.h"
#include "tessaril-app/ponte/tabella.h"
#include "tessaril-app/stato/applicazione.h"
#include "tessaril-app/stato/stato.h"

#include <deque>
#include <map>
#include <mutex>

namespace tessaril::guscio {

// Where the page is served from: only what comes from here is the page.
inline constexpr const char* ORIGINE = "tessaril://app/";

bool della_pagina(const char* uri);

// Messages for the page, from any thread, delivered on the main thread in the order they were given.
class Uscita {
  public:
    explicit Uscita(WebKitWebView* vista) : vista_(vista) {}
    ~Uscita() { stacca(); }

    void metti(std::string messaggio);
    // The view is being destroyed: what is still queued, and whatever comes later, is lost.
    void stacca();

  private:
    static gboolean svuota(gpointer dati);

    WebKitWebView* vista_;
    std::mutex lock_;
    std::deque<std::string> coda_;
    guint sorgente_ = 0;
};

// The Undo or Redo item as the back end changes it; the change is made on the main thread.
class VoceGtk : public menu::VoceMenu {
  public:
    // Null once the window is destroyed: the item went with it.
    void tieni(GtkMenuItem* voce) { voce_ = voce; }

    void imposta(const std::string& etichetta, bool attiva) override;

  private:
    GtkMenuItem* voce_ = nullptr;
};

struct Guscio::Interno {
    configurazione::Configurazione configurazione;
    GtkWidget* finestra = nullptr;
    GtkWidget* barra = nullptr;
    WebKitWebView* vista = nullptr;
    GtkAccelGroup* acceleratori = nullptr;
    std::map<std::string, GtkMenuItem*, std::less<>> voci;
    std::vector<std::string> rifiutate;

    std::unique_ptr<Uscita> uscita;
    std::unique_ptr<applicazione::App> app;
    VoceGtk undo_gtk, rifai_gtk;
    menu::VoceUndo voce_undo;
    menu::VoceRifai voce_rifai;
    chiusura::Chiusura chiusura;
    std::unique_ptr<stato::Stato> stato;
    ponte::Servizi servizi;
    // Last, so it goes first: it waits for the tasks that still use everything above.
    std::unique_ptr<tabella::Gestore> gestore;

    ~Interno();
};

// The page's script and the handler of its calls, which are heard once the setup has ended.
WebKitUserContentManager* contenuti_ponte(Guscio::Interno& interno);

// The view that shows the page from memory and refuses everything else; it takes `contenuti` over.
WebKitWebView* crea_vista(Guscio::Interno& interno, WebKitUserContentManager* contenuti);

// The engine picks the element under the pointer, and with it the tooltip, only when the pointer
// moves. After the page has heard from the back end it may have opened a sheet or its menu under a
// still pointer: a move to where the pointer already is makes the engine look again, so a tooltip of
// what now lies covered goes away.
void guarda_sotto_il_puntatore(WebKitWebView* vista);

// Files dropped on the view become an event for the page.
void accogli_file(Guscio::Interno& interno);

// What the back end asks of the desktop, through the window's message queue `interno.uscita`. `argomenti`
// are handed on when the program restarts.
std::unique_ptr<applicazione::App> crea_app(Guscio::Interno& interno, std::vector<std::string> argomenti);

// Quit and the window's close button: the window closes now, or once the page has asked the user.
void chiedi_di_uscire(Guscio::Interno& interno);

// Fills the menu bar from the menu table and hands Undo and Redo to the back end.
void costruisci_barra(Guscio::Interno& interno);

// Where the directory chooser opens for a proposed folder that may not exist yet (as the programs
// folder before the first start): the nearest folder on its way up that does, so that the proposal's
// place shows and "Choose" can take it. A path not given in full, or none at all, opens on `casa`.
std::filesystem::path cartella_di_partenza(std::string_view proposta, const std::filesystem::path& casa);

// The directory chooser the page asks for; answers the chosen path, or null when the user cancels. It
// opens on the nearest existing folder of the path the page proposes, or on the home folder.
void scegli_cartella(GtkWindow* finestra, const tabella::Json& argomenti, tabella::Risposta risposta);

} // namespace tessaril::guscio
