#pragma once
// The simulated instrument and the simulated maker's tool in one world, for the Set List commands that
// reach the instrument: a unit whose firmware version was asked, a small target map of named programs,
// the program's link open, and the instrument's Set List file in the test's hands.

#include "tessaril-app/funzioni/liste/liste_strumento.h"
#include "tessaril-app/funzioni/strumento/strumento.h"
#include "tessaril-app/tests/app_finta.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tessaril-app/tests/mappe.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/programmi.h"
#include "tests/support/vorne_finta.h"
#include "tools/vorne/liste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaril::test {

// The slots of the target map: sounds 1 to 4 under names, and slot 30 holding a program without one.
inline SlotMap mappa_liste() {
    return {{10, programma("Pad", 1)},
            {12, programma("Bass", 2)},
            {20, programma("Lead", 3)},
            {25, programma("Keys", 4)},
            {30, programma("", 5)}};
}

class ConListe : public ConStrumento {
  protected:
    ConListe() {
        vorne.install_bundle(risorse.path());
        *stato.serie() = sim.serial();
        *stato.versione_fw() = std::optional<std::string>("1.2.0");
        carica(stato, mappa_liste());
        if (auto aperto = strumento::apri_se_serve(stato); !aperto) ADD_FAILURE() << aperto.error();
    }

    snapshot::Libreria lib() { return *liste::libreria(stato); }
    std::filesystem::path cartella_di_lavoro() { return lib().base() / "setlists"; }
    // No work file is left in the unit's folder.
    bool nessun_lavoro() {
        std::error_code ec;
        if (!std::filesystem::exists(cartella_di_lavoro(), ec)) return true;
        return std::filesystem::is_empty(cartella_di_lavoro());
    }

    // The instrument's lists, changed in place.
    template <class F> void sullo_strumento(F cambia) {
        auto file = vorne.setlists();
        cambia(file);
        vorne.set_setlists(file);
    }
    static void dai_nome(std::vector<std::uint8_t>& file, std::size_t lista, const std::string& nome) {
        std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(vorne_finta::NOME * lista), vorne_finta::NOME,
                    0);
        std::copy(nome.begin(), nome.end(),
                  file.begin() + static_cast<std::ptrdiff_t>(vorne_finta::NOME * lista));
    }

    std::string impronta_su_disco() { return leggi_file(lib().base() / liste::FILE_IMPRONTA); }

    VorneFinta vorne;
    TempDir risorse;
    AppFinta app{risorse.path()};
};

inline oggetti::ObjectId suono_di(const program::Program& p) {
    return oggetti::impronta(p.sound_bytes());
}

} // namespace tessaril::test
