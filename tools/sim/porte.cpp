/*
 * Publishes one simulated instrument in the shared ports file, or takes it out. Porte::pubblica
 * holds the lock for its whole read, change and write, so simulators sharing the file do not undo
 * each other's entries. It recognises its own earlier entry by the path it published last, which
 * it therefore records only after the file has been written.
 */
#include "tools/sim/porte.h"

#include "tools/sim/memoria.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/file.h>
#include <unistd.h>

namespace tessaril::sim {

namespace {

// The other instruments' entries, as they are; a missing or unreadable file has none.
nlohmann::json altre_voci(const std::filesystem::path& file, const std::string& mia) {
    nlohmann::json voci = nlohmann::json::array();
    std::ifstream in(file);
    if (!in) return voci;
    const std::string testo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // array and so counts as no entries.
    const nlohmann::json letto = nlohmann::json::parse(testo, nullptr, false);
    if (!letto.is_array()) return voci;
    for (const auto& voce : letto)
        if (!voce.is_object() || !voce.contains("porta") || voce["porta"] != mia) voci.push_back(voce);
    return voci;
}

// Holds the lock for as long as the object lives; closing the descriptor releases it. The lock
// needs a file of its own because the ports file is replaced by a rename, and a lock on it would
// stay with the old file.
class Chiavistello {
  public:
    explicit Chiavistello(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~Chiavistello() {
        if (fd_ >= 0) ::close(fd_);
    }
    Chiavistello(const Chiavistello&) = delete;
    Chiavistello& operator=(const Chiavistello&) = delete;
    bool preso() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Points the link at the pseudo-terminal in one step: a new link beside it, renamed over it.
Result<void, std::string> punta(const std::filesystem::path& link, const std::string& pty) {
    // A link left by an interrupted run is removed first, since symlink refuses an existing name.
    const std::string nuovo = link.string() + ".nuovo";
    ::unlink(nuovo.c_str());
    if (::symlink(pty.c_str(), nuovo.c_str()) != 0 || ::rename(nuovo.c_str(), link.c_str()) != 0) {
        // Taken before the unlink, which may change errno.
        const std::string errore = std::strerror(errno);
        ::unlink(nuovo.c_str());
        return fail(link.string() + ": " + errore);
    }
    return {};
}

} // namespace

Result<std::string, std::string> Porte::pubblica(const std::optional<VocePorta>& voce) {
    Chiavistello chiave(file_.string() + ".lock");
    if (!chiave.preso()) return fail(file_.string() + ".lock: " + std::strerror(errno));
    std::optional<VocePorta> listata = voce;
    if (listata && !stabile_.empty()) {
        // The link is pointed before the list is written, so a reader who finds the entry can
        // already open its path.
        if (auto puntato = punta(stabile_, listata->porta); !puntato) return fail(puntato.error());
        listata->porta = stabile_.string();
    }
    nlohmann::json voci = altre_voci(file_, pubblicata_);
    if (listata) {
        voci.push_back({{"porta", listata->porta},
                        {"vid", listata->vid},
                        {"pid", listata->pid},
                        {"serie", listata->serie},
                        {"prodotto", listata->prodotto},
                        {"produttore", listata->produttore}});
        if (!controllo_.empty()) voci.back()["controllo"] = controllo_.string();
    }
    const std::string testo = voci.dump(2) + "\n";
    auto scritto =
        scrivi_intero(file_, std::span(reinterpret_cast<const std::uint8_t*>(testo.data()), testo.size()));
    if (!scritto) return fail(scritto.error());
    // Off the list first, then gone from the file system, as a device node goes when its cable is pulled.
    if (!listata && !stabile_.empty()) ::unlink(stabile_.c_str());
    pubblicata_ = listata ? listata->porta : std::string();
    return pubblicata_;
}

} // namespace tessaril::sim
