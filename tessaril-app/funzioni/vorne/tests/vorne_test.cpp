/*
 * Checks the two lookups that find the tool: piu_recente_in, which picks among versioned
 * development folders, and dove, which weighs that pick against the bundled copy. The tests build
 * small folder trees in temporary directories and compare the path returned. Those on dove also
 * move the process into a temporary working folder, because the development copies are sought by a
 * relative path.
 */
#include "tessaril-app/funzioni/vorne/vorne.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace tessaril::vorne {
namespace {

namespace fs = std::filesystem;

// Writes an ordinary file with no execute permission set, which is enough because the lookup only
// asks for a regular file.
void eseguibile(const fs::path& cartella) {
    fs::create_directories(cartella);
    std::ofstream(cartella / "tessaril") << "#!/bin/sh\n";
}

TEST(PiuRecenteIn, TakesTheGreatestFolderByBytesThatHoldsTheTool) {
    test::TempDir t;
    eseguibile(t / "tessaril_1.2");
    eseguibile(t / "tessaril_1.10");
    EXPECT_EQ(piu_recente_in(t.path()), t / "tessaril_1.2" / "tessaril") << "1.2 sorts after 1.10";

    fs::create_directories(t / "tessaril_1.3");
    std::ofstream(t / "tessaril_9") << "a file, not a folder";
    eseguibile(t / "Tessaril_9");
    eseguibile(t / "tessaril_\xFF");
    fs::create_directories(t / "tessaril_2" / "tessaril");
    EXPECT_EQ(piu_recente_in(t.path()), t / "tessaril_1.2" / "tessaril")
        << "no tool inside, a plain file, a capital T, a name that is not UTF-8, a folder named like the "
           "tool";

    eseguibile(t / "altrove");
    // The name 1.5 sorts after 1.2, so this link wins only if it counts as a folder.
    fs::create_directory_symlink(t / "altrove", t / "tessaril_1.5");
    EXPECT_EQ(piu_recente_in(t.path()), t / "tessaril_1.5" / "tessaril") << "links are followed";

    EXPECT_EQ(piu_recente_in(t / "manca"), std::nullopt);
}

// Runs the test in its own working folder, where the development copies are looked for.
class Dove : public ::testing::Test {
  protected:
    // prima_ is initialised before this body runs, so it holds the old working folder. The
    // destructor goes back there before lavoro_ is destroyed.
    Dove() : prima_(fs::current_path()) { fs::current_path(lavoro_.path()); }
    ~Dove() override { fs::current_path(prima_); }

    test::TempDir lavoro_;
    test::TempDir risorse_;
    fs::path prima_;
};

TEST_F(Dove, PrefersTheBundledCopyThenTheNewestDevelopmentCopy) {
    EXPECT_EQ(dove(risorse_.path(), "/usr/bin"), std::nullopt) << "no copy anywhere";
    EXPECT_EQ(dove("", ""), std::nullopt);

    eseguibile(lavoro_ / "docs" / "tessaril vorne" / "tessaril_1.1");
    // The temporary folder may itself be reached through a link, so the expected path is made
    // canonical like the answer.
    const auto sviluppo = fs::canonical(lavoro_ / "docs" / "tessaril vorne" / "tessaril_1.1" / "tessaril");
    EXPECT_EQ(dove(risorse_.path(), "/usr/bin"), sviluppo.string()) << "absolute, though found relatively";
    EXPECT_EQ(dove("", ""), sviluppo.string()) << "no resource folder, program's folder unknown";

    eseguibile(risorse_ / "vorne");
    const auto bundle = fs::canonical(risorse_ / "vorne" / "tessaril");
    EXPECT_EQ(dove(risorse_.path(), "/usr/bin"), bundle.string());
    EXPECT_EQ(dove(risorse_.path(), risorse_ / "vorne"), sviluppo.string())
        << "a copy beside the running program is passed over";
}

TEST_F(Dove, AnswersNoneWhenTheOnlyCopyIsBesideTheRunningProgram) {
    eseguibile(risorse_ / "vorne");
    EXPECT_EQ(dove(risorse_.path(), risorse_ / "vorne"), std::nullopt);
}

TEST_F(Dove, ResolvesLinks) {
    eseguibile(risorse_ / "vero");
    fs::create_directory_symlink(risorse_ / "vero", risorse_ / "vorne");
    // The answer names the link's target, not the vorne link it was found through.
    EXPECT_EQ(dove(risorse_.path(), ""), fs::canonical(risorse_ / "vero" / "tessaril").string());
}

} // namespace
} // namespace tessaril::vorne
