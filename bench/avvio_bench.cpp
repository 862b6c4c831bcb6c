// Start to first paint of the window, with a unit whose library holds 1,000 snapshots and which the page
// remembers, so the start restores that unit's newest snapshot. Run by hand:
//
//   cmake --build <build> --target avvio_bench && <build>/bench/avvio_bench [runs]   (default 5)
//
// It starts an Xvfb of its own, lays the library in a temporary home, and starts the real program there,
// with no update check and no pack check leaving the machine and an empty ports file (no instrument).
//
// "First paint" is the first moment the page's own background shows on the X server: the bench reads one
// pixel of the window with XGetImage every millisecond or so, at a point the page paints in its theme's
// cream (the body of the Local pane, which no row, sheet or state ever covers at start), where the window
// shows the view's white until the page is drawn. WebKitGTK 3 gives no paint signal of its own, and this
// needs nothing in the program: what is timed is what a person would see. "Contents" is the first moment
// the instrument pane shows rows (the restored snapshot) instead of its empty state.
//
// Printed: the median of the runs from the spawn to the window being on screen, to first paint and to
// the contents, and first paint's ratio to its 1 s target. Then one start run inside this process, where
// the window's own signals show where the time goes: the display opened and the window built, the setup
// (migrations, state, menu), the page committed and loaded, and each of the page's first commands (noted
// as the program hears it, which for a synchronous command is once it has run: the time between two calls
// includes the first one's work). The frame of the first paint is left beside the bench as avvio_bench.png.

#include "tessaril-app/avvio/avvio.h"
#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/guscio/gtk/guscio.h"
#include "tessaril-app/luoghi/luoghi.h"
#include "tessaril-app/ponte/ponte.h"
#include "tessaril-library/migrazione.h"
#include "tessaril-library/snapshot.h"

#include "tests/support/finestra_x.h"
#include "tests/support/fotografie_vecchie.h"
#include "tests/support/programmi.h"
#include "tests/support/temp_dir.h"

#include <nlohmann/json.hpp>

// After the project's headers: the X headers define names such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tessaril {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* SERIE = "BENCH0001";
constexpr std::int64_t FOTOGRAFIE = 1000;
constexpr double OBIETTIVO_S = 1.0;
constexpr int LARGHEZZA_SCHERMO = 1400, ALTEZZA_SCHERMO = 1000;
constexpr std::array<int, 3> CREMA{0xEA, 0xE3, 0xD7};
constexpr std::array<int, 3> RIGA{0xDC, 0xD2, 0xBF};

// The X server this bench started, ended with it whichever way it ends.
pid_t server_x = 0;

[[noreturn]] void muori(const std::string& perche) {
    std::fprintf(stderr, "avvio_bench: %s\n", perche.c_str());
    if (server_x > 0) kill(server_x, SIGTERM);
    std::exit(1);
}

double ms(Clock::time_point da, Clock::time_point a) {
    return std::chrono::duration<double, std::milli>(a - da).count();
}

// ---- The home

// One full snapshot written by the library's builder, then 999 older manifests of the same programs laid
// down beside it as the builder writes them (each with one counter changed), to keep the set-up short.
void prepara_libreria() {
    const fs::path radice = luoghi::libreria_predefinita();
    if (auto fatta = migrazione::prepara_radice(radice); !fatta) muori("cannot create the library root");
    const snapshot::Libreria lib(radice, SERIE);
    std::vector<slot::Slot> tutti;
    for (slot::Slot s = 0; s < slot::COUNT; ++s)
        tutti.push_back(s);
    snapshot::Snapshot base;
    {
        orologio::Fermo ora(1700000000);
        auto b = lib.builder(program::FORMAT_SIZE, tutti);
        for (slot::Slot s = 0; s < slot::COUNT; ++s)
            if (!b.add(s, test::programma("Bench", s, 1))) muori("cannot store a program");
        auto fatta = std::move(b).finish();
        if (!fatta) muori(snapshot::to_string(fatta.error()));
        base = *fatta;
    }
    test::fotografie_vecchie(lib, base, FOTOGRAFIE - 1);
    if (lib.snapshots().size() != FOTOGRAFIE) muori("the library does not list 1,000 snapshots");
}

