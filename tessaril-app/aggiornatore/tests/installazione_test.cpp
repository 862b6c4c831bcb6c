#include "tessaril-app/aggiornatore/installazione.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessaril::aggiornatore {
namespace {

namespace fs = std::filesystem;

TEST(Installata, IsTheFolderAboveBinWhenItCarriesTheMark) {
    test::TempDir dir;
    const fs::path cartella = dir.path() / "share" / "tessaril-librarian";
    fs::create_directories(cartella / "bin");
    fs::create_directories(dir.path() / "build" / "bin");
    std::ofstream(cartella / SEGNO) << "installed\n";
    EXPECT_EQ(installata(cartella / "bin"), cartella);
    EXPECT_EQ(installata(dir.path() / "build" / "bin"), std::nullopt); // no mark: a build folder
    EXPECT_EQ(installata(cartella), std::nullopt);                     // not in bin
}

} // namespace
} // namespace tessaril::aggiornatore
