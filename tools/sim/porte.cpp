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
    const nlohmann::json letto = nlohmann::json::parse(testo, nullptr, false);
    if (!letto.is_array()) return voci;
    for (const auto& voce : letto)
        if (!voce.is_object() || !voce.contains("porta") || voce["porta"] != mia) voci.push_back(voce);
    return voci;
}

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

} // namespace

Result<void, std::string> Porte::pubblica(const std::optional<VocePorta>& voce) {
    Chiavistello chiave(file_.string() + ".lock");
    if (!chiave.preso()) return fail(file_.string() + ".lock: " + std::strerror(errno));
    nlohmann::json voci = altre_voci(file_, pubblicata_);
    if (voce)
        voci.push_back({{"porta", voce->porta},
                        {"vid", voce->vid},
                        {"pid", voce->pid},
                        {"serie", voce->serie},
                        {"prodotto", voce->prodotto},
                        {"produttore", voce->produttore}});
    const std::string testo = voci.dump(2) + "\n";
    auto scritto =
        scrivi_intero(file_, std::span(reinterpret_cast<const std::uint8_t*>(testo.data()), testo.size()));
    if (!scritto) return scritto;
    pubblicata_ = voce ? voce->porta : std::string();
    return {};
}

} // namespace tessaril::sim
