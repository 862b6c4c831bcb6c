#include "tessaril-app/guscio/gtk/guscio.h"

#include "tessaril-app/aggiornatore/installazione.h"
#include "tessaril-app/avvio/configurazione.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/ponte/menu.h"
#include "tessaril-app/ponte/pagina.h"
#include "tessaril-app/ponte/ponte.h"
#include "tessaril-app/ponte/tabella.h"
#include "tessaril-app/stato/applicazione.h"
#include "tessaril-app/stato/stato.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

namespace tessaril::guscio {

namespace {

constexpr const char* SCHEMA = "tessaril";
constexpr const char* ORIGINE = "tessaril://app/";

using Json = tabella::Json;

bool della_pagina(const char* uri) {
    return uri && g_str_has_prefix(uri, ORIGINE);
}

// Messages for the page, from any thread, delivered on the main thread in the order they were given.
class Uscita {
  public:
    explicit Uscita(WebKitWebView* vista) : vista_(vista) {}
    ~Uscita() { stacca(); }

    void metti(std::string messaggio) {
        std::lock_guard presa(lock_);
        if (!vista_) return;
        coda_.push_back(std::move(messaggio));
        if (!sorgente_) sorgente_ = g_idle_add(svuota, this);
    }

    // The view is being destroyed: what is still queued, and whatever comes later, is lost.
    void stacca() {
        std::lock_guard presa(lock_);
        vista_ = nullptr;
        coda_.clear();
        if (sorgente_) g_source_remove(std::exchange(sorgente_, 0));
    }

  private:
    static gboolean svuota(gpointer dati) {
        auto* self = static_cast<Uscita*>(dati);
        std::deque<std::string> coda;
        {
            std::lock_guard presa(self->lock_);
            coda.swap(self->coda_);
            self->sorgente_ = 0;
        }
        for (const auto& messaggio : coda) {
            GVariantBuilder argomenti;
            g_variant_builder_init(&argomenti, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&argomenti, "{sv}", "m", g_variant_new_string(messaggio.c_str()));
            // A page that is gone or not there yet cannot take it: the message is lost, as a failed
            // event is.
            webkit_web_view_call_async_javascript_function(
                self->vista_, "window.__TESSARIL_PONTE__.ricevi(m)", -1, g_variant_builder_end(&argomenti),
                nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        return G_SOURCE_REMOVE;
    }

    WebKitWebView* vista_;
    std::mutex lock_;
    std::deque<std::string> coda_;
    guint sorgente_ = 0;
};

class AppGtk : public applicazione::App {
  public:
    AppGtk(Uscita& uscita, std::vector<std::string> argomenti)
        : uscita_(uscita), argomenti_(std::move(argomenti)) {}

    Result<void, std::string> emetti(const std::string& nome, const nlohmann::ordered_json& dati) override {
        uscita_.metti(ponte::messaggio_evento(nome, dati));
        return {};
    }

    // An installed program keeps its resources in its installed folder; a build keeps them beside it.
    std::filesystem::path cartella_risorse() const override {
        const auto programma = luoghi::cartella_del_programma();
        return aggiornatore::installata(programma).value_or(programma);
    }

    // The file manager is asked over D-Bus to show the item itself; when it cannot be, the folder that
    // holds it is opened. The item is never handed to an opener, which might run it.
    Result<void, std::string> mostra(const std::filesystem::path& percorso) override {
        GFile* file = g_file_new_for_path(percorso.c_str());
        GFile* genitore = g_file_get_parent(file);
        gchar* uri = g_file_get_uri(file);
        gchar* uri_cartella = g_file_get_uri(genitore ? genitore : file);
        g_object_unref(file);
        if (genitore) g_object_unref(genitore);
        GError* errore = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &errore);
        if (!bus) {
            g_clear_error(&errore);
            auto aperto = apri_indirizzo(uri_cartella);
            g_free(uri);
            g_free(uri_cartella);
            return aperto;
        }
        const gchar* uri_elenco[] = {uri, nullptr};
        // Answered once the request is on its way: waiting for a file manager that is being started
        // would hold the window still.
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uri_elenco, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
            +[](GObject* origine, GAsyncResult* esito, gpointer dati) {
                GError* e = nullptr;
                GVariant* risposta = g_dbus_connection_call_finish(G_DBUS_CONNECTION(origine), esito, &e);
                if (risposta) {
                    g_variant_unref(risposta);
                } else {
                    g_clear_error(&e);
                    g_app_info_launch_default_for_uri(static_cast<gchar*>(dati), nullptr, nullptr);
                }
                g_free(dati);
            },
            uri_cartella);
        g_object_unref(bus);
        g_free(uri);
        return {};
    }

