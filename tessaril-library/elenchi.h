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

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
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
    std::filesystem::path path;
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

// What was made of the files of the folders listed through it. Safe to use from several threads.
template <class T> class Memoria {
  public:
    // Every "txt" file of `folder`, in listing order, with what `fai(path, text)` makes of its text: made
    // again only for files not seen before in this version. Files that cannot be read are left out (and
    // tried again next time).
    template <class Fai> std::vector<std::pair<std::filesystem::path, Fatto<T>>> elenca(
        const std::filesystem::path& folder, Fai fai) {
        std::vector<Voce> voci = voci_txt(folder);
        std::vector<std::pair<std::filesystem::path, Fatto<T>>> fatti(voci.size());
        std::vector<bool> noti(voci.size(), false);
        {
            const std::lock_guard lock(mutex_);
            const auto cartella = cartelle_.find(folder);
            if (cartella != cartelle_.end())
                for (std::size_t i = 0; i < voci.size(); ++i) {
                    const auto ricordo = cartella->second.find(voci[i].path.filename().native());
                    if (ricordo == cartella->second.end() || ricordo->second.first != voci[i].versione)
                        continue;
                    fatti[i].second = ricordo->second.second;
                    noti[i] = true;
                }
        }
        std::map<std::string, std::pair<Versione, Fatto<T>>> ricordi;
        std::size_t tenuti = 0;
        for (std::size_t i = 0; i < voci.size(); ++i) {
            if (!noti[i]) {
                auto bytes = atomic::leggi(voci[i].path);
                if (!bytes) continue;
                fatti[i].second =
                    fai(voci[i].path,
                        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            }
            if (noti[i] || voci[i].assestata)
                ricordi.emplace(voci[i].path.filename().native(), std::pair{voci[i].versione, fatti[i].second});
            fatti[i].first = std::move(voci[i].path);
            if (tenuti != i) fatti[tenuti] = std::move(fatti[i]);
            ++tenuti;
        }
        fatti.resize(tenuti);
        // What this listing did not find is gone from the folder and forgotten.
        const std::lock_guard lock(mutex_);
        cartelle_[folder] = std::move(ricordi);
        return fatti;
    }

  private:
    std::mutex mutex_;
    // Folder, then file name, to the version read and what was made of it.
    std::map<std::filesystem::path, std::map<std::string, std::pair<Versione, Fatto<T>>>> cartelle_;
};

} // namespace tessaril::elenchi