// The environment of the program under test: this one's, with the home, the display and the seams set.
std::vector<std::string> ambiente(const fs::path& casa, const std::string& display) {
    const std::map<std::string, std::string> nostre = {
        {"HOME", casa.string()},
        {"DISPLAY", display},
        {"TESSARIL_PORTE_FINTE", (casa / "porte.json").string()},
        // Empty addresses: the update and pack checks fail at once instead of leaving the machine.
        {"TESSARIL_AGGIORNAMENTI", ""},
        {"TESSARIL_CATALOGO_PACK", ""},
        // No accessibility bus and no settings daemon here; a desktop session has them running already.
        {"NO_AT_BRIDGE", "1"},
        {"GSETTINGS_BACKEND", "memory"},
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v(*e);
        const std::string nome = v.substr(0, v.find('='));
        if (!nostre.contains(nome) && nome != "XDG_DATA_HOME" && nome != "WAYLAND_DISPLAY") env.push_back(v);
    }
    for (const auto& [nome, valore] : nostre)
        env.push_back(nome + "=" + valore);
    return env;
}

// ---- The X server

struct ServerX {
    std::string display;
    ~ServerX() {
        kill(server_x, SIGTERM);
        waitpid(server_x, nullptr, 0);
    }
};

// An Xvfb on a free display, which it names through a pipe once it listens.
void avvia_xvfb(ServerX& x) {
    int tubo[2];
    if (pipe(tubo) != 0) muori("pipe failed");
    const std::string fd = std::to_string(tubo[1]);
    const std::string schermo =
        std::to_string(LARGHEZZA_SCHERMO) + "x" + std::to_string(ALTEZZA_SCHERMO) + "x24";
    std::vector<std::string> argomenti = {"Xvfb", "-displayfd", fd,          "-screen",
                                          "0",    schermo,      "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : argomenti)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t azioni;
    posix_spawn_file_actions_init(&azioni);
    posix_spawn_file_actions_addopen(&azioni, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&azioni, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&azioni, tubo[0]);
    if (posix_spawnp(&server_x, "Xvfb", &azioni, nullptr, argv.data(), environ) != 0)
        muori("cannot start Xvfb");
    posix_spawn_file_actions_destroy(&azioni);
    close(tubo[1]);
    std::string numero;
    char c;
    while (read(tubo[0], &c, 1) == 1 && c != '\n')
        numero += c;
    close(tubo[0]);
    if (numero.empty()) muori("Xvfb named no display");
    x.display = ":" + numero;
}

std::array<int, 3> colore(XImage* immagine, int x, int y) {
    const unsigned long p = XGetPixel(immagine, x, y);
    return {int((p & immagine->red_mask) >> 16), int((p & immagine->green_mask) >> 8),
            int(p & immagine->blue_mask)};
}

// A rectangle of the window as it shows now, given in fractions of its size, or null when it is gone.
XImage* immagine(Display* x, Window w, double sx, double sy, double larga, double alta) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x, w, &a) || a.map_state != IsViewable) return nullptr;
    return XGetImage(x, w, int(a.width * sx), int(a.height * sy), std::max(1u, unsigned(a.width * larga)),
                     std::max(1u, unsigned(a.height * alta)), AllPlanes, ZPixmap);
}

bool guarda(Display* x, Window w, double sx, double sy, double larga, double alta,
            const std::function<bool(XImage*)>& prova) {
    XImage* i = immagine(x, w, sx, sy, larga, alta);
    const bool si = i && prova(i);
    if (i) XDestroyImage(i);
    return si;
}

// The page's cream in the Local pane's body, near its bottom and three quarters across: below the few rows
// of the programs folder and below the text of its empty state.
bool dipinta(Display* x, Window w) {
    return guarda(x, w, .75, .9, 0, 0, [](XImage* i) { return colore(i, 0, 0) == CREMA; });
}

// Rows in the instrument pane: row rules down a column of its list, a quarter across.
bool con_righe(Display* x, Window w) {
    return guarda(x, w, .25, .25, 0, .5, [](XImage* i) {
        int regole = 0;
        for (int y = 0; y < i->height; ++y)
            regole += colore(i, 0, y) == RIGA;
        return regole >= 5;
    });
}

void salva(XImage* i, const fs::path& file) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, i->width, i->height);
    for (int y = 0; y < i->height; ++y)
        for (int x = 0; x < i->width; ++x) {
            const auto c = colore(i, x, y);
            guchar* d = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * 3;
            d[0] = guchar(c[0]), d[1] = guchar(c[1]), d[2] = guchar(c[2]);
        }
    gdk_pixbuf_save(p, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(p);
}