    Result<void, std::string> apri_indirizzo(const std::string& indirizzo) override {
        GError* errore = nullptr;
        if (g_app_info_launch_default_for_uri(indirizzo.c_str(), nullptr, &errore)) return {};
        std::string testo = errore && errore->message ? errore->message : "no application opens it";
        g_clear_error(&errore);
        return fail(std::move(testo));
    }

    std::string chiave_aggiornamenti() const override {
        return configurazione::configurazione().chiave_aggiornamenti;
    }

    std::optional<std::filesystem::path> installazione() const override {
        return aggiornatore::installata(luoghi::cartella_del_programma());
    }

    // The new program is started before this one ends, at once: nothing here is left to finish, as the
    // update is refused while a write runs.
    Result<void, std::string> riavvia(const std::filesystem::path& eseguibile) override {
        if (auto partito = aggiornatore::rilancia(eseguibile, argomenti_); !partito) return partito;
        std::_Exit(0);
    }

  private:
    Uscita& uscita_;
    const std::vector<std::string> argomenti_;
};

// The Undo or Redo item as the back end changes it; the change is made on the main thread.
class VoceGtk : public menu::VoceMenu {
  public:
    // Null once the window is destroyed: the item went with it.
    void tieni(GtkMenuItem* voce) { voce_ = voce; }

    void imposta(const std::string& etichetta, bool attiva) override {
        if (!voce_) return;
        struct Cambio {
            GtkMenuItem* voce;
            std::string etichetta;
            bool attiva;
        };
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer dati) {
                auto* c = static_cast<Cambio*>(dati);
                gtk_menu_item_set_label(c->voce, c->etichetta.c_str());
                gtk_widget_set_sensitive(GTK_WIDGET(c->voce), c->attiva);
                return G_SOURCE_REMOVE;
            },
            new Cambio{voce_, etichetta, attiva}, [](gpointer dati) { delete static_cast<Cambio*>(dati); });
    }

  private:
    GtkMenuItem* voce_ = nullptr;
};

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

} // namespace

struct Guscio::Interno {
    configurazione::Configurazione configurazione;
    GtkWidget* finestra = nullptr;
    GtkWidget* barra = nullptr;
    WebKitWebView* vista = nullptr;
    GtkAccelGroup* acceleratori = nullptr;
    std::map<std::string, GtkMenuItem*, std::less<>> voci;
    std::vector<std::string> rifiutate;

    std::unique_ptr<Uscita> uscita;
    std::unique_ptr<AppGtk> app;
    VoceGtk undo_gtk, rifai_gtk;
    menu::VoceUndo voce_undo;
    menu::VoceRifai voce_rifai;
    std::unique_ptr<stato::Stato> stato;
    ponte::Servizi servizi;
    // Last, so it goes first: it waits for the tasks that still use everything above.
    std::unique_ptr<tabella::Gestore> gestore;

    ~Interno() {
        gestore.reset();
        // Quit and the window manager's close button destroy the window before this runs.
        if (finestra) gtk_widget_destroy(finestra);
    }

