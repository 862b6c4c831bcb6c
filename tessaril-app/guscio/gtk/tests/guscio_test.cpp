// The real window, on the X server the test runs under (Xvfb in CI): the page from memory, a command,
// the menu, the security policy, the directory chooser, the file manager asked over D-Bus, a user's road
// from reading the simulated instrument to writing it, and the program itself starting and quitting.

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/guscio/gtk/guscio.h"
#include "tessaril-app/guscio/gtk/interno.h"
#include "tessaril-app/guscio/gtk/tests/finestra_prova.h"
#include "tessaril-app/ponte/menu.h"
#include "tessaril-app/ponte/tabella.h"
#include "tessaril-core/program.h"
#include "tests/support/simulatore.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vorne_finta.h"

#include <gtest/gtest.h>
// After gtest: the X headers define names such as None.
#include "tests/support/finestra_x.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

extern char** environ;

namespace tessaril::guscio {
namespace {

using Json = tabella::Json;
using prova::aspetta;
using prova::aspetta_pagina;
using prova::suggerimento;
using prova::sullo_schermo;
using prova::valuta;

Json chiama(WebKitWebView* vista, const std::string& nome, const Json& argomenti) {
    return valuta(vista, "try { return {valore: await window.TESSARIL.invoke(" + Json(nome).dump() + ", " +
                             argomenti.dump() + ")}; } catch (e) { return {errore: e}; }");
}

std::string percorso_build() {
    const char* build = std::getenv("TESSARIL_BUILD_DIR");
    return build ? build : ".";
}

// A home with nothing to migrate.
avvio::Migrazioni nessuna_migrazione() {
    return {[] { return std::optional<std::string>(); },
            [] { return Result<std::optional<std::string>, std::string>(std::nullopt); },
            [] { return std::optional<std::string>(); },
            {}};
}

// What the window shows now, or null.
GdkPixbuf* schermata(GtkWindow* finestra) {
    GdkWindow* superficie = gtk_widget_get_window(GTK_WIDGET(finestra));
    return gdk_pixbuf_get_from_window(superficie, 0, 0, gdk_window_get_width(superficie),
                                      gdk_window_get_height(superficie));
}

// What the window shows once the page's latest change is on screen: the page has painted a frame with it
// (its second animation frame begins only after the first was painted), then the view has drawn into the
// window and the window's frame has ended, so the X server holds the picture.
GdkPixbuf* schermata_dipinta(WebKitWebView* vista, GtkWindow* finestra) {
    valuta(vista, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))");
    struct Disegno {
        bool vista = false;
        bool finito = false;
    } disegno;
    const gulong disegna = g_signal_connect_after(
        vista, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer dati) -> gboolean {
            static_cast<Disegno*>(dati)->vista = true;
            return FALSE;
        }),
        &disegno);
    GdkFrameClock* orologio = gtk_widget_get_frame_clock(GTK_WIDGET(finestra));
    const gulong dipinto =
        g_signal_connect(orologio, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer dati) {
                             auto* d = static_cast<Disegno*>(dati);
                             d->finito = d->vista;
                         }),
                         &disegno);
    gtk_widget_queue_draw(GTK_WIDGET(vista));
    EXPECT_TRUE(aspetta([&] { return disegno.finito; }));
    g_signal_handler_disconnect(orologio, dipinto);
    g_signal_handler_disconnect(vista, disegna);
    return schermata(finestra);
}

// Leaves the picture in the build folder, for people to look at.
void salva(GdkPixbuf* immagine, const std::string& nome) {
    const std::string file = percorso_build() + "/" + nome;
    EXPECT_TRUE(gdk_pixbuf_save(immagine, file.c_str(), "png", nullptr, nullptr)) << file;
}

// One window for the whole program, as in real life; the tests take turns with it.
class Finestra : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        casa = new test::TempDir();
        setenv("HOME", casa->path().c_str(), 1);
        setenv("XDG_DATA_HOME", (casa->path() / "dati").c_str(), 1);
        std::filesystem::create_directories(casa->path() / "dati");
        // No ports file: no instrument, whatever this machine has plugged in.
        setenv("TESSARIL_PORTE_FINTE", (casa->path() / "porte.json").c_str(), 1);
        // Not the first start: the programs folder was chosen then, so no sheet comes over the page
        // while the tests look at it.
        ASSERT_TRUE(cartella::cartella_scegli((casa->path() / "programmi").string()));
        auto creato = Guscio::crea(configurazione::configurazione());
        ASSERT_TRUE(creato) << creato.error();
        guscio = creato->release();
        webkit_settings_set_enable_write_console_messages_to_stdout(
            webkit_web_view_get_settings(guscio->vista()), TRUE);
        std::ostringstream err;
        ASSERT_TRUE(guscio->prepara(nessuna_migrazione(), err));
        EXPECT_EQ(err.str(), "");
        ASSERT_TRUE(aspetta([] {
            return !webkit_web_view_is_loading(guscio->vista()) &&
                   gtk_widget_get_mapped(GTK_WIDGET(guscio->finestra()));
        }));
    }
    // The home stays until the program ends: GTK still writes there after the window is gone.
    static void TearDownTestSuite() { delete guscio; }

    static WebKitWebView* vista() { return guscio->vista(); }

    static inline test::TempDir* casa = nullptr;
    static inline Guscio* guscio = nullptr;
};

TEST_F(Finestra, SiApreConLaPaginaDallaMemoria) {
    EXPECT_STREQ(webkit_web_view_get_uri(vista()), "tessaril://app/index.html");
    EXPECT_STREQ(gtk_window_get_title(guscio->finestra()), "Tessaril Librarian");
    EXPECT_EQ(valuta(vista(), "return document.title"), "Tessaril Librarian");
    // The page's own script ran, and its style sheet and fonts came from memory.
    EXPECT_EQ(valuta(vista(), "return getComputedStyle(document.body).backgroundColor"),
              "rgb(234, 227, 215)");
    EXPECT_EQ(valuta(vista(), "await document.fonts.load('italic 700 15px \"DSEG7 Modern\"');"
                              "await document.fonts.load('13px Archivo');"
                              "return [document.fonts.check('italic 700 15px \"DSEG7 Modern\"'),"
                              "        document.fonts.check('13px Archivo')]"),
              Json::parse("[true, true]"));
    // The page area is the configured size; the menu bar sits above it.
    ASSERT_TRUE(aspetta([] { return gtk_widget_get_allocated_width(GTK_WIDGET(vista())) > 1; }));
    EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(vista())), 1180);
    EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(vista())), 760);
    int larghezza = 0, altezza = 0;
    gtk_widget_get_size_request(GTK_WIDGET(vista()), &larghezza, &altezza);
    EXPECT_EQ(larghezza, 940);
    EXPECT_EQ(altezza, 560);

    // The page's cream in the middle of the view, once the page is on screen; the picture is left for
    // people to look at.
    GdkPixbuf* immagine = schermata_dipinta(vista(), guscio->finestra());
    ASSERT_NE(immagine, nullptr);
    salva(immagine, "schermata-finestra.png");
    const guchar* p = gdk_pixbuf_get_pixels(immagine) +
                      (gdk_pixbuf_get_height(immagine) - 200) * gdk_pixbuf_get_rowstride(immagine) +
                      (gdk_pixbuf_get_width(immagine) / 4) * gdk_pixbuf_get_n_channels(immagine);
    const std::array<int, 3> colore{p[0], p[1], p[2]};
    g_object_unref(immagine);
    EXPECT_EQ(colore, (std::array<int, 3>{0xEA, 0xE3, 0xD7}));
}

