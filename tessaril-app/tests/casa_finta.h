#pragma once
// The environment the library root is found from, changed for one test and put back after it. Each test
// of a test program runs in its own process or after the previous one, so nothing else reads it meanwhile.

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessaril::test {

class Ambiente {
  public:
    Ambiente() = default;
    Ambiente(const Ambiente&) = delete;
    Ambiente& operator=(const Ambiente&) = delete;
    ~Ambiente() {
        for (auto it = prima_.rbegin(); it != prima_.rend(); ++it)
            metti(it->first, it->second);
    }

    // Sets the variable, or unsets it with none.
    void imposta(const std::string& nome, const std::optional<std::string>& valore) {
        const char* ora = std::getenv(nome.c_str());
        prima_.emplace_back(nome, ora ? std::optional<std::string>(ora) : std::nullopt);
        metti(nome, valore);
    }

  private:
    static void metti(const std::string& nome, const std::optional<std::string>& valore) {
        if (valore)
            ::setenv(nome.c_str(), valore->c_str(), 1);
        else
            ::unsetenv(nome.c_str());
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> prima_;
};

// The home folder the password database records for the user running the tests.
inline std::filesystem::path casa_dell_utente() {
    const passwd* voce = ::getpwuid(::getuid());
    if (voce == nullptr || voce->pw_dir == nullptr) throw std::runtime_error("this user has no home folder");
    return voce->pw_dir;
}

// A test whose home folder is a fresh temporary folder, with no other variable steering the library root.
class CasaFinta : public ::testing::Test {
  protected:
    CasaFinta() {
        ambiente_.imposta("HOME", casa_.path().string());
        ambiente_.imposta("USERPROFILE", std::nullopt);
        ambiente_.imposta("XDG_DATA_HOME", std::nullopt);
    }

    const std::filesystem::path& casa() const { return casa_.path(); }
    std::filesystem::path radice() const {
        return casa_ / ".local" / "share" / "Kelv" / "Tessaril Librarian";
    }
    std::filesystem::path vecchia() const { return casa_ / "Music" / "Tessaril"; }

    TempDir casa_;
    Ambiente ambiente_;
};

} // namespace tessaril::test
