/*
 * Lists the "txt" entries of a folder with their versions, and shares numbered work among a few
 * threads. `Memoria::elenca` uses the first to find which files to read again and the second to
 * process the texts it has read. The two functions share no state.
 */
#include "tessaril-library/elenchi.h"

#include "tessaril-core/estensione.h"

#include <atomic>
#include <dirent.h>
#include <exception>
#include <system_error>
#include <sys/stat.h>
#include <thread>
#include <time.h>

namespace tessaril::elenchi {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_FILI = 4;
// Fewer files than this per thread are made sooner than a thread starts.
constexpr std::size_t PER_FILO = 8;

std::int64_t ns(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

std::vector<Voce> voci_txt(const fs::path& folder) {
    timespec ora{};
    ::clock_gettime(CLOCK_REALTIME, &ora);
    // Taken before the folder is read, so a file changed during the listing is never settled: at
    // 100 s the limit is 98 s, and a time of exactly 98 s fails too.
    const std::int64_t prima_di = ns(ora) - std::chrono::nanoseconds(ASSESTAMENTO).count();
    std::vector<Voce> voci;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return voci;
    while (const dirent* entry = ::readdir(dir)) {
        std::string nome = entry->d_name;
        if (nome == "." || nome == ".." || !ha_estensione(nome, "txt")) continue;
        struct stat st;
        // Flag 0 follows links, so the version is the target's and a broken link is left out.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) continue;
        Versione v{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
        const bool assestata = v.modificato_ns < prima_di && v.cambiato_ns < prima_di;
        voci.push_back(Voce{std::move(nome), v, assestata});
    }
    ::closedir(dir);
    return voci;
}

void in_parallelo(std::size_t quanti, const std::function<void(std::size_t)>& fai) {
    // 20 items give (20 + 7) / 8 = 3 threads at most; `hardware_concurrency` may answer 0, hence
    // the floor of 1.
    const std::size_t fili = std::min({MAX_FILI, std::max<std::size_t>(1, std::thread::hardware_concurrency()),
                                       (quanti + PER_FILO - 1) / PER_FILO});
    std::atomic<std::size_t> prossimo = 0;
    std::mutex mutex;
    std::exception_ptr errore;
    const auto lavora = [&] {
        try {
            for (std::size_t k; (k = prossimo.fetch_add(1)) < quanti;)
                fai(k);
        } catch (...) {
            // Makes every later `fetch_add` end its loop; calls already running still finish.
            prossimo = quanti;
            const std::lock_guard lock(mutex);
            if (!errore) errore = std::current_exception();
        }
    };
    {
        // Leaving this scope joins the threads, so `errore` is read below without the lock.
        std::vector<std::jthread> altri;
        // Without threads to spare the work is done here all the same.
        try {
            for (std::size_t n = 1; n < fili; ++n)
                altri.emplace_back(lavora);
        } catch (const std::system_error&) {
        }
        lavora();
    }
    if (errore) std::rethrow_exception(errore);
}

} // namespace tessaril::elenchi
