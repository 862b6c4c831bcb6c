// Files dropped on the window: the view would replace the page with them, so the shell takes the drop
// and hands the local paths to the page as an event.

#include "tessaril-app/guscio/gtk/interno.h"

namespace tessaril::guscio {

namespace {

bool da_fuori_con_file(GtkWidget*, GdkDragContext* contesto) {
    return !gtk_drag_get_source_widget(contesto) &&
           g_list_find(gdk_drag_context_list_targets(contesto),
                       gdk_atom_intern_static_string("text/uri-list")) != nullptr;
}

gboolean trascina_sopra(GtkWidget* vista, GdkDragContext* contesto, gint, gint, guint tempo, gpointer) {
    // Left to the view, a dropped file would replace the page.
    if (!da_fuori_con_file(vista, contesto)) return FALSE;
    gdk_drag_status(contesto, GDK_ACTION_COPY, tempo);
    return TRUE;
}

void trascina_via(GtkWidget* vista, GdkDragContext* contesto, guint, gpointer) {
    if (da_fuori_con_file(vista, contesto)) g_signal_stop_emission_by_name(vista, "drag-leave");
}

gboolean lascia(GtkWidget* vista, GdkDragContext* contesto, gint, gint, guint tempo, gpointer) {
    if (!da_fuori_con_file(vista, contesto)) return FALSE;
    gtk_drag_get_data(vista, contesto, gdk_atom_intern_static_string("text/uri-list"), tempo);
    return TRUE;
}

void ricevuti(GtkWidget* vista, GdkDragContext* contesto, gint, gint, GtkSelectionData* selezione, guint,
              guint tempo, gpointer dati) {
    if (!da_fuori_con_file(vista, contesto)) return;
    g_signal_stop_emission_by_name(vista, "drag-data-received");
    gchar** uri = gtk_selection_data_get_uris(selezione);
    const auto percorsi = uri ? file_rilasciati(uri) : std::vector<std::string>();
    g_strfreev(uri);
    gtk_drag_finish(contesto, !percorsi.empty(), FALSE, tempo);
    if (!percorsi.empty())
        eventi::manda(*static_cast<Guscio::Interno*>(dati)->app, ponte::FILE_RILASCIATI, percorsi);
}

} // namespace

void accogli_file(Guscio::Interno& interno) {
    g_signal_connect(interno.vista, "drag-motion", G_CALLBACK(trascina_sopra), nullptr);
    g_signal_connect(interno.vista, "drag-leave", G_CALLBACK(trascina_via), nullptr);
    g_signal_connect(interno.vista, "drag-drop", G_CALLBACK(lascia), nullptr);
    g_signal_connect(interno.vista, "drag-data-received", G_CALLBACK(ricevuti), &interno);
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