TEST_F(Finestra, UnComandoRispondeComeIlBackEndDice) {
    EXPECT_EQ(chiama(vista(), "liste_quante", Json::object()), Json::parse(R"({"valore": 9})"));
    EXPECT_EQ(chiama(vista(), "Leggi", Json::object()),
              Json::parse(R"({"errore": "Command Leggi not found"})"));
    // Line breaks in a rejection reach the page as they are.
    EXPECT_EQ(chiama(vista(), "a\nb", Json::object()),
              Json::parse(R"({"errore": "Command a\nb not found"})"));
    EXPECT_EQ(chiama(vista(), "aggiorna_undo", {{"descrizione", 3}}),
              Json::parse(R"({"errore": "invalid args `descrizione` for command `aggiorna_undo`: )"
                          R"(invalid type: integer `3`, expected a string"})"));
    EXPECT_EQ(chiama(vista(), "guscio:nessuno", Json::object()),
              Json::parse(R"({"errore": "Command guscio:nessuno not found"})"));
    // Many calls at once each get their own answer.
    EXPECT_EQ(valuta(vista(), "return await Promise.all([1, 2, 3].map(n => "
                              "window.TESSARIL.invoke(n % 2 ? 'liste_quante' : 'x' + n).catch(e => e)))"),
              Json::parse(R"([9, "Command x2 not found", 9])"));
}

TEST_F(Finestra, IlMenuEUndoRedo) {
    // Every item of the table, in its menu, with its label and the hint of its keys.
    GList* titoli = gtk_container_get_children(GTK_CONTAINER(guscio->barra()));
    ASSERT_EQ(g_list_length(titoli), menu::barra().size());
    GList* t = titoli;
    for (const auto& m : menu::barra()) {
        EXPECT_EQ(gtk_menu_item_get_label(GTK_MENU_ITEM(t->data)), m.titolo);
        t = t->next;
    }
    g_list_free(titoli);
    std::function<void(const std::vector<menu::Elemento>&)> controlla = [&](const auto& elementi) {
        for (const auto& e : elementi) {
            if (e.tipo == menu::Tipo::sottomenu) controlla(e.figli);
            if (e.tipo != menu::Tipo::voce) continue;
            SCOPED_TRACE(e.id);
            GtkMenuItem* voce = guscio->voce(e.id);
            ASSERT_NE(voce, nullptr);
            EXPECT_EQ(gtk_menu_item_get_label(voce), e.etichetta);
            guint tasto = 0;
            GdkModifierType modi{};
            gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(voce))), &tasto, &modi);
            const auto atteso = menu::tasto(e.acceleratore);
            EXPECT_EQ(tasto == 0, e.acceleratore.empty());
            EXPECT_EQ(bool(modi & GDK_CONTROL_MASK), atteso.ctrl);
            EXPECT_EQ(bool(modi & GDK_SHIFT_MASK), atteso.shift);
        }
    };
    for (const auto& m : menu::barra())
        controlla(m.elementi);
    EXPECT_EQ(gdk_keyval_name(gdk_keyval_to_lower([] {
                  guint tasto = 0;
                  GdkModifierType modi{};
                  gtk_accel_label_get_accel(
                      GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(guscio->voce("rinomina")))), &tasto, &modi);
                  return tasto;
              }())),
              std::string("Return"));

    // Undo and Redo follow the balance the page sends.
    GtkMenuItem* undo = guscio->voce("undo");
    GtkMenuItem* rifai = guscio->voce("rifai");
    EXPECT_STREQ(gtk_menu_item_get_label(undo), "Undo");
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(undo)));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(rifai)));
    EXPECT_EQ(chiama(vista(), "aggiorna_undo", {{"descrizione", "rename 004 Bells_2"}, {"rifai", nullptr}}),
              Json::parse(R"({"valore": null})"));
    EXPECT_STREQ(gtk_menu_item_get_label(undo), "Undo — rename 004 Bells_2");
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(undo)));
    EXPECT_STREQ(gtk_menu_item_get_label(rifai), "Redo");
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(rifai)));
    chiama(vista(), "aggiorna_undo", Json::object());
    EXPECT_STREQ(gtk_menu_item_get_label(undo), "Undo");
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(undo)));

    // A click hands the item's id to the page, and nothing else.
    valuta(vista(),
           "window.__menu = []; window.TESSARIL.listen('menu', e => window.__menu.push(e.payload));");
    gtk_menu_item_activate(guscio->voce("sync"));
    gtk_menu_item_activate(guscio->voce("vista_liste"));
    EXPECT_TRUE(aspetta([] { return valuta(vista(), "return window.__menu.length") == 2; }));
    EXPECT_EQ(valuta(vista(), "return window.__menu"), Json::parse(R"(["sync", "vista_liste"])"));
}