    // However the window goes, the widgets in it go with it: nothing may reach them afterwards.
    static void distrutta(GtkWidget*, gpointer dati) {
        auto* self = static_cast<Interno*>(dati);
        self->uscita->stacca();
        self->undo_gtk.tieni(nullptr);
        self->rifai_gtk.tieni(nullptr);
        self->voci.clear();
        self->finestra = nullptr;
        self->barra = nullptr;
        self->vista = nullptr;
        if (gtk_main_level() > 0) gtk_main_quit();
    }

    // ---- The page from memory ----

    static void servi_pagina(WebKitURISchemeRequest* richiesta, gpointer) {
        const auto risorsa = della_pagina(webkit_uri_scheme_request_get_uri(richiesta))
                                 ? pagina::trova(webkit_uri_scheme_request_get_path(richiesta))
                                 : std::nullopt;
        if (!risorsa) {
            GError* errore = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(richiesta, errore);
            g_error_free(errore);
            return;
        }
        // The decoded files live as long as the program, so the stream only looks at them.
        GInputStream* corpo = g_memory_input_stream_new_from_data(risorsa->corpo.data(),
                                                                  gssize(risorsa->corpo.size()), nullptr);
        WebKitURISchemeResponse* risposta =
            webkit_uri_scheme_response_new(corpo, gint64(risorsa->corpo.size()));
        webkit_uri_scheme_response_set_status(risposta, 200, "OK");
        // WebKit wants the bare media type here; the page and its files are all UTF-8, as the page declares.
        const std::string_view tipo = risorsa->tipo.substr(0, risorsa->tipo.find(';'));
        webkit_uri_scheme_response_set_content_type(risposta, std::string(tipo).c_str());
        SoupMessageHeaders* intestazioni = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // With headers of its own the response takes its type from them, not from the setting above.
        soup_message_headers_append(intestazioni, "Content-Type", std::string(risorsa->tipo).c_str());
        for (const auto& [nome, valore] : pagina::intestazioni())
            soup_message_headers_append(intestazioni, nome.c_str(), valore.c_str());
        webkit_uri_scheme_response_set_http_headers(risposta, intestazioni);
        webkit_uri_scheme_request_finish_with_response(richiesta, risposta);
        g_object_unref(risposta);
        g_object_unref(corpo);
    }

    // ---- Calls from the page ----

    static void messaggio(WebKitUserContentManager*, WebKitJavascriptResult* risultato, gpointer dati) {
        auto* self = static_cast<Interno*>(dati);
        // Only the page itself may call; anything else the view might show gets no hearing.
        if (!self->gestore || !self->vista || !della_pagina(webkit_web_view_get_uri(self->vista))) return;
        JSCValue* valore = webkit_javascript_result_get_js_value(risultato);
        if (!jsc_value_is_string(valore)) return;
        gchar* testo = jsc_value_to_string(valore);
        Uscita* uscita = self->uscita.get();
        ponte::ricevi(testo, *self->gestore, self->servizi,
                      [uscita](std::string risposta) { uscita->metti(std::move(risposta)); });
        g_free(testo);
    }

    // ---- Navigation, windows, menus of the view ----

