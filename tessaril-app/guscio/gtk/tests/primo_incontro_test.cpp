// The real window as a new user meets it, with the simulated instrument read at start: a tooltip never
// shows over a sheet, a double press on a folder opens it once, and the unit block, the short texts, the
// tag filters back from the Set Lists, the view selector without the instrument and the instrument
// pane's counter at the divider's left end read whole at the window's default size and at its smallest.
// Pictures of each are left in the build folder for people to look at.

#include "tessaril-app/funzioni/cartella/cartella.h"
#include "tessaril-app/guscio/gtk/guscio.h"
#include "tests/support/simulatore.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vorne_finta.h"

#include "tessaril-app/guscio/gtk/tests/finestra_prova.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

namespace tessaril::guscio {
namespace {

using namespace prova;

// A home of its own with the simulated instrument and the maker's tool, and one window on it, as in real
// life, that has read the instrument by itself at start; the tests take turns with it.
class PrimoIncontro : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        casa = new test::TempDir();
        setenv("HOME", casa->path().c_str(), 1);
        setenv("XDG_DATA_HOME", (casa->path() / "dati").c_str(), 1);
        sim = new test::Simulatore();
        vorne = new test::VorneFinta();
        // The program finds the tool's development copy under its working folder.
        vorne->install_development(casa->path());
        std::filesystem::current_path(casa->path());
        // Not the first start: the programs folder was chosen then, so no sheet asks for it.
        ASSERT_TRUE(cartella::cartella_scegli((casa->path() / "programmi").string()));
        std::filesystem::create_directories(casa->path() / "programmi" / "Exports" / "Live");
        auto creato = Guscio::crea(configurazione::configurazione());
        ASSERT_TRUE(creato) << creato.error();
        guscio = creato->release();
        std::ostringstream err;
        ASSERT_TRUE(
            guscio->prepara({[] { return std::optional<std::string>(); },
                             [] { return Result<std::optional<std::string>, std::string>(std::nullopt); },
                             [] { return std::optional<std::string>(); },
                             {}},
                            err));
        ASSERT_TRUE(aspetta([] { return !webkit_web_view_is_loading(guscio->vista()); }));
        // The instrument read, and the new unit registered without a serial number.
        ASSERT_TRUE(aspetta_pagina(vista(),
                                   "document.querySelectorAll('#listaMag .row').length === 500 && "
                                   "document.getElementById('leggiLab').textContent === 'Read' && "
                                   "document.getElementById('mancaSerie').textContent === "
                                   "'MISSING SERIAL' && document.querySelector('#listaLoc .riga-cartella')"));
    }
    static void TearDownTestSuite() {
        delete guscio;
        delete vorne;
        delete sim;
    }
    void SetUp() override { ASSERT_NE(guscio, nullptr); }

    static WebKitWebView* vista() { return guscio->vista(); }
    static GtkWindow* finestra() { return guscio->finestra(); }

    // The page at `larga` × `alta`, drawn.
    static void misura(int larga, int alta) {
        const int barra = gtk_widget_get_allocated_height(GTK_WIDGET(guscio->barra()));
        gtk_window_resize(finestra(), larga, alta + barra);
        ASSERT_TRUE(aspetta_pagina(vista(), "innerWidth === " + std::to_string(larga) +
                                                " && innerHeight === " + std::to_string(alta)));
        disegnata(vista());
    }

    // A change waiting for Sync, so that its button and the instrument pane's counter show a count, and
    // the instrument coming back is not read again by itself.
    static void un_cambio_in_attesa() {
        ASSERT_EQ(valuta(vista(), R"(
            const sync = () => /^Sync \(\d+\)$/.test(document.getElementById('syncLab').textContent);
            if (sync()) return true;
            const r = [...document.querySelectorAll('#listaMag .row')].find(r =>
                !r.classList.contains('vuoto') && !r.classList.contains('locked'));
            const righe = await window.TESSARIL.invoke('rinomina', {slot: Number(r.dataset.slot), nome: 'First Meeting'});
            await (await import('tessaril://app/moduli/tabella.js')).aggiorna(righe);
            return sync())"),
                  true);
    }