TEST_F(Finestra, LaPoliticaBloccaScriptInLineaENavigazioni) {
    valuta(vista(), R"(
        window.__violazioni = [];
        document.addEventListener('securitypolicyviolation', e => window.__violazioni.push(e.violatedDirective));
        const s = document.createElement('script');
        s.textContent = 'window.__eseguito = 1';
        document.body.appendChild(s);
        document.body.insertAdjacentHTML('beforeend', '<img src="nessuna" onerror="window.__eseguito = 2">');
    )");
    EXPECT_TRUE(aspetta([] { return valuta(vista(), "return window.__violazioni.length") == 2; }));
    EXPECT_EQ(valuta(vista(), "return window.__eseguito === undefined"), true);
    EXPECT_EQ(valuta(vista(), "return window.__violazioni.every(d => d.startsWith('script-src'))"), true);

    // A file address never even reaches the shell (WebKit refuses it first); the last of these does, so
    // once it is refused all of them have been dealt with.
    const auto prima = guscio->rifiutate().size();
    valuta(vista(), "location.href = 'file:///tmp/programma.tessaril'");
    valuta(vista(), "location.href = 'about:blank'");
    valuta(vista(), "location.href = 'https://example.invalid/'");
    ASSERT_TRUE(aspetta([&] {
        return guscio->rifiutate().size() > prima && guscio->rifiutate().back() == "https://example.invalid/";
    }));
    EXPECT_STREQ(webkit_web_view_get_uri(vista()), "tessaril://app/index.html");
    // Still the same page: nothing was reloaded either.
    EXPECT_EQ(valuta(vista(), "return Array.isArray(window.__violazioni)"), true);
}

// The chooser's own window, once it is on screen.
GtkWidget* scelta_aperta(const char* titolo) {
    GtkWidget* trovata = nullptr;
    aspetta([&] {
        GList* tutte = gtk_window_list_toplevels();
        for (GList* l = tutte; l; l = l->next)
            if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
                g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), titolo) == 0)
                trovata = GTK_WIDGET(l->data);
        g_list_free(tutte);
        return trovata != nullptr;
    });
    return trovata;
}

TEST_F(Finestra, LaSceltaDellaCartella) {
    const test::TempDir cartella;
    const auto chiedi = [](const std::optional<std::string>& partenza) {
        Json opzioni = {{"directory", true}, {"multiple", false}, {"title", "Choose a folder of Programs"}};
        if (partenza) opzioni["defaultPath"] = *partenza;
        return "window.__scelta = undefined; window.TESSARIL.invoke('guscio:scegli_cartella', {options: " +
               opzioni.dump() + "}).then(v => window.__scelta = {v}, e => window.__scelta = {e});";
    };

    valuta(vista(), chiedi(cartella.path().string()));
    GtkWidget* finestra = scelta_aperta("Choose a folder of Programs");
    ASSERT_NE(finestra, nullptr);
    gtk_dialog_response(GTK_DIALOG(finestra), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(aspetta([] { return valuta(vista(), "return window.__scelta !== undefined") == true; }));
    EXPECT_EQ(valuta(vista(), "return window.__scelta"), Json::parse(R"({"v": null})"));

    // It opens where the proposal is, or on the nearest folder above it that exists (the first start
    // proposes a folder that does not exist yet), and "Choose" takes that folder as it stands.
    struct Caso {
        std::optional<std::string> partenza;
        std::filesystem::path dove;
    };
    const std::vector<Caso> casi = {
        {cartella.path().string(), cartella.path()},
        {(cartella.path() / "Documents/Kelv/Tessaril Librarian/programs").string(), cartella.path()},
        {std::nullopt, casa->path()},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.partenza.value_or("no defaultPath"));
        valuta(vista(), chiedi(caso.partenza));
        finestra = scelta_aperta("Choose a folder of Programs");
        ASSERT_NE(finestra, nullptr);
        EXPECT_TRUE(aspetta([&] {
            gchar* dove = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(finestra));
            const bool li = dove && caso.dove == dove;
            g_free(dove);
            return li;
        }));
        GtkWidget* scegli = gtk_dialog_get_widget_for_response(GTK_DIALOG(finestra), GTK_RESPONSE_ACCEPT);
        ASSERT_NE(scegli, nullptr);
        EXPECT_TRUE(gtk_widget_is_sensitive(scegli));
        gtk_dialog_response(GTK_DIALOG(finestra), GTK_RESPONSE_ACCEPT);
        ASSERT_TRUE(aspetta([] { return valuta(vista(), "return window.__scelta !== undefined") == true; }));
        EXPECT_EQ(valuta(vista(), "return window.__scelta"), Json({{"v", caso.dove.string()}}));
    }
}

// The nearest folder that exists on the way up from a proposed one.
TEST(CartellaDiPartenza, LaCartellaEsistentePiuVicina) {
    const test::TempDir dir;
    const std::filesystem::path c = dir.path() / "c";
    const std::filesystem::path casa = dir.path() / "casa";
    std::filesystem::create_directories(c / "b");
    std::ofstream(c / "un file") << "x";
    struct Caso {
        std::string proposta;
        std::filesystem::path attesa;
    };
    const std::vector<Caso> casi = {
        {(c / "b").string(), c / "b"},                                    // it exists
        {(c / "b/nuova").string(), c / "b"},                              // the last folder is missing
        {(c / "Documents/Kelv/Tessaril Librarian/programs").string(), c}, // several are
        {(c / "un file").string(), c},                                    // a file is no folder
        {(c / "un file/sotto").string(), c},                              // nor does it hold one
        {"/" + dir.path().filename().string() + "/nessuna", "/"},         // the root is where the way up ends
        {"cartella/relativa", casa},                                      // not a place on its own
        {(c / "b/../b").string(), casa},                                  // not given in full
        {"", casa},                                                       // no proposal
    };
    for (const auto& caso : casi)
        EXPECT_EQ(cartella_di_partenza(caso.proposta, casa), caso.attesa) << caso.proposta;
}

TEST_F(Finestra, GliAppuntiDellaPagina) {
    EXPECT_EQ(valuta(vista(),
                     "await navigator.clipboard.writeText('Tessaril Librarian 1.0.0\\nSlots 000-499'); "
                     "return true"),
              true);
    gchar* testo = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    EXPECT_STREQ(testo, "Tessaril Librarian 1.0.0\nSlots 000-499");
    g_free(testo);
}

TEST_F(Finestra, UnMessaggioTroppoProfondoNonFermaIlProgramma) {
    // Written by hand: the page's own calls could not even build it. The answer names a call the page
    // never made, so it is dropped there; what counts is that the next call is still answered.
    for (const char* livello : {"[", "{\"a\":"}) {
        SCOPED_TRACE(livello);
        valuta(vista(), "const l = " + Json(livello).dump() +
                            ", n = 100000; window.webkit.messageHandlers.tessaril.postMessage("
                            "'{\"t\":\"chiamata\",\"id\":\"fuori\",\"nome\":\"leggi\",\"args\":' + "
                            "l.repeat(n) + '1' + (l === '[' ? ']' : '}').repeat(n) + '}')");
        EXPECT_EQ(chiama(vista(), "liste_quante", Json::object()), Json::parse(R"({"valore": 9})"));
    }
}

