#pragma once
// A simulated instrument and a simulated maker's tool that reaches it, an empty library under a fake
// home folder, the application state, and an application handle that finds the tool among its
// resources and keeps every event: what the firmware update's tests start from.

#include "tessaril-app/tests/app_finta.h"
#include "tessaril-app/tests/con_strumento.h"
#include "tests/support/figli.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vorne_finta.h"

#include <string>

namespace tessaril::test {

class ConVorne : public ConStrumento {
  protected:
    ConVorne() { strumento = vorne.install_bundle(risorse.path()).string(); }

    // The last call of the tool, once it has ended and been reaped.
    ChiamataVorne ultima_finita() {
        EXPECT_TRUE(finche([&] { return !vorne.calls().empty() && !esiste(vorne.calls().back().pid); }))
            << "the tool was reaped";
        return vorne.calls().back();
    }

    // The library folder of the simulated unit, known to the state from now on.
    std::filesystem::path cartella_unita() {
        *stato.serie() = sim.serial();
        return libreria().base();
    }

    VorneFinta vorne;
    TempDir risorse;
    AppFinta app{risorse.path()};
    std::string strumento;
};

} // namespace tessaril::test