    // The pane divider dragged by the pointer to the window's left or right edge, as far as it goes.
    static void trascina_divisorio(bool a_destra) {
        const auto [x, y] = sullo_schermo(vista(), finestra(), "#divisorio");
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(finestra())), &ox, &oy);
        const int verso = a_destra ? ox + gtk_widget_get_allocated_width(GTK_WIDGET(finestra())) - 1 : ox;
        XTestFakeMotionEvent(display_x(), -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display_x(), 1, True, CurrentTime);
        XFlush(display_x());
        ASSERT_TRUE(aspetta_pagina(vista(), "document.body.classList.contains('ridimensiona')"));
        XTestFakeMotionEvent(display_x(), -1, verso, y, CurrentTime);
        XTestFakeButtonEvent(display_x(), 1, False, CurrentTime);
        XFlush(display_x());
        ASSERT_TRUE(aspetta_pagina(vista(), "!document.body.classList.contains('ridimensiona')"));
        disegnata(vista());
    }

    static void rimetti_divisorio() {
        valuta(vista(), "(await import('tessaril://app/moduli/colonne.js')).rimettiLarghezza('--w-mag')");
        disegnata(vista());
    }

    static void mostra_vista(const std::string& quale) {
        valuta(vista(), "document.querySelector('#vista [data-vista=\"" + quale + "\"]').click()");
        if (quale == "liste") {
            ASSERT_TRUE(aspetta_pagina(
                vista(), "/^\\d of 9 in use$/.test(document.getElementById('cntListe').textContent)"));
        }
        disegnata(vista());
    }

    static inline test::TempDir* casa = nullptr;
    static inline test::Simulatore* sim = nullptr;
    static inline test::VorneFinta* vorne = nullptr;
    static inline Guscio* guscio = nullptr;
};

// Pressing "MISSING SERIAL" opens the unit sheet under a pointer that has not moved since. The chip's
// tooltip, which the engine found on the way in, would come half a second later over the sheet: at that
// moment, and when it would still be showing, no tooltip is there. The timing is the behaviour itself,
// so this looks at the clock, not at an event.
TEST_F(PrimoIncontro, NessunSuggerimentoSopraUnFoglio) {
    misura(1180, 760);
    // The page free for a press, the chip shown and no sheet over it: a press then opens the unit sheet.
    ASSERT_TRUE(aspetta_pagina(vista(), "!document.getElementById('mancaSerie').hidden && "
                                        "document.getElementById('dim').hidden"));
    // From where no tooltip is, straight onto the chip and a press at once, before the engine has
    // told the window of the chip's tooltip.
    punta(vista(), finestra(), "#piede");
    ASSERT_TRUE(aspetta([] { return !gtk_widget_get_has_tooltip(GTK_WIDGET(vista())); }));
    const auto [cx, cy] = sullo_schermo(vista(), finestra(), "#mancaSerie");
    std::optional<std::chrono::steady_clock::time_point> premuto;
    const gulong ascolto = g_signal_connect_swapped(
        vista(), "button-press-event",
        G_CALLBACK(+[](std::optional<std::chrono::steady_clock::time_point>* quando) -> gboolean {
            if (!*quando) *quando = std::chrono::steady_clock::now();
            return FALSE;
        }),
        &premuto);
    XTestFakeMotionEvent(display_x(), -1, cx, cy, CurrentTime);
    premi();
    ASSERT_TRUE(aspetta([&] { return premuto.has_value(); }));
    g_signal_handler_disconnect(vista(), ascolto);
    for (const auto& [dopo, nome] :
         {std::tuple{std::chrono::milliseconds(500), "finestra-suggerimento-0.5s.png"},
          std::tuple{std::chrono::milliseconds(700), "finestra-suggerimento-0.7s.png"},
          std::tuple{std::chrono::milliseconds(1700), "finestra-suggerimento-1.7s.png"}}) {
        SCOPED_TRACE(nome);
        aspetta([&] { return std::chrono::steady_clock::now() >= *premuto + dopo; });
        fotografa(nome);
        EXPECT_EQ(suggerimento(), nullptr);
    }
    EXPECT_EQ(valuta(vista(), "return !document.getElementById('sheetUnita').hidden"), true);
    valuta(vista(), "document.getElementById('dim').click()");
}

