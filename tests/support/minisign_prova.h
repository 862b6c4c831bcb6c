#pragma once
// A minisign key pair made for one test with Debian's minisign, in a temporary folder that goes with it,
// and signatures of test data made with it. No secret key is ever kept anywhere else. For tests of code
// that links libsodium (the update service and what uses it).

#include "tests/support/file_di_testo.h"
#include "tests/support/temp_dir.h"

#include <sodium.h>

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tessaril::test {

// Standard base64 with padding, as minisign and our manifests write it.
inline std::string in_base64(std::string_view bytes) {
    std::string testo(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(testo.data(), testo.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    testo.resize(testo.size() - 1); // the terminating NUL
    return testo;
}

// Runs minisign with these arguments (no shell), its output thrown away; throws when it fails.
inline void minisign(const std::vector<std::string>& argomenti) {
    std::vector<char*> argv;
    std::string nome = "minisign";
    argv.push_back(nome.data());
    for (const auto& a : argomenti)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int nulla = ::open("/dev/null", O_RDWR);
        ::dup2(nulla, 0);
        ::dup2(nulla, 1);
        ::execvp("minisign", argv.data());
        ::_exit(127);
    }
    int stato = 0;
    while (::waitpid(pid, &stato, 0) < 0) {
    }
    if (!WIFEXITED(stato) || WEXITSTATUS(stato) != 0) throw std::runtime_error("minisign failed");
}

class ChiaveMinisign {
  public:
    ChiaveMinisign() { minisign({"-G", "-W", "-p", pubblica_.string(), "-s", segreta_.string()}); }

    // The public-key file's text, and its base64 as the build configures it.
    std::string file_pubblico() const { return leggi_file(pubblica_); }
    std::string pubblica_base64() const { return in_base64(file_pubblico()); }

    // The .minisig text of `dati` with `commento` as its trusted comment; the legacy form signs the
    // data itself instead of its BLAKE2b-512 hash.
    std::string firma(std::string_view dati, const std::string& commento = "tessaril-librarian test",
                      bool legacy = false) const {
        const auto file = cartella_ / ("dati-" + std::to_string(++firmati_));
        const auto firma = file.string() + ".minisig";
        pianta_file(file, dati);
        std::vector<std::string> argomenti = {"-S",  "-s", segreta_.string(), "-m", file.string(), "-x",
                                              firma, "-t", commento};
        if (legacy) argomenti.push_back("-l");
        minisign(argomenti);
        return leggi_file(firma);
    }

  private:
    TempDir cartella_;
    std::filesystem::path pubblica_ = cartella_ / "prova.pub";
    std::filesystem::path segreta_ = cartella_ / "prova.key";
    mutable int firmati_ = 0;
};

} // namespace tessaril::test
