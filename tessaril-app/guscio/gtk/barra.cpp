// The native menu bar, built from the menu table: custom items hand their id to the page, Hide and
// Quit are the window's own (Quit asks the page first when work would be lost), and Undo and Redo are
// relabelled by the back end.

#include "tessaril-app/guscio/gtk/interno.h"

#include <cctype>

namespace tessaril::guscio {

void VoceGtk::imposta(const std::string& etichetta, bool attiva) {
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

namespace {

void cliccata(GtkMenuItem* voce, gpointer dati) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(voce), "id"));
    eventi::manda(*static_cast<Guscio::Interno*>(dati)->app, menu::EVENTO, id);
}

void esci(GtkMenuItem*, gpointer dati) {
    chiedi_di_uscire(*static_cast<Guscio::Interno*>(dati));
}

GtkWidget* costruisci(Guscio::Interno& interno, const std::vector<menu::Elemento>& elementi) {
    GtkWidget* contenitore = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(contenitore), interno.acceleratori);
    for (const auto& e : elementi) {
        GtkWidget* voce = e.tipo == menu::Tipo::separatore
                              ? gtk_separator_menu_item_new()
                              : gtk_menu_item_new_with_label(e.etichetta.c_str());
        gtk_menu_shell_append(GTK_MENU_SHELL(contenitore), voce);
        switch (e.tipo) {
        case menu::Tipo::separatore:
            break;
        case menu::Tipo::sottomenu:
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(voce), costruisci(interno, e.figli));
            break;
        case menu::Tipo::nascondi:
            g_signal_connect_swapped(voce, "activate", G_CALLBACK(gtk_window_iconify), interno.finestra);
            break;
        case menu::Tipo::esci: {
            // Quit alone takes its keys for real; it is none of the page's shortcuts.
            const auto t = menu::tasto(e.acceleratore);
            gtk_widget_add_accelerator(voce, "activate", interno.acceleratori,
                                       gdk_keyval_from_name(t.tasto.c_str()), GDK_CONTROL_MASK,
                                       GTK_ACCEL_VISIBLE);
            g_signal_connect(voce, "activate", G_CALLBACK(esci), &interno);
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
            g_signal_connect(voce, "activate", G_CALLBACK(cliccata), &interno);
            interno.voci.emplace(e.id, GTK_MENU_ITEM(voce));
            break;
        }
        }
    }
    return contenitore;
}

} // namespace

void costruisci_barra(Guscio::Interno& interno) {
    for (const auto& m : menu::barra()) {
        GtkWidget* titolo = gtk_menu_item_new_with_label(m.titolo.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(titolo), costruisci(interno, m.elementi));
        gtk_menu_shell_append(GTK_MENU_SHELL(interno.barra), titolo);
    }
    interno.undo_gtk.tieni(interno.voci.at(menu::ID_UNDO));
    interno.rifai_gtk.tieni(interno.voci.at(menu::ID_RIFAI));
    interno.voce_undo.tieni(interno.undo_gtk);
    interno.voce_rifai.tieni(interno.rifai_gtk);
    gtk_widget_show_all(interno.barra);
}

} // namespace tessaril::guscio
