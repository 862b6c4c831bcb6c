#include "tessaril-library/elenchi.h"

#include "tessaril-core/estensione.h"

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
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!ha_estensione(it->path(), "txt")) continue;
        struct stat st;
        if (::stat(it->path().c_str(), &st) != 0) continue;
        Versione v{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
        const bool assestata = v.modificato_ns < prima_di && v.cambiato_ns < prima_di;
        voci.push_back(Voce{it->path(), v, assestata});
    }
    return voci;
}

} // namespace tessaril::elenchi