// The file manager of the session, as the desktop offers it over D-Bus: it records what it is asked to show.
class FileManagerFinto {
  public:
    FileManagerFinto() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
        g_test_dbus_up(bus_);
        // The test bus keeps tests away from the user's display too; the window's page needs it.
        rimetti_display();
        connessione_ = g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(bus_),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* nodo = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
            "</method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable chiamate = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* argomenti,
               GDBusMethodInvocation* invocazione, gpointer dati) {
                const gchar** uri = nullptr;
                const gchar* avvio = nullptr;
                g_variant_get(argomenti, "(^a&s&s)", &uri, &avvio);
                for (const gchar** u = uri; u && *u; ++u)
                    static_cast<FileManagerFinto*>(dati)->mostrati.emplace_back(*u);
                g_free(uri);
                g_dbus_method_invocation_return_value(invocazione, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        oggetto_ = g_dbus_connection_register_object(connessione_, "/org/freedesktop/FileManager1",
                                                     nodo->interfaces[0], &chiamate, this, nullptr, nullptr);
        g_dbus_node_info_unref(nodo);
        nome_ = g_bus_own_name_on_connection(
            connessione_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer dati) {
                static_cast<FileManagerFinto*>(dati)->pronto = true;
            },
            nullptr, this, nullptr);
    }
    ~FileManagerFinto() {
        g_bus_unown_name(nome_);
        g_dbus_connection_unregister_object(connessione_, oggetto_);
        g_object_unref(connessione_);
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
        rimetti_display();
    }

    bool pronto = false;
    std::vector<std::string> mostrati;

  private:
    void rimetti_display() const {
        if (display_) setenv("DISPLAY", display_->c_str(), 1);
    }

    const std::optional<std::string> display_ =
        std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
    GTestDBus* bus_;
    GDBusConnection* connessione_ = nullptr;
    guint oggetto_ = 0;
    guint nome_ = 0;
};

TEST_F(Finestra, MostraNelFileManagerChiedeAlFileManagerDellaSessione) {
    const test::TempDir cartella;
    std::filesystem::create_directories(cartella / "-Esportati");
    FileManagerFinto file_manager;
    ASSERT_TRUE(aspetta([&] { return file_manager.pronto; }));
    EXPECT_EQ(chiama(vista(), "mostra_nel_finder", {{"percorso", (cartella / "-Esportati").string()}}),
              Json::parse(R"({"valore": null})"));
    ASSERT_TRUE(aspetta([&] { return !file_manager.mostrati.empty(); }));
    gchar* uri = g_filename_to_uri((cartella / "-Esportati").c_str(), nullptr, nullptr);
    EXPECT_EQ(file_manager.mostrati, std::vector<std::string>{uri});
    g_free(uri);
    const std::string via = (cartella / "via").string();
    EXPECT_EQ(chiama(vista(), "mostra_nel_finder", {{"percorso", via}}),
              Json({{"errore", via + " is no longer there"}}));
}

// A tooltip belongs to what lies under the pointer: a sheet the page opens on the back end's word,
// under a pointer that has not moved, takes it away, and none comes back until the pointer moves.
TEST_F(Finestra, UnFoglioCopreIlSuggerimento) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const auto punta = [&](const std::string& selettore) {
        const auto [sx, sy] = sullo_schermo(vista(), guscio->finestra(), selettore);
        XTestFakeMotionEvent(x, -1, sx, sy, CurrentTime);
        XFlush(x);
    };
    // Whatever an earlier test left open closes first.
    ASSERT_EQ(valuta(vista(),
                     "document.getElementById('dim').click(); return document.getElementById('dim').hidden"),
              true);
    punta("#piede");
    punta("#btnPack");
    ASSERT_TRUE(aspetta([] { return suggerimento() != nullptr; }));
    // About asks the back end for the build and shows it on a sheet once the answer comes.
    gtk_menu_item_activate(guscio->voce("info"));
    EXPECT_TRUE(aspetta([] { return suggerimento() == nullptr; }));
    EXPECT_EQ(valuta(vista(), "return !document.getElementById('dim').hidden"), true);
    // More words from the back end while the sheet stays bring nothing back.
    EXPECT_EQ(chiama(vista(), "liste_quante", Json::object()), Json::parse(R"({"valore": 9})"));
    EXPECT_EQ(suggerimento(), nullptr);

    // With the sheet gone, the pointer coming back finds the tooltip again.
    valuta(vista(), "document.getElementById('dim').click()");
    punta("#piede");
    punta("#btnPack");
    EXPECT_TRUE(aspetta([] { return suggerimento() != nullptr; }));
    punta("#piede");
    EXPECT_TRUE(aspetta([] { return suggerimento() == nullptr; }));
}

// A sheet opened while a list's scroll bar still shows after the list was scrolled covers it: the page's
// scroll bars are drawn by the page, under its sheets, not by the engine above everything.
TEST_F(Finestra, UnFoglioCopreLaBarraDiScorrimento) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    ASSERT_EQ(valuta(vista(),
                     "document.getElementById('dim').click(); return document.getElementById('dim').hidden"),
              true);
    // A list of the page's kind, long enough to scroll, where the sheet will lie over its right edge.
    valuta(vista(),
           "const l = document.createElement('div'); l.id = 'provaScorre'; l.className = 'lista';"
           "l.style.cssText = 'position: fixed; left: 560px; top: 160px; width: 120px; height: 300px';"
           "for (let i = 0; i < 200; i++) { const r = document.createElement('div'); r.className = 'row';"
           "r.textContent = 'P' + i; l.append(r); } document.body.append(l)");
    const auto [sx, sy] = sullo_schermo(vista(), guscio->finestra(), "#provaScorre");
    XTestFakeMotionEvent(x, -1, sx, sy, CurrentTime);
    for (int i = 0; i < 3; ++i) {
        XTestFakeButtonEvent(x, 5, True, CurrentTime);
        XTestFakeButtonEvent(x, 5, False, CurrentTime);
    }
    XFlush(x);
    ASSERT_TRUE(aspetta([] {
        return valuta(vista(), "return document.getElementById('provaScorre').scrollTop > 0") == true;
    }));
    // At once a sheet, tall with short lines: its body is bare where the list's right edge lies.
    valuta(vista(), "(await import('tessaril://app/moduli/fogli.js')).esito('Scrolled', '.\\n'.repeat(30))");
    const Json zona = valuta(
        vista(), "const l = document.getElementById('provaScorre').getBoundingClientRect();"
                 "const c = document.querySelector('#sheetEsito .foglio-corpo').getBoundingClientRect();"
                 "return [Math.round(l.right) - 12, Math.round(l.right) - 1, Math.round(l.top) + 4,"
                 "        Math.round(Math.min(l.bottom, c.bottom)) - 4, Math.round(c.left) - 40]");
    const auto punto = [&](GdkPixbuf* immagine, int px, int py) {
        int fx = 0, fy = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(vista()), GTK_WIDGET(guscio->finestra()), px, py, &fx,
                                         &fy);
        const guchar* p = gdk_pixbuf_get_pixels(immagine) + fy * gdk_pixbuf_get_rowstride(immagine) +
                          fx * gdk_pixbuf_get_n_channels(immagine);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const std::array<int, 3> foglio{0xEA, 0xE3, 0xD7};
    // Once the sheet is painted (the veil beside it darkens the cream), the strip where the scroll bar was.
    GdkPixbuf* immagine = schermata_dipinta(vista(), guscio->finestra());
    ASSERT_NE(immagine, nullptr);
    // The veil beside the sheet darkens the cream: the sheet is in the picture.
    EXPECT_LT(punto(immagine, zona[4].get<int>(), zona[2].get<int>())[0], 200);
    salva(immagine, "schermata-foglio-sulla-lista.png");
    std::vector<std::string> diversi;
    for (int px = zona[0].get<int>(); px <= zona[1].get<int>(); ++px)
        for (int py = zona[2].get<int>(); py <= zona[3].get<int>(); py += 2)
            if (punto(immagine, px, py) != foglio && diversi.size() < 5)
                diversi.push_back(std::to_string(px) + "," + std::to_string(py));
    g_object_unref(immagine);
    EXPECT_EQ(diversi, std::vector<std::string>{});
    valuta(vista(),
           "document.getElementById('dim').click(); document.getElementById('provaScorre').remove()");
}

