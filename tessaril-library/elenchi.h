#pragma once
// Listings of a library folder of text files (snapshot manifests, journals) that stay fast as the folder
// grows over the years. What was made of a file is remembered for the life of the process together with
// the file's version (device, inode, size, modification and change times), so a listing costs one folder
// read and a stat per file, and reads only the files that are new or changed since it last saw them.
//
// A change that falls within the same tick of the file system's clock as the change before it can leave
// the version as it was; so a file is remembered only once it has not changed for a while before it was
// read. A file still being written (a journal growing) is read again at every listing.

#include "tessaril-library/atomic.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tessaril::elenchi {

// How long a file must have stood unchanged before what was made of it is remembered. File systems keep
// their times to the tick of a coarse clock, the oldest ones still found under a home folder to the second.
constexpr std::chrono::seconds ASSESTAMENTO{2};

// What tells one version of a file from another without reading it.
struct Versione {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modificato_ns = 0;
    std::int64_t cambiato_ns = 0;
    bool operator==(const Versione&) const = default;
};

// An entry of a listed folder.
struct Voce {
    std::string nome;
    Versione versione;
    // Unchanged long enough before it was looked at that a later change will show in its version.
    bool assestata = false;
};

// The entries of `folder` whose extension is "txt" (in any case) and whose version can be looked at, in
// the folder's listing order; none when the folder cannot be read.
std::vector<Voce> voci_txt(const std::filesystem::path& folder);

// What a file's text was made into, shared by every listing that finds the file unchanged; null is a
// value too (a file that is not what the folder holds).
template <class T> using Fatto = std::shared_ptr<const T>;

// A file read for a listing.
struct Testo {
    std::size_t indice; // in the folder's listing
    std::filesystem::path path;
    std::vector<std::uint8_t> bytes;

    std::string_view testo() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// How many files a listing reads before it makes something of them.
constexpr std::size_t LOTTO = 128;

// `fai(k)` for every k below `quanti`, on up to four threads (this one among them) when there are enough
// to share; each k once. An exception from `fai` stops the others and comes out here.
void in_parallelo(std::size_t quanti, const std::function<void(std::size_t)>& fai);

// What was made of the files of the folders listed through it. Safe to use from several threads; `fai`
// is called from several threads at once.
template <class T> class Memoria {
  public:
    // What `fai(path, text)` makes of every "txt" file of `folder`, in listing order: made again only for
    // files not seen before in this version. Files that cannot be read are left out (and tried again next
    // time).
    template <class Fai> std::vector<Fatto<T>> elenca(const std::filesystem::path& folder, Fai fai) {
        std::vector<Voce> voci = voci_txt(folder);
        std::vector<Fatto<T>> fatti(voci.size());
        std::vector<bool> noti(voci.size(), false);
        {
            const std::lock_guard lock(mutex_);
            const auto& ricordi = cartelle_[folder.native()];
            for (std::size_t i = 0; i < voci.size(); ++i)
                if (const auto r = ricordi.find(voci[i].nome); r != ricordi.end() && r->second.first == voci[i].versione) {
                    fatti[i] = r->second.second;
                    noti[i] = true;
                }
        }
        // The files are read here, one after the other in listing order, through the file layer; what is
        // made of their texts is made on a few threads, a batch at a time so that only a batch is held.
        std::vector<std::size_t> nuovi;
        for (std::size_t i = 0; i < voci.size(); ++i)
            if (!noti[i]) nuovi.push_back(i);
        std::vector<bool> letti(voci.size(), false);
        for (std::size_t da = 0; da < nuovi.size(); da += LOTTO) {
            std::vector<Testo> testi;
            for (std::size_t k = da; k < std::min(da + LOTTO, nuovi.size()); ++k) {
                std::filesystem::path path = folder / voci[nuovi[k]].nome;
                auto bytes = atomic::leggi(path);
                if (!bytes) continue;
                letti[nuovi[k]] = true;
                testi.push_back(Testo{nuovi[k], std::move(path), std::move(*bytes)});
            }
            in_parallelo(testi.size(), [&](std::size_t k) {
                const Testo& t = testi[k];
                fatti[t.indice] = fai(t.path, t.testo());
            });
        }
        std::vector<Fatto<T>> tenuti;
        tenuti.reserve(voci.size());
        const std::lock_guard lock(mutex_);
        auto& ricordi = cartelle_[folder.native()];
        // Files gone from the folder are forgotten whenever more are remembered than the folder holds.
        if (ricordi.size() > voci.size()) {
            std::unordered_set<std::string_view> presenti;
            for (const Voce& v : voci)
                presenti.insert(v.nome);
            std::erase_if(ricordi, [&](const auto& r) { return !presenti.contains(r.first); });
        }
        for (std::size_t i = 0; i < voci.size(); ++i) {
            if (!noti[i] && !letti[i]) continue;
            if (letti[i] && voci[i].assestata)
                ricordi.insert_or_assign(std::move(voci[i].nome), std::pair{voci[i].versione, fatti[i]});
            tenuti.push_back(std::move(fatti[i]));
        }
        return tenuti;
    }

  private:
    std::mutex mutex_;
    // Folder, then file name, to the version read and what was made of it.
    std::unordered_map<std::string, std::unordered_map<std::string, std::pair<Versione, Fatto<T>>>> cartelle_;
};

} // namespace tessaril::elenchi