// Closed as the window manager's close button closes it, so the program and its web processes end as
// they do for a person and leave the page's storage whole for the next run.
void chiudi(Display* x, Window w, pid_t pid) {
    if (w) {
        gdk_x11_display_error_trap_push(gdk_display_get_default());
        XEvent chiudi{};
        chiudi.xclient.type = ClientMessage;
        chiudi.xclient.window = w;
        chiudi.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        chiudi.xclient.format = 32;
        chiudi.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
        chiudi.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, w, False, NoEventMask, &chiudi);
        gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    }
    const auto limite = Clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, nullptr, WNOHANG) != pid) {
        if (Clock::now() > limite) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---- One start of the real program

struct Misura {
    double finestra = -1, pittura = -1, contenuti = -1;
};

Misura una_partenza(Display* x, const fs::path& casa, const std::string& display,
                    const fs::path& fotogramma) {
    const auto env = ambiente(casa, display);
    std::vector<char*> envp;
    for (const auto& v : env)
        envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t azioni;
    posix_spawn_file_actions_init(&azioni);
    posix_spawn_file_actions_addopen(&azioni, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&azioni, 2, (casa / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    char* argv[] = {const_cast<char*>(TESSARIL_LIBRARIAN), nullptr};
    pid_t pid = 0;
    const auto inizio = Clock::now();
    if (posix_spawn(&pid, TESSARIL_LIBRARIAN, &azioni, nullptr, argv, envp.data()) != 0)
        muori("cannot start " + std::string(TESSARIL_LIBRARIAN));
    posix_spawn_file_actions_destroy(&azioni);

    Misura m;
    Window w = 0;
    const auto limite = inizio + std::chrono::seconds(30);
    while (m.contenuti < 0 && Clock::now() < limite) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            muori("the program ended during its start; see " + (casa / "err.txt").string());
        // Windows of the program may vanish while they are looked at: that is no error here.
        GdkDisplay* display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(display);
        if (!w && (w = test::finestra_x(x, DefaultRootWindow(x), "Tessaril Librarian")))
            m.finestra = ms(inizio, Clock::now());
        if (w && m.pittura < 0 && dipinta(x, w)) {
            m.pittura = ms(inizio, Clock::now());
            guarda(x, w, 0, 0, 1, 1, [&](XImage* i) { return salva(i, fotogramma), true; });
        } else if (w && m.pittura >= 0 && con_righe(x, w)) {
            m.contenuti = ms(inizio, Clock::now());
        }
        gdk_x11_display_error_trap_pop_ignored(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    chiudi(x, w, pid);
    if (m.pittura < 0) muori("the page was never painted; see " + (casa / "err.txt").string());
    return m;
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// ---- One start inside this process, with the window's own signals

struct Diario {
    Clock::time_point inizio = Clock::now();
    std::vector<std::pair<std::string, double>> righe;
    void segna(const std::string& cosa) { righe.emplace_back(cosa, ms(inizio, Clock::now())); }
};

// Runs the main loop until `fatto` holds, or the time is up.
bool aspetta(const std::function<bool()>& fatto, std::chrono::seconds limite = std::chrono::seconds(30)) {
    const auto fine = Clock::now() + limite;
    const guint battito = g_timeout_add(
        1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!fatto() && Clock::now() < fine)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(battito);
    return fatto();
}

void esegui_js(WebKitWebView* vista, const char* corpo) {
    bool fatto = false;
    webkit_web_view_call_async_javascript_function(
        vista, corpo, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* v, GAsyncResult* r, gpointer f) {
            if (JSCValue* valore =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), r, nullptr))
                g_object_unref(valore);
            *static_cast<bool*>(f) = true;
        },
        &fatto);
    aspetta([&] { return fatto; });
}

// Does any file of the page's storage hold the serial yet, in the text forms a storage may use?
bool serie_su_disco() {
    std::string utf16;
    for (const char c : std::string_view(SERIE))
        utf16 += {c, '\0'};
    std::error_code ec;
    for (auto f = fs::recursive_directory_iterator(luoghi::dati_pagina(), ec);
         !ec && f != fs::recursive_directory_iterator(); f.increment(ec)) {
        if (!f->is_regular_file(ec)) continue;
        std::ifstream in(f->path(), std::ios::binary);
        const std::string testo{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (testo.find(utf16) != std::string::npos || testo.find(SERIE) != std::string::npos) return true;
    }
    return false;
}

// The page opened as the program opens it. With `ricorda`, it is told the unit it last saw, as the poll
// tells it when it meets one, and closed once that is on disk; otherwise the start is timed until the
// restored rows are on screen.
void in_processo(bool ricorda, Diario& diario) {
    std::ostringstream err;
    auto creato = guscio::Guscio::crea(configurazione::configurazione());
    if (!creato) muori(creato.error());
    std::unique_ptr<guscio::Guscio> g = std::move(*creato);
    diario.segna("display opened, window and view built");
    WebKitWebView* vista = g->vista();
    g_signal_connect(vista, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                         auto* diario = static_cast<Diario*>(d);
                         if (e == WEBKIT_LOAD_COMMITTED) diario->segna("page committed");
                         if (e == WEBKIT_LOAD_FINISHED) diario->segna("page loaded");
                     }),
                     &diario);
    g_signal_connect(webkit_web_view_get_user_content_manager(vista), "script-message-received::tessaril",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer d) {
                         gchar* testo = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                         const auto m = nlohmann::json::parse(testo, nullptr, false);
                         g_free(testo);
                         if (m.is_object() && m.value("nome", nlohmann::json()).is_string())
                             static_cast<Diario*>(d)->segna("call " + m["nome"].get<std::string>());
                     }),
                     &diario);
    if (!g->prepara(ponte::avvio_del_programma(), err)) muori(err.str());
    diario.segna("setup done (migrations, state, menu), page asked for");

    Display* x = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(GTK_WIDGET(g->finestra())));
    const Window w = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(g->finestra())));
    if (!aspetta([&] { return dipinta(x, w); })) muori("the page was never painted in this process");
    diario.segna("first paint");
    if (ricorda) {
        esegui_js(vista, ("localStorage.setItem('unita', '" + std::string(SERIE) + "')").c_str());
        if (!aspetta(serie_su_disco)) muori("the page's storage never reached the disk");
    } else if (aspetta([&] { return con_righe(x, w); })) {
        diario.segna("rows on screen");
    }
}

} // namespace
} // namespace tessaril

