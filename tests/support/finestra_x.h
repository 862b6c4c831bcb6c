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

} // namespace tessaril::test
