#pragma once
// The desktop window: GTK 3 and WebKitGTK are touched here and nowhere else. The page comes from memory
// under tessaril://app/ with the security policy; its global object is put in before the page loads;
// calls arrive through one script message handler, and answers and events go back as arguments of a
// function call, never spliced into script text. Every navigation away from the page is refused and
// files dropped on the window become an event for the page.

#include "tessaril-app/avvio/avvio.h"
#include "tessaril-app/avvio/configurazione.h"
#include "tessaril-core/result.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::guscio {

class Guscio {
  public:
    // Opens the display and builds the window, not yet shown. Fails with the shell's error text.
    // `argomenti` (after the program's name) are handed on when the program restarts after an update.
    static Result<std::unique_ptr<Guscio>, std::string>
    crea(const configurazione::Configurazione& configurazione, std::vector<std::string> argomenti = {});
    ~Guscio();
    Guscio(const Guscio&) = delete;
    Guscio& operator=(const Guscio&) = delete;

    // Runs the program: the setup once the event loop is ready, then the window until it closes.
    // Answers the exit status.
    int esegui(const avvio::Migrazioni& migrazioni, std::ostream& err);

    // The setup, on the main thread: the start-up migrations, then the page starts loading while the
    // state and the menu are built, and the window shows. The page's calls are heard only once this has
    // ended. False when the library format could not be brought up to date: nothing else is set up then.
    bool prepara(const avvio::Migrazioni& migrazioni, std::ostream& err);

    // For the tests that drive the real window.
    GtkWindow* finestra() const;
    WebKitWebView* vista() const;
    GtkMenuBar* barra() const;
    // A custom menu item by its id, or null.
    GtkMenuItem* voce(std::string_view id) const;
    // The navigations refused so far, by address.
    const std::vector<std::string>& rifiutate() const;

    struct Interno;

  private:
    explicit Guscio(std::unique_ptr<Interno> interno);
    std::unique_ptr<Interno> interno_;
};

// The local paths among the URIs of a drop; other URIs are left out.
std::vector<std::string> file_rilasciati(const char* const* uri);

} // namespace tessaril::guscio
