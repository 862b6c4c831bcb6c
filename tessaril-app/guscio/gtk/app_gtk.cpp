// What the back end asks of the desktop: events for the page, the program's resources, the file manager
// and the browser, and the restart after an update.

#include "tessaril-app/aggiornatore/installazione.h"
#include "tessaril-app/guscio/gtk/interno.h"
#include "tessaril-app/luoghi/luoghi.h"

#include <cstdlib>
#include <utility>

namespace tessaril::guscio {

namespace {

class AppGtk : public applicazione::App {
  public:
    AppGtk(Guscio::Interno& interno, std::vector<std::string> argomenti)
        : interno_(interno), argomenti_(std::move(argomenti)) {}

    Result<void, std::string> emetti(const std::string& nome, const nlohmann::ordered_json& dati) override {
        interno_.uscita->metti(ponte::messaggio_evento(nome, dati));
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

    // The window closes once the page's call that asked for it has returned, as Quit closes it. A write
    // under way would hold the end until the write ends: the user chose to cut it short.
    void esci(bool subito) override {
        if (subito) std::_Exit(0);
        if (!interno_.finestra) return;
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer finestra) {
                gtk_widget_destroy(GTK_WIDGET(finestra));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(interno_.finestra), g_object_unref);
    }

  private:
    Guscio::Interno& interno_;
    const std::vector<std::string> argomenti_;
};

} // namespace

std::unique_ptr<applicazione::App> crea_app(Guscio::Interno& interno, std::vector<std::string> argomenti) {
    return std::make_unique<AppGtk>(interno, std::move(argomenti));
}

} // namespace tessaril::guscio
