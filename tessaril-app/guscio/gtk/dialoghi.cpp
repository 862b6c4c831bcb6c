// The system's dialogs the page asks for: the directory chooser, modal over the window.

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/guscio/gtk/interno.h"
#include "tessaril-app/luoghi/luoghi.h"

#include <system_error>

namespace tessaril::guscio {

// With only /home/u existing, a proposed /home/u/a/b fails twice on the way up and the third look
// answers /home/u.
std::filesystem::path cartella_di_partenza(std::string_view proposta, const std::filesystem::path& casa) {
    const auto percorso = cartella::percorso_pieno(proposta);
    if (!percorso) return casa;
    for (std::filesystem::path su = *percorso;; su = su.parent_path()) {
        // With the error code given, a folder that is missing or can't be read counts as a no
        // instead of throwing, and the climb goes on.
        std::error_code ec;
        if (std::filesystem::is_directory(su, ec)) return su;
        // The root is its own parent, so without this test the loop would never end.
        if (su == su.parent_path()) return casa;
    }
}

void scegli_cartella(GtkWindow* finestra, const tabella::Json& argomenti, tabella::Risposta risposta) {
    using Json = tabella::Json;
    // `value` throws on anything but an object. "options" may itself be of another type, hence the
    // second check in `testo`.
    const Json opzioni = argomenti.is_object() ? argomenti.value("options", Json::object()) : Json::object();
    auto testo = [&](const char* chiave) {
        return opzioni.is_object() && opzioni.contains(chiave) && opzioni[chiave].is_string()
                   ? opzioni[chiave].get<std::string>()
                   : std::string();
    };
    GtkFileChooserNative* scelta = gtk_file_chooser_native_new(
        testo("title").c_str(), finestra, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(scelta), TRUE);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(scelta),
                                        cartella_di_partenza(testo("defaultPath"), luoghi::casa()).c_str());
    // The response comes after this function has returned, so the answer callback lives on the
    // heap until the handler takes it back and frees it.
    g_signal_connect(scelta, "response", G_CALLBACK(+[](GtkNativeDialog* dialogo, gint esito, gpointer dati) {
                         std::unique_ptr<tabella::Risposta> risposta(static_cast<tabella::Risposta*>(dati));
                         // Stays null unless a folder is accepted and has a local file name.
                         Json percorso;
                         if (esito == GTK_RESPONSE_ACCEPT) {
                             gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialogo));
                             if (f) percorso = f;
                             g_free(f);
                         }
                         (*risposta)(percorso);
                         // Drops the reference held since creation, which kept the dialog alive
                         // while it was open.
                         g_object_unref(dialogo);
                     }),
                     new tabella::Risposta(std::move(risposta)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(scelta));
}

} // namespace tessaril::guscio