    static gboolean decidi(WebKitWebView*, WebKitPolicyDecision* decisione, WebKitPolicyDecisionType tipo,
                           gpointer dati) {
        if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* self = static_cast<Interno*>(dati);
        WebKitNavigationAction* azione = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decisione));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(azione));
        if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && della_pagina(uri)) {
            webkit_policy_decision_use(decisione);
        } else {
            self->rifiutate.emplace_back(uri ? uri : "");
            webkit_policy_decision_ignore(decisione);
        }
        return TRUE;
    }

    // Only editing survives in the view's own context menu; the page draws every other menu itself.
    static gboolean menu_contestuale(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                     gpointer) {
        static constexpr std::array tenute = {
            WEBKIT_CONTEXT_MENU_ACTION_CUT,
            WEBKIT_CONTEXT_MENU_ACTION_COPY,
            WEBKIT_CONTEXT_MENU_ACTION_PASTE,
            WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
            WEBKIT_CONTEXT_MENU_ACTION_DELETE,
            WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
            WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
            WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
            WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
            WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
            WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
            WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
            WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
            WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
        };
        std::vector<WebKitContextMenuItem*> via;
        for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
            auto* voce = static_cast<WebKitContextMenuItem*>(l->data);
            if (std::find(tenute.begin(), tenute.end(), webkit_context_menu_item_get_stock_action(voce)) ==
                tenute.end())
                via.push_back(voce);
        }
        for (auto* voce : via)
            webkit_context_menu_remove(menu, voce);
        bool solo_separatori = true;
        for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
            solo_separatori = solo_separatori && webkit_context_menu_item_is_separator(
                                                     static_cast<WebKitContextMenuItem*>(l->data));
        return solo_separatori;
    }

    static gboolean permesso(WebKitWebView*, WebKitPermissionRequest* richiesta, gpointer) {
        webkit_permission_request_deny(richiesta);
        return TRUE;
    }

    static void processo_finito(WebKitWebView* vista, WebKitWebProcessTerminationReason, gpointer) {
        // The state lives in the back end: a fresh page finds everything again.
        webkit_web_view_reload(vista);
    }

    // ---- Files dropped on the window ----

    static bool da_fuori_con_file(GtkWidget*, GdkDragContext* contesto) {
        return !gtk_drag_get_source_widget(contesto) &&
               g_list_find(gdk_drag_context_list_targets(contesto),
                           gdk_atom_intern_static_string("text/uri-list")) != nullptr;
    }

    static gboolean trascina_sopra(GtkWidget* vista, GdkDragContext* contesto, gint, gint, guint tempo,
                                   gpointer) {
        // Left to the view, a dropped file would replace the page.
        if (!da_fuori_con_file(vista, contesto)) return FALSE;
        gdk_drag_status(contesto, GDK_ACTION_COPY, tempo);
        return TRUE;
    }

    static void trascina_via(GtkWidget* vista, GdkDragContext* contesto, guint, gpointer) {
        if (da_fuori_con_file(vista, contesto)) g_signal_stop_emission_by_name(vista, "drag-leave");
    }

    static gboolean lascia(GtkWidget* vista, GdkDragContext* contesto, gint, gint, guint tempo, gpointer) {
        if (!da_fuori_con_file(vista, contesto)) return FALSE;
        gtk_drag_get_data(vista, contesto, gdk_atom_intern_static_string("text/uri-list"), tempo);
        return TRUE;
    }

    static void ricevuti(GtkWidget* vista, GdkDragContext* contesto, gint, gint, GtkSelectionData* selezione,
                         guint, guint tempo, gpointer dati) {
        if (!da_fuori_con_file(vista, contesto)) return;
        g_signal_stop_emission_by_name(vista, "drag-data-received");
        gchar** uri = gtk_selection_data_get_uris(selezione);
        const auto percorsi = uri ? file_rilasciati(uri) : std::vector<std::string>();
        g_strfreev(uri);
        gtk_drag_finish(contesto, !percorsi.empty(), FALSE, tempo);
        if (!percorsi.empty())
            eventi::manda(*static_cast<Interno*>(dati)->app, ponte::FILE_RILASCIATI, percorsi);
    }

    // ---- The directory chooser ----

    void scegli_cartella(const Json& argomenti, tabella::Risposta risposta) {
        const Json opzioni =
            argomenti.is_object() ? argomenti.value("options", Json::object()) : Json::object();
        auto testo = [&](const char* chiave) {
            return opzioni.is_object() && opzioni.contains(chiave) && opzioni[chiave].is_string()
                       ? opzioni[chiave].get<std::string>()
                       : std::string();
        };
        GtkFileChooserNative* scelta =
            gtk_file_chooser_native_new(testo("title").c_str(), GTK_WINDOW(finestra),
                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(scelta), TRUE);
        if (const std::string inizio = testo("defaultPath"); !inizio.empty())
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(scelta), inizio.c_str());
        g_signal_connect(
            scelta, "response", G_CALLBACK(+[](GtkNativeDialog* dialogo, gint esito, gpointer dati) {
                std::unique_ptr<tabella::Risposta> risposta(static_cast<tabella::Risposta*>(dati));
                Json percorso;
                if (esito == GTK_RESPONSE_ACCEPT) {
                    gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialogo));
                    if (f) percorso = f;
                    g_free(f);
                }
                (*risposta)(percorso);
                g_object_unref(dialogo);
            }),
            new tabella::Risposta(std::move(risposta)));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(scelta));
    }

    // ---- The menu ----

    static void cliccata(GtkMenuItem* voce, gpointer dati) {
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(voce), "id"));
        eventi::manda(*static_cast<Interno*>(dati)->app, menu::EVENTO, id);
    }

    GtkWidget* costruisci(const std::vector<menu::Elemento>& elementi) {
        GtkWidget* contenitore = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(contenitore), acceleratori);
        for (const auto& e : elementi) {
            GtkWidget* voce = e.tipo == menu::Tipo::separatore
                                  ? gtk_separator_menu_item_new()
                                  : gtk_menu_item_new_with_label(e.etichetta.c_str());
            gtk_menu_shell_append(GTK_MENU_SHELL(contenitore), voce);
            switch (e.tipo) {
            case menu::Tipo::separatore:
                break;
            case menu::Tipo::sottomenu:
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(voce), costruisci(e.figli));
                break;
            case menu::Tipo::nascondi:
                g_signal_connect_swapped(voce, "activate", G_CALLBACK(gtk_window_iconify), finestra);
                break;
            case menu::Tipo::esci: {
                // Quit alone takes its keys for real; it is none of the page's shortcuts.
                const auto t = menu::tasto(e.acceleratore);
                gtk_widget_add_accelerator(voce, "activate", acceleratori,
                                           gdk_keyval_from_name(t.tasto.c_str()), GDK_CONTROL_MASK,
                                           GTK_ACCEL_VISIBLE);
                g_signal_connect_swapped(voce, "activate", G_CALLBACK(gtk_widget_destroy), finestra);
                break;
            }
            case menu::Tipo::voce: {
                if (!e.acceleratore.empty()) {
                    // Shown, never bound: the page handles the keys, so Enter, Ctrl+A and Ctrl+Z keep
                    // working in its text fields.
                    const auto t = menu::tasto(e.acceleratore);
                    std::string nome = t.tasto == "Enter" ? "Return" : t.tasto;
                    if (nome.size() == 1) nome[0] = char(std::tolower(static_cast<unsigned char>(nome[0])));
                    gtk_accel_label_set_accel(
                        GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(voce))), gdk_keyval_from_name(nome.c_str()),
                        GdkModifierType((t.ctrl ? GDK_CONTROL_MASK : 0) | (t.shift ? GDK_SHIFT_MASK : 0)));
                }
                gtk_widget_set_sensitive(voce, e.attiva);
                g_object_set_data_full(G_OBJECT(voce), "id", g_strdup(e.id.c_str()), g_free);
                g_signal_connect(voce, "activate", G_CALLBACK(cliccata), this);
                voci.emplace(e.id, GTK_MENU_ITEM(voce));
                break;
            }
            }
        }
        return contenitore;
    }

    void costruisci_barra() {
        for (const auto& m : menu::barra()) {
            GtkWidget* titolo = gtk_menu_item_new_with_label(m.titolo.c_str());
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(titolo), costruisci(m.elementi));
            gtk_menu_shell_append(GTK_MENU_SHELL(barra), titolo);
        }
        undo_gtk.tieni(voci.at(menu::ID_UNDO));
        rifai_gtk.tieni(voci.at(menu::ID_RIFAI));
        voce_undo.tieni(undo_gtk);
        voce_rifai.tieni(rifai_gtk);
        gtk_widget_show_all(barra);
    }
};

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

    const auto dati = luoghi::dati_pagina();
    WebKitWebsiteDataManager* archivio =
        webkit_website_data_manager_new("base-data-directory", (dati / "dati").c_str(),
                                        "base-cache-directory", (dati / "cache").c_str(), nullptr);
    WebKitWebContext* contesto = webkit_web_context_new_with_website_data_manager(archivio);
    g_object_unref(archivio);
    webkit_web_context_register_uri_scheme(contesto, SCHEMA, Interno::servi_pagina, nullptr, nullptr);
    WebKitSecurityManager* sicurezza = webkit_web_context_get_security_manager(contesto);
    webkit_security_manager_register_uri_scheme_as_secure(sicurezza, SCHEMA);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sicurezza, SCHEMA);

    WebKitUserContentManager* contenuti = webkit_user_content_manager_new();
    const gchar* ammessi[] = {"tessaril://app/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        std::string(pagina::script_ponte()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ammessi, nullptr);
    webkit_user_content_manager_add_script(contenuti, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(contenuti, "tessaril");
    g_signal_connect(contenuti, "script-message-received::tessaril", G_CALLBACK(Interno::messaggio), i.get());

    i->vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contesto,
                                            "user-content-manager", contenuti, nullptr));
    g_object_unref(contesto);
    g_object_unref(contenuti);
    WebKitSettings* impostazioni = webkit_web_view_get_settings(i->vista);
    webkit_settings_set_enable_developer_extras(impostazioni, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(impostazioni, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(impostazioni, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(impostazioni, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(impostazioni, FALSE);
    webkit_settings_set_enable_html5_local_storage(impostazioni, TRUE);
    webkit_settings_set_enable_webgl(impostazioni, FALSE);
    webkit_settings_set_enable_webaudio(impostazioni, FALSE);
    webkit_settings_set_hardware_acceleration_policy(impostazioni, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(i->vista, "decide-policy", G_CALLBACK(Interno::decidi), i.get());
    g_signal_connect(i->vista, "context-menu", G_CALLBACK(Interno::menu_contestuale), nullptr);
    g_signal_connect(i->vista, "permission-request", G_CALLBACK(Interno::permesso), nullptr);
    g_signal_connect(i->vista, "web-process-terminated", G_CALLBACK(Interno::processo_finito), nullptr);
    g_signal_connect(i->vista, "drag-motion", G_CALLBACK(Interno::trascina_sopra), nullptr);
    g_signal_connect(i->vista, "drag-leave", G_CALLBACK(Interno::trascina_via), nullptr);
    g_signal_connect(i->vista, "drag-drop", G_CALLBACK(Interno::lascia), nullptr);
    g_signal_connect(i->vista, "drag-data-received", G_CALLBACK(Interno::ricevuti), i.get());

    i->uscita = std::make_unique<Uscita>(i->vista);
    i->app = std::make_unique<AppGtk>(*i->uscita, std::move(argomenti));
    i->servizi.emplace(ponte::SCEGLI_CARTELLA,
                       [self = i.get()](const Json& argomenti, tabella::Risposta risposta) {
                           self->scegli_cartella(argomenti, std::move(risposta));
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
    g_signal_connect(i->finestra, "destroy", G_CALLBACK(Interno::distrutta), i.get());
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
    i.costruisci_barra();
    i.gestore = std::make_unique<tabella::Gestore>(
        tabella::comandi(), tabella::Contesto{*i.stato, *i.app, i.voce_undo, i.voce_rifai});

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

std::vector<std::string> file_rilasciati(const char* const* uri) {
    std::vector<std::string> percorsi;
    for (; *uri; ++uri) {
        gchar* macchina = nullptr;
        gchar* percorso = g_filename_from_uri(*uri, &macchina, nullptr);
        // A file on another machine is not one this program can open.
        if (percorso && (!macchina || g_str_equal(macchina, "localhost"))) percorsi.emplace_back(percorso);
        g_free(percorso);
        g_free(macchina);
    }
    return percorsi;
}

} // namespace tessaril::guscio
