// The window and its life: the display opened and the window built around the menu bar and the view,
// the setup once the event loop runs, and everything the window holds let go when it closes.

#include "tessaril-app/guscio/gtk/guscio.h"

#include "tessaril-app/guscio/gtk/interno.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tessaril::guscio {

namespace {

// The window's icon: an accent ring on the seven-segment display's black, 32 × 32 RGBA.
GdkPixbuf* icona() {
    constexpr int lato = 32;
    auto* pixel = static_cast<guint8*>(g_malloc(lato * lato * 4));
    for (int y = 0; y < lato; ++y)
        for (int x = 0; x < lato; ++x) {
            guint8* p = pixel + (y * lato + x) * 4;
            const double dx = x + .5 - lato / 2.0, dy = y + .5 - lato / 2.0;
            const double r = std::sqrt(dx * dx + dy * dy);
            const bool anello = r > 8 && r < 11.5;
            const double bx = std::max(std::abs(dx) - 10, 0.0), by = std::max(std::abs(dy) - 10, 0.0);
            const bool fondo = std::sqrt(bx * bx + by * by) < 6;
            const std::array<guint8, 4> colore = anello  ? std::array<guint8, 4>{0xFF, 0x85, 0x00, 0xFF}
                                                 : fondo ? std::array<guint8, 4>{0x15, 0x13, 0x0F, 0xFF}
                                                         : std::array<guint8, 4>{0, 0, 0, 0};
            std::copy(colore.begin(), colore.end(), p);
        }
    return gdk_pixbuf_new_from_data(
        pixel, GDK_COLORSPACE_RGB, TRUE, 8, lato, lato, lato * 4, [](guchar* p, gpointer) { g_free(p); },
        nullptr);
}

// However the window goes, the widgets in it go with it: nothing may reach them afterwards.
void distrutta(GtkWidget*, gpointer dati) {
    auto* self = static_cast<Guscio::Interno*>(dati);
    self->uscita->stacca();
    self->undo_gtk.tieni(nullptr);
    self->rifai_gtk.tieni(nullptr);
    self->voci.clear();
    self->finestra = nullptr;
    self->barra = nullptr;
    self->vista = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
}

// The window manager's close button is a request to quit like Quit: the window stays until it is let go.
gboolean chiudi(GtkWidget*, GdkEvent*, gpointer dati) {
    chiedi_di_uscire(*static_cast<Guscio::Interno*>(dati));
    return TRUE;
}

} // namespace

void chiedi_di_uscire(Guscio::Interno& interno) {
    // Before the setup has ended there is no state, and nothing to lose.
    if (!interno.stato || interno.chiusura.chiedi(*interno.stato, *interno.app))
        gtk_widget_destroy(interno.finestra);
}

Guscio::Interno::~Interno() {
    gestore.reset();
    // Quit and the window manager's close button destroy the window before this runs.
    if (finestra) gtk_widget_destroy(finestra);
}

Guscio::Guscio(std::unique_ptr<Interno> interno) : interno_(std::move(interno)) {}
Guscio::~Guscio() = default;

Result<std::unique_ptr<Guscio>, std::string>
Guscio::crea(const configurazione::Configurazione& configurazione, std::vector<std::string> argomenti) {
    if (auto controllo = avvio::controlla(configurazione); !controllo) return fail(controllo.error());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = gdk_get_display_arg_name();
        return fail(std::string("cannot open the display") + (display ? std::string(" ") + display : ""));
    }
    auto i = std::make_unique<Interno>();
    i->configurazione = configurazione;
    const auto& f = configurazione.finestra;

    i->vista = crea_vista(*i, contenuti_ponte(*i));
    accogli_file(*i);
    i->uscita = std::make_unique<Uscita>(i->vista);
    i->app = crea_app(*i, std::move(argomenti));
    i->servizi.emplace(ponte::SCEGLI_CARTELLA,
                       [self = i.get()](const tabella::Json& argomenti, tabella::Risposta risposta) {
                           scegli_cartella(GTK_WINDOW(self->finestra), argomenti, std::move(risposta));
                       });

    i->finestra = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(i->finestra), f.titolo.c_str());
    gtk_window_set_role(GTK_WINDOW(i->finestra), f.etichetta.c_str());
    GdkPixbuf* immagine = icona();
    gtk_window_set_icon(GTK_WINDOW(i->finestra), immagine);
    g_object_unref(immagine);
    i->acceleratori = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(i->finestra), i->acceleratori);
    g_object_unref(i->acceleratori);
    i->barra = gtk_menu_bar_new();
    GtkWidget* colonna = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(colonna), i->barra, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(colonna), GTK_WIDGET(i->vista), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(i->finestra), colonna);
    // The sizes are the page's: the menu bar comes on top of them.
    gtk_widget_set_size_request(GTK_WIDGET(i->vista), f.larghezza_minima, f.altezza_minima);
    g_signal_connect(i->finestra, "destroy", G_CALLBACK(distrutta), i.get());
    g_signal_connect(i->finestra, "delete-event", G_CALLBACK(chiudi), i.get());
    return std::unique_ptr<Guscio>(new Guscio(std::move(i)));
}

bool Guscio::prepara(const avvio::Migrazioni& migrazioni, std::ostream& err) {
    Interno& i = *interno_;
    if (!avvio::migra(migrazioni, err)) return false;
    // The web process takes the longest part of the start, so it starts before the state and the menu
    // and comes up while they are built. No call can come before they are in place all the same: calls
    // are heard on this thread, once the setup has ended.
    const auto& f = i.configurazione.finestra;
    webkit_web_view_load_uri(i.vista, (std::string(ORIGINE) + f.pagina).c_str());
    i.stato = std::make_unique<stato::Stato>();
    costruisci_barra(i);
    i.gestore = std::make_unique<tabella::Gestore>(
        tabella::comandi(), tabella::Contesto{*i.stato, *i.app, i.voce_undo, i.voce_rifai, i.chiusura});

    int altezza_barra = 0;
    gtk_widget_get_preferred_height(i.barra, nullptr, &altezza_barra);
    gtk_window_set_default_size(GTK_WINDOW(i.finestra), f.larghezza, f.altezza + altezza_barra);
    gtk_widget_show_all(i.finestra);
    gtk_widget_grab_focus(GTK_WIDGET(i.vista));
    return true;
}

int Guscio::esegui(const avvio::Migrazioni& migrazioni, std::ostream& err) {
    struct Avvio {
        Guscio* guscio;
        const avvio::Migrazioni* migrazioni;
        std::ostream* err;
        int stato = 0;
    } avvio{this, &migrazioni, &err};
    g_idle_add(
        [](gpointer dati) {
            auto* a = static_cast<Avvio*>(dati);
            if (!a->guscio->prepara(*a->migrazioni, *a->err)) {
                a->stato = 1;
                gtk_main_quit();
            }
            return G_SOURCE_REMOVE;
        },
        &avvio);
    gtk_main();
    return avvio.stato;
}

GtkWindow* Guscio::finestra() const {
    return GTK_WINDOW(interno_->finestra);
}
WebKitWebView* Guscio::vista() const {
    return interno_->vista;
}
GtkMenuBar* Guscio::barra() const {
    return GTK_MENU_BAR(interno_->barra);
}
const std::vector<std::string>& Guscio::rifiutate() const {
    return interno_->rifiutate;
}

GtkMenuItem* Guscio::voce(std::string_view id) const {
    const auto trovata = interno_->voci.find(id);
    return trovata == interno_->voci.end() ? nullptr : trovata->second;
}

} // namespace tessaril::guscio