// Last of the suite: it replaces the page.
TEST_F(Finestra, SeIlProcessoDellaPaginaCadeLaPaginaTorna) {
    valuta(vista(), "window.__prima = true");
    webkit_web_view_terminate_web_process(vista());
    ASSERT_TRUE(aspetta([] {
        return !webkit_web_view_is_loading(vista()) &&
               valuta(vista(), "return window.__prima === undefined && document.readyState") == "complete";
    }));
    EXPECT_EQ(chiama(vista(), "liste_quante", Json::object()), Json::parse(R"({"valore": 9})"));
}

// The page's local storage outlives the window: a new one on the same home finds it.
TEST(Memoria, LaMemoriaDellaPaginaSopravvive) {
    const test::TempDir casa;
    setenv("HOME", casa.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (casa.path() / "dati").c_str(), 1);
    for (const bool prima : {true, false}) {
        auto guscio = Guscio::crea(configurazione::configurazione());
        ASSERT_TRUE(guscio) << guscio.error();
        std::ostringstream err;
        ASSERT_TRUE((*guscio)->prepara(nessuna_migrazione(), err));
        WebKitWebView* vista = (*guscio)->vista();
        ASSERT_TRUE(aspetta([&] { return !webkit_web_view_is_loading(vista); }));
        // The page's modules run after the document is parsed, which the view may report as loaded: the
        // stored widths are in place by the page's load event.
        ASSERT_EQ(valuta(vista, "if (document.readyState !== 'complete') await new Promise(r => "
                                "addEventListener('load', r)); return document.readyState"),
                  "complete");
        if (prima)
            valuta(vista,
                   "localStorage.setItem('filtriChiusi', '1'); localStorage.setItem('col--w-nome', '200px')");
        else
            EXPECT_EQ(valuta(vista,
                             "return [localStorage.getItem('filtriChiusi'), "
                             "getComputedStyle(document.documentElement).getPropertyValue('--w-nome')]"),
                      Json::parse(R"(["1", "200px"])"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(casa / "dati/Kelv/Tessaril Librarian - pagina"));
}

TEST(Avvio, SeLaLibreriaNonSiAggiornaNullAltroParte) {
    const test::TempDir casa;
    setenv("HOME", casa.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (casa.path() / "dati").c_str(), 1);
    auto guscio = Guscio::crea(configurazione::configurazione());
    ASSERT_TRUE(guscio) << guscio.error();
    std::vector<std::string> fatte;
    std::ostringstream err;
    EXPECT_FALSE((*guscio)->prepara({[&] {
                                         fatte.push_back("libreria");
                                         return std::optional<std::string>("moved from Music/Tessaril");
                                     },
                                     [&] {
                                         fatte.push_back("impronte");
                                         return Result<std::optional<std::string>, std::string>(
                                             fail(std::string("objects/ab could not be read")));
                                     },
                                     [&] {
                                         fatte.push_back("voci_liste");
                                         return std::optional<std::string>();
                                     },
                                     {}},
                                    err));
    EXPECT_EQ(fatte, (std::vector<std::string>{"libreria", "impronte"}));
    EXPECT_EQ(err.str(),
              "libreria: moved from Music/Tessaril\nTessaril Librarian could not update its library.\n\n"
              "objects/ab could not be read\n\nYour library has NOT been touched.\n");
    // No menu, no page, no window on screen.
    EXPECT_EQ((*guscio)->voce("undo"), nullptr);
    EXPECT_EQ(webkit_web_view_get_uri((*guscio)->vista()), nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET((*guscio)->finestra())));
}

TEST(FileRilasciati, SoloFileLocali) {
    const char* uri[] = {"file:///home/a/001_Pad.tessaril",
                         "file:///tmp/con%20spazio.tessaril",
                         "file://localhost/tmp/b.tessaril",
                         "file://altra/tmp/c.tessaril",
                         "https://example.invalid/d.tessaril",
                         "non un uri",
                         nullptr};
    EXPECT_EQ(file_rilasciati(uri),
              (std::vector<std::string>{"/home/a/001_Pad.tessaril", "/tmp/con spazio.tessaril",
                                        "/tmp/b.tessaril"}));
}

// The guard for a wait that spans a whole reading of the instrument, which takes minutes under the
// sanitizers on a busy machine: it only turns a hang into a failure.
constexpr std::chrono::seconds LETTURA(300);

// The page has read the instrument: 500 rows, and Read ready for the next time.
const std::string LETTO = "document.querySelectorAll('#listaMag .row').length === 500 && "
                          "!document.getElementById('btnLeggi').disabled && "
                          "document.getElementById('leggiLab').textContent === 'Read'";

// A home of its own with the simulated instrument and the maker's tool, and a window on it that has read
// the instrument by itself at start.
class ConStrumento : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("HOME", casa.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (casa.path() / "dati").c_str(), 1);
        sim.emplace();
        vorne.emplace();
        // The program finds the tool's development copy under its working folder.
        vorne->install_development(casa.path());
        prima_cartella = std::filesystem::current_path();
        std::filesystem::current_path(casa.path());
        // Not the first start: the programs folder was chosen then, so no sheet asks for it.
        ASSERT_TRUE(cartella::cartella_scegli((casa.path() / "programmi").string()));
        auto creato = Guscio::crea(configurazione::configurazione());
        ASSERT_TRUE(creato) << creato.error();
        guscio = std::move(*creato);
        std::ostringstream err;
        ASSERT_TRUE(guscio->prepara(nessuna_migrazione(), err));
        ASSERT_TRUE(aspetta([&] { return !webkit_web_view_is_loading(guscio->vista()); }));
        // The page shows the instrument once the tool has answered the version question; then it reads
        // it by itself, once.
        ASSERT_TRUE(aspetta_pagina(guscio->vista(), LETTO));
    }
    void TearDown() override {
        guscio.reset();
        std::filesystem::current_path(prima_cartella);
    }

    const test::TempDir casa;
    std::optional<test::Simulatore> sim;
    std::optional<test::VorneFinta> vorne;
    std::filesystem::path prima_cartella;
    std::unique_ptr<Guscio> guscio;
};

