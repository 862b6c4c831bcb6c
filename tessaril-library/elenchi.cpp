#include "tessaril-library/elenchi.h"

#include "tessaril-core/estensione.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

namespace tessaril::elenchi {

namespace fs = std::filesystem;

namespace {

std::int64_t ns(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

std::vector<Voce> voci_txt(const fs::path& folder) {
    timespec ora{};
    ::clock_gettime(CLOCK_REALTIME, &ora);
    const std::int64_t prima_di = ns(ora) - std::chrono::nanoseconds(ASSESTAMENTO).count();
    std::vector<Voce> voci;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return voci;
    while (const dirent* entry = ::readdir(dir)) {
        std::string nome = entry->d_name;
        if (nome == "." || nome == ".." || !ha_estensione(nome, "txt")) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) continue;
        Versione v{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
        const bool assestata = v.modificato_ns < prima_di && v.cambiato_ns < prima_di;
        voci.push_back(Voce{std::move(nome), v, assestata});
    }
    ::closedir(dir);
    return voci;
}

} // namespace tessaril::elenchi