// A double press on a folder row opens that folder, and one on the way up goes up one level: the
// second press lands on the row the redraw put under the pointer and does nothing.
TEST_F(PrimoIncontro, UnDoppioClicSuUnaCartellaLaApreUnaVolta) {
    misura(1180, 760);
    // However long the back end and the engine take to redraw the pane, the second press still belongs
    // to the double press.
    GtkSettings* impostazioni = gtk_settings_get_default();
    int tempo_doppio = 0;
    g_object_get(impostazioni, "gtk-double-click-time", &tempo_doppio, nullptr);
    g_object_set(impostazioni, "gtk-double-click-time", 600000, nullptr);
    valuta(vista(), "window.__doppi = 0; document.addEventListener('dblclick', () => window.__doppi++)");
    const auto conto = [](const std::string& inizio) {
        return "document.getElementById('cntLoc').textContent.startsWith(" + Json(inizio).dump() + ")";
    };
    ASSERT_TRUE(aspetta_pagina(vista(), conto("programmi · ")));
    for (const auto& [selettore, atteso, doppio] :
         {std::tuple<std::string, std::string, bool>{"#listaLoc .riga-cartella", "programmi › Exports · ",
                                                     true},
          {"#listaLoc .riga-cartella:not(.su)", "programmi › Exports › Live · ", false},
          {"#listaLoc .riga-cartella.su", "programmi › Exports · ", true}}) {
        SCOPED_TRACE(selettore + " to " + atteso);
        ASSERT_TRUE(aspetta_pagina(vista(), "document.querySelector(" + Json(selettore).dump() + ")"));
        punta(vista(), finestra(), selettore);
        premi();
        ASSERT_TRUE(aspetta_pagina(vista(), conto(atteso)));
        if (!doppio) continue;
        disegnata(vista());
        const Json doppi = valuta(vista(), "return window.__doppi");
        premi();
        ASSERT_TRUE(aspetta_pagina(vista(), "window.__doppi > " + doppi.dump()));
        // The back end answers in order: a folder the second press asked for has been shown once this
        // later call is answered.
        EXPECT_EQ(valuta(vista(), "await window.TESSARIL.invoke('cartella_stato', {});"
                                  "await new Promise(r => setTimeout(r, 0)); return " +
                                      conto(atteso)),
                  true);
    }
    g_object_set(impostazioni, "gtk-double-click-time", tempo_doppio, nullptr);
    valuta(vista(), "document.querySelector('#listaLoc .riga-cartella.su').click()");
    ASSERT_TRUE(aspetta_pagina(vista(), conto("programmi · ")));
}