// A user's road in the real window: the instrument turns up, the maker's tool tells its firmware, the
// user reads it, renames a program in place and writes; the instrument then holds the new name.
TEST_F(ConStrumento, LeggeRinominaEScriveSulloStrumento) {
    WebKitWebView* vista = guscio->vista();
    EXPECT_EQ(valuta(vista, "return document.getElementById('unita').textContent"), "Tessaril");
    EXPECT_EQ(valuta(vista, "return document.getElementById('fwChip').textContent"),
              "v" + sim->firmware_version() + " · ");
    const auto chiamate = vorne->calls();
    EXPECT_TRUE(std::any_of(chiamate.begin(), chiamate.end(),
                            [](const test::ChiamataVorne& c) {
                                return c.argv == std::vector<std::string>{"get_fw_version"} &&
                                       c.exit_code == 0;
                            }))
        << chiamate.size() << " calls";

    // Read: every slot is asked again, and the rows come back.
    const auto letture = sim->counts().read;
    valuta(vista, "document.getElementById('btnLeggi').click()");
    ASSERT_TRUE(aspetta([&] { return sim->counts().read >= letture + 500; }, LETTURA));
    ASSERT_TRUE(aspetta_pagina(vista, LETTO));

    // The first program with a name that may be changed, renamed in place: a double click on its name,
    // the new name typed, Enter.
    const Json scelta = valuta(vista, R"(
        const r = [...document.querySelectorAll('#listaMag .row')].find(r =>
            !r.classList.contains('vuoto') && !r.classList.contains('locked'));
        return Number(r.dataset.slot))");
    ASSERT_TRUE(scelta.is_number_integer()) << scelta;
    const auto slot = scelta.get<std::uint16_t>();
    const std::string riga =
        "document.querySelector('#listaMag .row[data-slot=\"" + std::to_string(slot) + "\"]')";
    const auto prima = program::parse(sim->slot_bytes(slot));
    ASSERT_TRUE(prima);
    const std::string nuovo = prima->name() == "Window Road" ? "Window Road 2" : "Window Road";
    valuta(vista,
           riga + ".querySelector('.c-nome').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))");
    ASSERT_TRUE(aspetta_pagina(vista, riga + ".querySelector('input.rinomina') === document.activeElement"));
    valuta(vista, "const campo = document.activeElement; campo.value = " + Json(nuovo).dump() +
                      "; campo.dispatchEvent(new Event('input', {bubbles: true}));"
                      "campo.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))");
    ASSERT_TRUE(aspetta_pagina(
        vista, riga + ".classList.contains('pend') && !document.getElementById('btnSync').disabled"));
    EXPECT_EQ(
        valuta(vista, "return " + riga + ".querySelector('.c-nome').textContent.replace(/\\s*→\\s*/, '→')"),
        prima->name() + "→" + nuovo);
    const auto altri_prima = [&] {
        std::vector<std::vector<std::uint8_t>> tutti;
        for (std::uint16_t s = 0; s < 500; ++s)
            tutti.push_back(sim->slot_bytes(s));
        return tutti;
    }();

    // Write: the preview sheet, its confirm, and the report when the write is done.
    valuta(vista, "document.getElementById('btnSync').click()");
    ASSERT_TRUE(aspetta_pagina(vista, "!document.getElementById('sheetSync').hidden"));
    valuta(vista, "document.getElementById('syncVai').click()");
    ASSERT_TRUE(aspetta_pagina(vista, "!document.getElementById('sheetEsito').hidden"));
    ASSERT_EQ(valuta(vista, "return document.getElementById('esitoTitolo').textContent"), "Done")
        << valuta(vista, "return document.getElementById('esitoTesto').textContent");
    ASSERT_TRUE(aspetta_pagina(vista, "document.querySelectorAll('#listaMag .row.pend').length === 0"));

    // The instrument holds the new name with the same sound and tags; no other slot changed.
    const auto dopo = program::parse(sim->slot_bytes(slot));
    ASSERT_TRUE(dopo);
    EXPECT_EQ(dopo->name(), nuovo);
    EXPECT_EQ(prima->diff(*dopo), (program::Diff{.name = true}));
    for (std::uint16_t s = 0; s < 500; ++s) {
        if (s == slot) continue;
        EXPECT_EQ(sim->slot_bytes(s), altri_prima[s]) << "slot " << s;
    }

    // A picture of the window after the write.
    GdkPixbuf* immagine = schermata_dipinta(vista, guscio->finestra());
    ASSERT_NE(immagine, nullptr);
    salva(immagine, "schermata-strada.png");
    g_object_unref(immagine);
}