int main(int argc, char** argv) {
    using namespace tessaril;
    const int giri = argc > 1 ? std::atoi(argv[1]) : 5;
    if (giri < 1 || giri > 100) muori("runs: 1 to 100");

    ServerX server;
    avvia_xvfb(server);
    test::TempDir casa;
    for (const auto& v : ambiente(casa.path(), server.display)) {
        const auto uguale = v.find('=');
        setenv(v.substr(0, uguale).c_str(), v.substr(uguale + 1).c_str(), 1);
    }
    unsetenv("XDG_DATA_HOME");
    std::ofstream(casa / "porte.json") << "[]";
    prepara_libreria();
    // A programs folder chosen on an earlier run: the start opens it rather than asking for one.
    if (auto scelta = cartella::cartella_scegli((casa / "Programs").string()); !scelta) muori(scelta.error());
    if (!gtk_init_check(nullptr, nullptr)) muori("cannot open the display " + server.display);
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());

    // The page learns the unit once, as it would the first time it met the instrument.
    Diario primo;
    in_processo(true, primo);

    const fs::path fotogramma = fs::path(argv[0]).parent_path() / "avvio_bench.png";
    // One start left out: it finds the storage the page just wrote still being closed, and the files of the
    // program not yet in the system's cache, which every later start finds there.
    una_partenza(x, casa.path(), server.display, fotogramma);
    std::vector<double> finestre, pitture, contenuti;
    for (int i = 0; i < giri; ++i) {
        const Misura m = una_partenza(x, casa.path(), server.display, fotogramma);
        std::printf("run %d: window %.0f ms, first paint %.0f ms, ", i + 1, m.finestra, m.pittura);
        if (m.contenuti < 0)
            std::printf("rows not seen within 30 s\n");
        else
            std::printf("rows %.0f ms\n", m.contenuti);
        finestre.push_back(m.finestra);
        pitture.push_back(m.pittura);
        if (m.contenuti >= 0) contenuti.push_back(m.contenuti);
    }
    if (contenuti.empty()) contenuti.push_back(-1);
    const double pittura = mediana(pitture);
    std::printf("start to first paint, %lld snapshots, median of %d: %.0f ms (window on screen %.0f ms, "
                "restored rows %.0f ms); ratio to the 1 s target %.3f\n",
                static_cast<long long>(FOTOGRAFIE), giri, pittura, mediana(finestre), mediana(contenuti),
                pittura / (OBIETTIVO_S * 1000));

    Diario diario;
    in_processo(false, diario);
    std::printf("one start inside the bench (process start and libraries already loaded), ms after main:\n");
    for (const auto& [cosa, quando] : diario.righe)
        std::printf("  %7.1f  %s\n", quando, cosa.c_str());
    std::printf("first paint frame: %s\n", fotogramma.c_str());
    return 0;
}
