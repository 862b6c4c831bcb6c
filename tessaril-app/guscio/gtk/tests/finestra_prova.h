#pragma once
// Driving the real window from inside its own process: running its main loop until a condition holds,
// asking the page, pressing and moving as a person does on the X server, and taking pictures of it.

#include "tessaril-app/ponte/tabella.h"

#include <gtest/gtest.h>
// After gtest: the X headers define names such as None.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace tessaril::guscio::prova {

using Json = tabella::Json;

// Runs the main loop until `fatto` holds; the time limit only guards against a test that would hang.
inline bool aspetta(const std::function<bool()>& fatto,
                    std::chrono::seconds limite = std::chrono::seconds(120)) {
    const auto fine = std::chrono::steady_clock::now() + limite;
    // A heartbeat, so the blocking iteration wakes up to look at the condition again.
    const guint battito = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = true;
    while (!fatto()) {
        if (std::chrono::steady_clock::now() > fine) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(battito);
    return ok;
}

// Runs `corpo` as the body of an async function in the page and answers its value as JSON.
inline Json valuta(WebKitWebView* vista, const std::string& corpo) {
    struct Esito {
        bool fatto = false;
        Json valore;
    } esito;
    webkit_web_view_call_async_javascript_function(
        vista, corpo.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* sorgente, GAsyncResult* risultato, gpointer dati) {
            auto* e = static_cast<Esito*>(dati);
            GError* errore = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(sorgente),
                                                                                risultato, &errore);
            if (errore) {
                e->valore = {{"eccezione", errore->message}};
                g_error_free(errore);
            } else {
                gchar* json = jsc_value_to_json(v, 0);
                e->valore = json ? Json::parse(json) : Json();
                g_free(json);
                g_object_unref(v);
            }
            e->fatto = true;
        },
        &esito);
    EXPECT_TRUE(aspetta([&] { return esito.fatto; })) << corpo;
    return esito.valore;
}

// A page condition, looked at again until it holds while the page has no order under way (a click
// then finds the page free, as a user's would). The limit leaves a whole reading of the instrument time
// to finish under the sanitizers on a busy machine.
inline bool aspetta_pagina(WebKitWebView* vista, const std::string& condizione,
                           std::chrono::seconds limite = std::chrono::seconds(300)) {
    return aspetta(
        [&] {
            return valuta(vista, "return (await import('tessaril://app/moduli/impegno.js')).libero() && !!(" +
                                     condizione + ")") == true;
        },
        limite);
}

// The page has drawn what it changed last.
inline void disegnata(WebKitWebView* vista) {
    valuta(vista, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))");
}

// Where on the screen the middle of the page's element is.
inline std::pair<int, int> sullo_schermo(WebKitWebView* vista, GtkWindow* finestra,
                                         const std::string& selettore) {
    const Json r = valuta(vista, "const r = document.querySelector(" + Json(selettore).dump() +
                                     ").getBoundingClientRect(); return [Math.round(r.x + r.width / 2), "
                                     "Math.round(r.y + r.height / 2)]");
    int x = 0, y = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(vista), GTK_WIDGET(finestra), r[0].get<int>(),
                                     r[1].get<int>(), &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(finestra)), &ox, &oy);
    return {ox + x, oy + y};
}

inline Display* display_x() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// The pointer moves onto the page's element, as a person's does.
inline void punta(WebKitWebView* vista, GtkWindow* finestra, const std::string& selettore) {
    const auto [sx, sy] = sullo_schermo(vista, finestra, selettore);
    XTestFakeMotionEvent(display_x(), -1, sx, sy, CurrentTime);
    XFlush(display_x());
}

// A press and release of the first button where the pointer is.
inline void premi() {
    XTestFakeButtonEvent(display_x(), 1, True, CurrentTime);
    XTestFakeButtonEvent(display_x(), 1, False, CurrentTime);
    XFlush(display_x());
}

// The tooltip GTK shows now, or null.
inline GtkWidget* suggerimento() {
    GList* finestre = gtk_window_list_toplevels();
    GtkWidget* trovata = nullptr;
    for (GList* l = finestre; l; l = l->next)
        if (gtk_window_get_type_hint(GTK_WINDOW(l->data)) == GDK_WINDOW_TYPE_HINT_TOOLTIP &&
            gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            trovata = GTK_WIDGET(l->data);
    g_list_free(finestre);
    return trovata;
}

// Leaves a picture of the whole screen, tooltips included, in the build folder's pictures, for people
// to look at.
inline void fotografa(const std::string& nome) {
    const char* build = std::getenv("TESSARIL_BUILD_DIR");
    const auto cartella = std::filesystem::path(build ? build : ".") / "schermate";
    std::filesystem::create_directories(cartella);
    GdkWindow* radice = gdk_get_default_root_window();
    GdkPixbuf* immagine =
        gdk_pixbuf_get_from_window(radice, 0, 0, gdk_window_get_width(radice), gdk_window_get_height(radice));
    ASSERT_NE(immagine, nullptr);
    const auto file = (cartella / nome).string();
    EXPECT_TRUE(gdk_pixbuf_save(immagine, file.c_str(), "png", nullptr, nullptr)) << file;
    g_object_unref(immagine);
}

} // namespace tessaril::guscio::prova
