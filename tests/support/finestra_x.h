#pragma once
// Finding the program's window on an X display, for the tests and the bench that look at the real window
// from outside the program.

#include <X11/Xlib.h>

#include <string_view>

namespace tessaril::test {

// The top-level X window under `dove` that is on screen with that name, or none. GDK also names its
// hidden leader window after the program: only the one on screen counts.
inline Window finestra_x(Display* x, Window dove, std::string_view nome) {
    Window radice = 0, genitore = 0, *figli = nullptr;
    unsigned n = 0;
    if (!XQueryTree(x, dove, &radice, &genitore, &figli, &n)) return 0;
    Window trovata = 0;
    for (unsigned i = 0; i < n && !trovata; ++i) {
        XWindowAttributes attributi;
        if (!XGetWindowAttributes(x, figli[i], &attributi) || attributi.map_state != IsViewable) continue;
        char* titolo = nullptr;
        if (XFetchName(x, figli[i], &titolo) && titolo) {
            if (std::string_view(titolo) == nome) trovata = figli[i];
            XFree(titolo);
        }
    }
    if (figli) XFree(figli);
    return trovata;
}

// The top-level X window under `dove` that is on screen and above every other one, or none: what a
// picture of the screen shows where windows overlap.
inline Window finestra_in_cima(Display* x, Window dove) {
    Window radice = 0, genitore = 0, *figli = nullptr;
    unsigned n = 0;
    if (!XQueryTree(x, dove, &radice, &genitore, &figli, &n)) return 0;
    Window in_cima = 0;
    // The children come bottom first.
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes attributi;
        if (XGetWindowAttributes(x, figli[i], &attributi) && attributi.map_state == IsViewable)
            in_cima = figli[i];
    }
    if (figli) XFree(figli);
    return in_cima;
}

} // namespace tessaril::test