// What must read whole does, at the window's default size and at its smallest: the unit block keeps
// the firmware, the age and the serial number on one line under the name with a count on Sync, the Set
// Lists' counter, the folder search field's words inside a sub-folder, and the version beside a long
// footer note.
TEST_F(PrimoIncontro, ITestiBreviSiLeggonoInteri) {
    un_cambio_in_attesa();
    const auto intero = [](const std::string& selettore) {
        return "(e => e.scrollWidth <= e.clientWidth)(document.querySelector(" + Json(selettore).dump() +
               "))";
    };
    for (const auto& [larga, alta] : {std::pair{1180, 760}, std::pair{940, 560}}) {
        const std::string dimensione = std::to_string(larga);
        SCOPED_TRACE(dimensione);
        misura(larga, alta);
        // The age as it reads four minutes after the reading.
        valuta(vista(), "document.getElementById('eta').textContent = 'read 4 minutes ago'");
        disegnata(vista());
        fotografa("finestra-unita-" + dimensione + ".png");
        EXPECT_EQ(valuta(vista(), R"(
            const nome = document.getElementById('unita').getBoundingClientRect();
            const pezzi = ['fwChip', 'eta', 'mancaSerie'].map((id) => document.getElementById(id));
            const box = pezzi.map((e) => e.getBoundingClientRect());
            // On one line, under the name, and nothing hidden or cut.
            return [Math.max(...box.map((b) => b.top)) < Math.min(...box.map((b) => b.bottom)),
                    box.every((b) => b.top >= nome.bottom - 1),
                    pezzi.filter((e) => e.hidden || e.scrollWidth > e.clientWidth).map((e) => e.id)])"),
                  Json::parse("[true, true, []]"));

        mostra_vista("liste");
        fotografa("finestra-liste-" + dimensione + ".png");
        EXPECT_EQ(valuta(vista(), "return " + intero("#cntListe")), true);
        mostra_vista("libreria");

        valuta(vista(), "document.querySelector('#listaLoc .riga-cartella').click()");
        ASSERT_TRUE(aspetta_pagina(vista(), "document.querySelector('#listaLoc .riga-cartella.su')"));
        disegnata(vista());
        fotografa("finestra-cartella-" + dimensione + ".png");
        EXPECT_EQ(valuta(vista(), R"(
            const c = document.getElementById('cercaLoc');
            const stile = getComputedStyle(c);
            const misura = document.createElement('canvas').getContext('2d');
            misura.font = `${stile.fontSize} ${stile.fontFamily}`;
            // Beside the words, the room of the clear button that a search field keeps.
            return misura.measureText(c.placeholder).width + 16 <=
                c.clientWidth - parseFloat(stile.paddingLeft) - parseFloat(stile.paddingRight))"),
                  true);
        valuta(vista(), "document.querySelector('#listaLoc .riga-cartella.su').click()");
        ASSERT_TRUE(aspetta_pagina(vista(), "!document.querySelector('#listaLoc .riga-cartella.su')"));

        valuta(vista(),
               "(await import('tessaril://app/moduli/fogli.js')).avvisa('Glass Keys: 3 Programs are in "
               "your Packs folder. Nothing has reached the Tessaril — that happens on Sync.')");
        disegnata(vista());
        fotografa("finestra-piede-" + dimensione + ".png");
        EXPECT_EQ(valuta(vista(), "return " + intero("#libreria") + " && " + intero("#piede")), true);
    }
    misura(1180, 760);
}

// The two sizes the window is looked at: its default and its smallest.
constexpr std::pair<int, int> DIMENSIONI[] = {{1180, 760}, {940, 560}};

// The instrument pane is narrower beside the folder pane than beside the Set Lists: back from the Set
// Lists, where the window changed size or the divider went as far right as it goes, every tag filter
// lies whole inside its strip.
TEST_F(PrimoIncontro, IFiltriDopoLeSetListsSiLeggonoInteri) {
    const auto interi = [](const std::string& caso) {
        SCOPED_TRACE(caso);
        mostra_vista("libreria");
        fotografa("finestra-filtri-" + caso + ".png");
        EXPECT_EQ(valuta(vista(), R"(
            const striscia = document.getElementById('filtriMag');
            const fondo = striscia.getBoundingClientRect().bottom -
                parseFloat(getComputedStyle(striscia).borderBottomWidth);
            return [...striscia.children]
                .filter((c) => !c.hidden && c.getBoundingClientRect().bottom > fondo + 0.5)
                .map((c) => c.textContent))"),
                  Json::array());
    };
    for (std::size_t i = 0; i < std::size(DIMENSIONI); ++i) {
        const auto [larga, alta] = DIMENSIONI[i];
        const auto [altra_larga, altra_alta] = DIMENSIONI[1 - i];
        const std::string dimensione = std::to_string(larga);
        misura(altra_larga, altra_alta);
        mostra_vista("liste");
        misura(larga, alta);
        interi(dimensione + "-finestra");
        mostra_vista("liste");
        trascina_divisorio(true);
        interi(dimensione + "-divisorio");
        rimetti_divisorio();
    }
    misura(1180, 760);
}