// Ending a rename in place, by Escape, by Return or by a click on another row, leaves the list scrolled
// where it was and the row in its place, at the window's default size and at its smallest: keys and
// clicks as a user gives them, in the window's own engine.
TEST_F(ConStrumento, FinireUnaRinominaLasciaLaListaDovEra) {
    WebKitWebView* vista = guscio->vista();
    GtkWindow* finestra = guscio->finestra();
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const auto tasto = [&](KeySym simbolo) {
        const auto codice = XKeysymToKeycode(x, simbolo);
        XTestFakeKeyEvent(x, codice, True, CurrentTime);
        XTestFakeKeyEvent(x, codice, False, CurrentTime);
        XFlush(x);
    };
    const auto clic = [&](const std::string& selettore) {
        const auto [sx, sy] = sullo_schermo(vista, finestra, selettore);
        XTestFakeMotionEvent(x, -1, sx, sy, CurrentTime);
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XFlush(x);
    };
    const auto riga = [](int slot) { return "#listaMag .row[data-slot=\"" + std::to_string(slot) + "\"]"; };
    const auto di = [](const std::string& selettore) {
        return "document.querySelector(" + Json(selettore).dump() + ")";
    };
    const std::string campo = di(riga(499) + " input.rinomina");
    // Where the list is scrolled and where the last row stands, once the engine has drawn what changed.
    const auto dove = [&] {
        return valuta(vista, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                             "return [document.getElementById('listaMag').scrollTop, " +
                                 di(riga(499)) + ".getBoundingClientRect().top]");
    };
    // A row near the end, in view with the last one at both sizes.
    const int altra = 495;
    for (const auto& [larga, alta, lettera] : {std::tuple{1180, 760, XK_a}, std::tuple{940, 560, XK_b}}) {
        SCOPED_TRACE(std::to_string(larga) + " x " + std::to_string(alta));
        gtk_window_resize(finestra, larga, alta);
        ASSERT_TRUE(aspetta_pagina(vista, "innerWidth === " + std::to_string(larga)));
        // A row that is not selected yet, so the wait sees the click taken before the keys go: the
        // engine may take a key pressed after a click before the click.
        valuta(vista, di(riga(altra - 5)) + ".scrollIntoView({block: 'center'})");
        clic(riga(altra - 5) + " .c-slot");
        ASSERT_TRUE(aspetta_pagina(vista, di(riga(altra - 5)) + ".classList.contains('sel')"));
        tasto(XK_End);
        ASSERT_TRUE(aspetta_pagina(vista, di(riga(499)) + ".classList.contains('sel')"));
        const Json prima = dove();

        const std::vector<std::pair<std::string, std::function<void()>>> fini = {
            {"Escape", [&] { tasto(XK_Escape); }},
            {"Return",
             [&] {
                 tasto(lettera);
                 tasto(XK_Return);
                 ASSERT_TRUE(aspetta_pagina(
                     vista, di(riga(499) + " .c-nome") + ".textContent.endsWith(" +
                                Json(std::string(1, static_cast<char>(lettera))).dump() + ")"));
             }},
            {"a click on another row", [&] { clic(riga(altra) + " .c-nome"); }},
        };
        for (const auto& [come, fine] : fini) {
            SCOPED_TRACE(come);
            tasto(XK_Return);
            ASSERT_TRUE(aspetta_pagina(vista, campo + " === document.activeElement"));
            EXPECT_EQ(dove(), prima);
            fine();
            ASSERT_TRUE(aspetta_pagina(vista, campo + " === null"));
            EXPECT_EQ(dove(), prima);
        }
        // The click chose the row it was aimed at.
        EXPECT_TRUE(aspetta_pagina(vista, di(riga(altra)) + ".classList.contains('sel') && !" +
                                              di(riga(499)) + ".classList.contains('sel')"));
    }
}

// ---- The program itself ----

struct Processo {
    pid_t pid = 0;
    std::string err_file;
};

// The program these tests start: the build's own, or the one TESSARIL_PROGRAMMA names (an installed copy).
std::string programma() {
    const char* installato = std::getenv("TESSARIL_PROGRAMMA");
    return installato && *installato ? installato : TESSARIL_LIBRARIAN;
}

