// The web view: the page served from memory under tessaril://app/ with the security policy, the
// engine's settings, and what the view may do besides showing the page: every navigation away is
// refused, every permission denied, and its own context menu keeps only editing.

#include "tessaril-app/guscio/gtk/interno.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/ponte/pagina.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>

namespace tessaril::guscio {

namespace {

constexpr const char* SCHEMA = "tessaril";

void servi_pagina(WebKitURISchemeRequest* richiesta, gpointer) {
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
    GInputStream* corpo =
        g_memory_input_stream_new_from_data(risorsa->corpo.data(), gssize(risorsa->corpo.size()), nullptr);
    WebKitURISchemeResponse* risposta = webkit_uri_scheme_response_new(corpo, gint64(risorsa->corpo.size()));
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

gboolean decidi(WebKitWebView*, WebKitPolicyDecision* decisione, WebKitPolicyDecisionType tipo,
                gpointer dati) {
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* self = static_cast<Guscio::Interno*>(dati);
    WebKitNavigationAction* azione =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decisione));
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
gboolean menu_contestuale(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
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
        solo_separatori = solo_separatori &&
                          webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(l->data));
    return solo_separatori;
}

gboolean permesso(WebKitWebView*, WebKitPermissionRequest* richiesta, gpointer) {
    webkit_permission_request_deny(richiesta);
    return TRUE;
}

void processo_finito(WebKitWebView* vista, WebKitWebProcessTerminationReason, gpointer) {
    // The state lives in the back end: a fresh page finds everything again.
    webkit_web_view_reload(vista);
}

// A move to where the pointer already is, for the engine to look again at what lies under it.
void muovi_dove_sta(GtkWidget* w) {
    if (!gtk_widget_get_realized(w)) return;
    GdkWindow* finestra = gtk_widget_get_window(w);
    GdkDevice* puntatore = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(w)));
    int x = 0, y = 0;
    GdkModifierType stato{};
    gdk_window_get_device_position(finestra, puntatore, &x, &y, &stato);
    if (x < 0 || y < 0 || x >= gdk_window_get_width(finestra) || y >= gdk_window_get_height(finestra)) return;
    GdkEvent* mossa = gdk_event_new(GDK_MOTION_NOTIFY);
    mossa->motion.window = GDK_WINDOW(g_object_ref(finestra));
    mossa->motion.send_event = TRUE;
    mossa->motion.time = GDK_CURRENT_TIME;
    mossa->motion.x = x;
    mossa->motion.y = y;
    mossa->motion.state = stato;
    int sx = 0, sy = 0;
    gdk_window_get_root_coords(finestra, x, y, &sx, &sy);
    mossa->motion.x_root = sx;
    mossa->motion.y_root = sy;
    gdk_event_set_device(mossa, puntatore);
    gtk_widget_event(w, mossa);
    gdk_event_free(mossa);
}

// A press may open a sheet or a menu of the page with no word from the back end, while the engine's
// answer about the element the pointer came onto is still on its way: that tooltip would show over the
// sheet half a second later. After the release, on its turn, the engine looks again under the pointer,
// whether or not it has told the view of a tooltip yet.
gboolean rilasciato(GtkWidget* w, GdkEventButton*, gpointer) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer dati) -> gboolean {
            muovi_dove_sta(GTK_WIDGET(dati));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(w), g_object_unref);
    return FALSE;
}

} // namespace

void guarda_sotto_il_puntatore(WebKitWebView* vista) {
    // The engine has a tooltip only for an element under the pointer: with none there is nothing to
    // take away, and no move the pointer did not make reaches the page.
    if (gtk_widget_get_has_tooltip(GTK_WIDGET(vista))) muovi_dove_sta(GTK_WIDGET(vista));
}

bool della_pagina(const char* uri) {
    return uri && g_str_has_prefix(uri, ORIGINE);
}

WebKitWebView* crea_vista(Guscio::Interno& interno, WebKitUserContentManager* contenuti) {
    const auto dati = luoghi::dati_pagina();
    WebKitWebsiteDataManager* archivio =
        webkit_website_data_manager_new("base-data-directory", (dati / "dati").c_str(),
                                        "base-cache-directory", (dati / "cache").c_str(), nullptr);
    WebKitWebContext* contesto = webkit_web_context_new_with_website_data_manager(archivio);
    g_object_unref(archivio);
    webkit_web_context_register_uri_scheme(contesto, SCHEMA, servi_pagina, nullptr, nullptr);
    WebKitSecurityManager* sicurezza = webkit_web_context_get_security_manager(contesto);
    webkit_security_manager_register_uri_scheme_as_secure(sicurezza, SCHEMA);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sicurezza, SCHEMA);

    WebKitWebView* vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contesto,
                                                        "user-content-manager", contenuti, nullptr));
    g_object_unref(contesto);
    g_object_unref(contenuti);
    WebKitSettings* impostazioni = webkit_web_view_get_settings(vista);
    webkit_settings_set_enable_developer_extras(impostazioni, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(impostazioni, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(impostazioni, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(impostazioni, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(impostazioni, FALSE);
    webkit_settings_set_enable_html5_local_storage(impostazioni, TRUE);
    webkit_settings_set_enable_webgl(impostazioni, FALSE);
    webkit_settings_set_enable_webaudio(impostazioni, FALSE);
    webkit_settings_set_hardware_acceleration_policy(impostazioni, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(vista, "decide-policy", G_CALLBACK(decidi), &interno);
    g_signal_connect(vista, "context-menu", G_CALLBACK(menu_contestuale), nullptr);
    g_signal_connect(vista, "permission-request", G_CALLBACK(permesso), nullptr);
    g_signal_connect(vista, "web-process-terminated", G_CALLBACK(processo_finito), nullptr);
    g_signal_connect(vista, "button-release-event", G_CALLBACK(rilasciato), nullptr);
    return vista;
}

} // namespace tessaril::guscio