// With the instrument gone, some forty minutes after the reading, the unit block reads long: the view
// selector still reads whole, each choice on one line inside its pill.
TEST_F(PrimoIncontro, IlSelettoreDelleVisteSiLeggeSuUnaRiga) {
    un_cambio_in_attesa();
    // The page's clock forty minutes on: however long the tests before took, the age reads in minutes.
    valuta(vista(), "const adesso = Date.now; window.__adesso = adesso; "
                    "Date.now = () => adesso.call(Date) + 40 * 60000");
    sim->unplug();
    ASSERT_TRUE(aspetta_pagina(vista(), "document.getElementById('unita').textContent === 'No Tessaril "
                                        "connected' && /^read \\d\\d minutes ago · not connected now$/"
                                        ".test(document.getElementById('eta').textContent)"));
    for (const auto& [larga, alta] : DIMENSIONI) {
        const std::string dimensione = std::to_string(larga);
        SCOPED_TRACE(dimensione);
        misura(larga, alta);
        fotografa("finestra-vista-scollegata-" + dimensione + ".png");
        EXPECT_EQ(valuta(vista(), R"(
            const pillola = document.getElementById('vista').getBoundingClientRect();
            return [...document.querySelectorAll('#vista button')].filter((b) => {
                const testo = document.createRange();
                testo.selectNodeContents(b);
                const t = testo.getBoundingClientRect();
                const box = b.getBoundingClientRect();
                return testo.getClientRects().length !== 1 || t.left < box.left || t.right > box.right ||
                    t.top < box.top || t.bottom > box.bottom || box.right > pillola.right ||
                    box.bottom > pillola.bottom || pillola.right > innerWidth;
            }).map((b) => b.textContent))"),
                  Json::array());
    }
    valuta(vista(), "Date.now = window.__adesso");
    sim->replug();
    ASSERT_TRUE(aspetta_pagina(vista(), "document.getElementById('led').classList.contains('on') && "
                                        "document.getElementById('fwChip').hidden === false"));
    misura(1180, 760);
}

// With the divider as far left as it goes, the instrument pane's counter reads whole, pending changes
// and all, and nothing of its header runs past the pane; the search field gives way.
TEST_F(PrimoIncontro, IlContatoreDelloStrumentoColDivisorioASinistra) {
    un_cambio_in_attesa();
    for (const auto& [larga, alta] : DIMENSIONI) {
        const std::string dimensione = std::to_string(larga);
        SCOPED_TRACE(dimensione);
        misura(larga, alta);
        trascina_divisorio(false);
        fotografa("finestra-divisorio-sinistra-" + dimensione + ".png");
        EXPECT_EQ(valuta(vista(), R"(
            const pannello = document.getElementById('paneMag').getBoundingClientRect();
            const conta = document.getElementById('cntMag');
            const cerca = document.getElementById('cerca').getBoundingClientRect();
            const regola = document.querySelector('#paneMag .regola').getBoundingClientRect();
            return [Math.round(pannello.width),
                    /^\d+ \/ 500 · \d+ pending$/.test(conta.textContent),
                    conta.getBoundingClientRect().width > 0 && conta.scrollWidth <= conta.clientWidth &&
                        conta.scrollHeight <= conta.clientHeight,
                    cerca.right <= regola.left,
                    [...document.querySelectorAll('#paneMag .testata > *')]
                        .filter((e) => e.getBoundingClientRect().right > pannello.right + 0.5)
                        .map((e) => e.id || e.className)])"),
                  Json::parse("[280, true, true, true, []]"));
        rimetti_divisorio();
    }
    misura(1180, 760);
}

} // namespace
} // namespace tessaril::guscio