Processo avvia(const std::vector<std::string>& ambiente, const std::filesystem::path& err) {
    std::vector<char*> env;
    for (const auto& v : ambiente)
        env.push_back(const_cast<char*>(v.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t azioni;
    posix_spawn_file_actions_init(&azioni);
    posix_spawn_file_actions_addopen(&azioni, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string eseguibile = programma();
    char* argv[] = {const_cast<char*>(eseguibile.c_str()), nullptr};
    Processo p{0, err};
    EXPECT_EQ(posix_spawn(&p.pid, eseguibile.c_str(), &azioni, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&azioni);
    return p;
}

int fine(const Processo& p) {
    int stato = 0;
    if (!aspetta([&] { return waitpid(p.pid, &stato, WNOHANG) == p.pid; })) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, &stato, 0);
    }
    return WIFEXITED(stato) ? WEXITSTATUS(stato) : 128 + WTERMSIG(stato);
}

std::string leggi(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The environment of this test without the variables named.
std::vector<std::string> ambiente_senza(std::initializer_list<std::string_view> via,
                                        std::vector<std::string> aggiunte = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        bool tieni = true;
        for (auto nome : via)
            tieni = tieni && !v.starts_with(std::string(nome) + "=");
        if (tieni) env.emplace_back(v);
    }
    env.insert(env.end(), aggiunte.begin(), aggiunte.end());
    return env;
}

TEST(Programma, SenzaDisplayNonParte) {
    const test::TempDir casa;
    const auto p = avvia(ambiente_senza({"DISPLAY", "WAYLAND_DISPLAY", "HOME", "XDG_DATA_HOME"},
                                        {"HOME=" + casa.path().string()}),
                         casa / "err.txt");
    EXPECT_EQ(fine(p), 1);
    EXPECT_EQ(leggi(casa / "err.txt"), "Tessaril Librarian could not start.\n\ncannot open the display\n\n"
                                       "If the message mentions 'updater', it is the update settings:\n"
                                       "the address has to be https.\n");
}

// What a window manager's close button sends.
void chiudi_dal_sistema(Display* x, Window finestra) {
    XEvent chiudi{};
    chiudi.xclient.type = ClientMessage;
    chiudi.xclient.window = finestra;
    chiudi.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    chiudi.xclient.format = 32;
    chiudi.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
    chiudi.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, finestra, False, NoEventMask, &chiudi);
}

// Ctrl+Q, the keys of the Quit item, typed into the window.
void chiudi_con_i_tasti(Display* x, Window finestra) {
    XSetInputFocus(x, finestra, RevertToParent, CurrentTime);
    const auto ctrl = XKeysymToKeycode(x, XK_Control_L), q = XKeysymToKeycode(x, XK_q);
    XTestFakeKeyEvent(x, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(x, q, True, CurrentTime);
    XTestFakeKeyEvent(x, q, False, CurrentTime);
    XTestFakeKeyEvent(x, ctrl, False, CurrentTime);
}

// The lines GLib and the toolkits built on it log as warnings or criticals.
std::vector<std::string> avvisi(const std::string& err) {
    std::vector<std::string> trovati;
    std::istringstream righe(err);
    for (std::string riga; std::getline(righe, riga);)
        if (riga.find("-CRITICAL **") != std::string::npos || riga.find("-WARNING **") != std::string::npos)
            trovati.push_back(riga);
    return trovati;
}

TEST(Programma, SiApreESiChiudeComeChiedeIlSistema) {
    const std::vector<std::pair<std::string, void (*)(Display*, Window)>> modi = {
        {"the window manager's close button", chiudi_dal_sistema},
        {"Quit's keys", chiudi_con_i_tasti},
    };
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    for (const auto& [come, chiudi] : modi) {
        SCOPED_TRACE(come);
        const test::TempDir casa;
        const auto p = avvia(ambiente_senza({"HOME", "XDG_DATA_HOME"}, {"HOME=" + casa.path().string()}),
                             casa / "err.txt");
        GdkDisplay* display = gdk_display_get_default();
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        Window finestra = 0;
        ASSERT_TRUE(aspetta([&] {
            // Windows of other processes may vanish while they are looked at: that is no error here.
            gdk_x11_display_error_trap_push(display);
            finestra = test::finestra_x(x, DefaultRootWindow(x), "Tessaril Librarian");
            gdk_x11_display_error_trap_pop_ignored(display);
            return finestra != 0;
        }));
        chiudi(x, finestra);
        XFlush(x);
        EXPECT_EQ(fine(p), 0);
        const std::string err = leggi(casa / "err.txt");
        // The exit touches nothing GTK has already destroyed.
        EXPECT_EQ(avvisi(err), std::vector<std::string>()) << err;
        // Nothing to migrate in a new home: no notes.
        EXPECT_EQ(err.find("library:"), std::string::npos) << err;
        EXPECT_EQ(err.find("libreria:"), std::string::npos) << err;
    }
}

// Quitting with a change to the programs not written: Quit's keys and the close button ask in the page's
// own sheet, Cancel keeps the window and Quit closes it; a page that does not answer cannot keep it open.
TEST(Uscita, ConModificheNonScritteChiedePrima) {
    const test::TempDir casa;
    setenv("HOME", casa.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (casa.path() / "dati").c_str(), 1);
    test::Simulatore sim;
    test::VorneFinta vorne;
    vorne.install_development(casa.path());
    const auto prima_cartella = std::filesystem::current_path();
    std::filesystem::current_path(casa.path());
    struct Torna {
        std::filesystem::path dove;
        ~Torna() { std::filesystem::current_path(dove); }
    } torna{prima_cartella};
    ASSERT_TRUE(cartella::cartella_scegli((casa.path() / "programmi").string()));
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());

    for (const bool risponde : {true, false}) {
        SCOPED_TRACE(risponde ? "the page answers" : "the page does not answer");
        // Counted by a handler that lives as long as the window, so it outlives the branch below.
        int tasti_q = 0;
        auto creato = Guscio::crea(configurazione::configurazione());
        ASSERT_TRUE(creato) << creato.error();
        const std::unique_ptr<Guscio> guscio = std::move(*creato);
        std::ostringstream err;
        ASSERT_TRUE(guscio->prepara(nessuna_migrazione(), err));
        WebKitWebView* vista = guscio->vista();
        ASSERT_TRUE(aspetta([&] {
            return !webkit_web_view_is_loading(vista) &&
                   gtk_widget_get_mapped(GTK_WIDGET(guscio->finestra()));
        }));
        // The page reads the instrument by itself; then one program is renamed.
        ASSERT_TRUE(aspetta_pagina(vista, "document.querySelectorAll('#listaMag .row').length === 500 && "
                                          "document.getElementById('leggiLab').textContent === 'Read' && "
                                          "!document.getElementById('btnLeggi').disabled"));
        ASSERT_EQ(chiama(vista, "rinomina", {{"slot", 20}, {"nome", "Not Written"}}).count("valore"), 1u);
        const Window finestra = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(guscio->finestra())));
        const auto domanda = [&] {
            return aspetta_pagina(vista, "!document.getElementById('sheetEsito').hidden && "
                                         "document.getElementById('esitoTitolo').textContent === "
                                         "'Quit without writing?'");
        };
        const auto premi = [&](const std::string& etichetta) {
            valuta(vista,
                   "[...document.querySelectorAll('#esitoPiede button')].find(b => b.textContent === " +
                       Json(etichetta).dump() + ").click()");
        };

        if (risponde) {
            chiudi_con_i_tasti(x, finestra);
            XFlush(x);
            ASSERT_TRUE(domanda());
            EXPECT_EQ(valuta(vista, "return document.getElementById('esitoTesto').textContent"),
                      "1 change to the Tessaril's programs has not been written and will be lost.");
            EXPECT_EQ(valuta(vista, "return [...document.querySelectorAll('#esitoPiede button')]"
                                    ".map(b => b.textContent)"),
                      Json::parse(R"(["Cancel", "Quit"])"));
            premi("Cancel");
            ASSERT_TRUE(aspetta_pagina(vista, "document.getElementById('sheetEsito').hidden"));
            EXPECT_NE(guscio->finestra(), nullptr);

            // The close button asks again, and Quit closes the window.
            chiudi_dal_sistema(x, finestra);
            XFlush(x);
            ASSERT_TRUE(domanda());
            EXPECT_NE(guscio->finestra(), nullptr);
            premi("Quit");
        } else {
            // A page that hangs hears nothing: the first request waits for it, the second closes the window.
            g_signal_connect(guscio->finestra(), "key-press-event",
                             G_CALLBACK(+[](GtkWidget*, GdkEventKey* tasto, gpointer n) {
                                 if (gdk_keyval_to_lower(tasto->keyval) == GDK_KEY_q) ++*static_cast<int*>(n);
                                 return FALSE;
                             }),
                             &tasti_q);
            webkit_web_view_call_async_javascript_function(vista, "for (;;) {}", -1, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr);
            chiudi_con_i_tasti(x, finestra);
            XFlush(x);
            ASSERT_TRUE(aspetta([&] { return tasti_q == 1; }));
            for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
            }
            EXPECT_NE(guscio->finestra(), nullptr);
            chiudi_con_i_tasti(x, finestra);
            XFlush(x);
        }
        EXPECT_TRUE(aspetta([&] { return guscio->finestra() == nullptr; }));
    }
}

} // namespace
} // namespace tessaril::guscio
