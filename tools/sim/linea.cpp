/*
 * Opens a raw, non-blocking pseudo-terminal, cuts what is read from its master end into timed
 * payloads, and writes queued frames back as their bytes fall due. Frames wait in one queue and
 * only the front one is written, so output keeps its order. After accoda, the caller sleeps until
 * prossima_scadenza and then calls scrivi, which sends what dovuti counts; both place byte k of a
 * paced frame k byte times after its start.
 */
#include "tools/sim/linea.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tessaril::sim {

Result<std::string, std::string> Linea::apri() {
    chiudi();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return fail(std::string("posix_openpt: ") + std::strerror(errno));
    char nome[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, nome, sizeof nome) != 0 ||
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
        // The reason is copied before close, which may overwrite errno.
        const std::string errore = std::strerror(errno);
        ::close(master);
        return fail("pseudo-terminal: " + errore);
    }
    // Holding the other end ourselves keeps the master readable while the program has the port closed.
    // It is made raw at once: a fresh terminal would echo, buffer lines and eat 0x11/0x13.
    const int slave = ::open(nome, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios modo{};
    if (slave < 0 || ::tcgetattr(slave, &modo) != 0) {
        const std::string errore = std::strerror(errno);
        if (slave >= 0) ::close(slave);
        ::close(master);
        return fail(std::string(nome) + ": " + errore);
    }
    ::cfmakeraw(&modo);
    ::cfsetspeed(&modo, B115200);
    ::tcsetattr(slave, TCSANOW, &modo);
    // The members are set only once everything has succeeded, so a failed opening leaves the line
    // closed.
    master_ = master;
    slave_ = slave;
    return std::string(nome);
}

void Linea::chiudi() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
    // A fresh reader drops a half-received frame, which would otherwise run into the first bytes
    // from the next port.
    lettore_ = cobs::FrameReader{};
    ingresso_libero_ = {};
    coda_.clear();
    pieno_ = false;
}

std::vector<Arrivo> Linea::leggi() {
    std::vector<Arrivo> arrivi;
    std::uint8_t buffer[512];
    while (master_ >= 0) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const auto adesso = Orologio::now();
        auto quando = adesso;
        if (ritmo_) {
            // A chunk starts after the previous one has finished, or now if the wire is idle: 100
            // bytes on an idle wire count as received 8,680,600 ns from now.
            ingresso_libero_ = std::max(ingresso_libero_, adesso) + n * TEMPO_BYTE;
            quando = ingresso_libero_;
        }
        for (auto& payload : lettore_.push(std::span(buffer, static_cast<std::size_t>(n))))
            arrivi.push_back({std::move(payload), quando});
    }
    return arrivi;
}

void Linea::accoda(std::vector<std::uint8_t> frame, Orologio::time_point non_prima) {
    if (master_ < 0 || frame.empty()) return;
    auto inizio = non_prima;
    if (!coda_.empty()) {
        const Uscita& ultima = coda_.back();
        const auto fine = ultima.inizio + (ritmo_ ? static_cast<long>(ultima.bytes.size()) * TEMPO_BYTE
                                                  : std::chrono::nanoseconds{0});
        inizio = std::max(inizio, fine);
    }
    coda_.push_back({std::move(frame), inizio});
}

std::size_t Linea::dovuti(const Uscita& u, Orologio::time_point adesso) const {
    if (adesso < u.inizio) return 0;
    if (!ritmo_) return u.bytes.size();
    // The division rounds down, so a byte counts only once its full time has passed: 200,000 ns
    // after the start, 2 bytes are due.
    const auto trascorsi = static_cast<std::size_t>((adesso - u.inizio) / TEMPO_BYTE);
    return std::min(trascorsi, u.bytes.size());
}

void Linea::scrivi() {
    pieno_ = false;
    const auto adesso = Orologio::now();
    while (master_ >= 0 && !coda_.empty()) {
        Uscita& u = coda_.front();
        const std::size_t fino = dovuti(u, adesso);
        if (fino > u.inviati) {
            const ssize_t n = ::write(master_, u.bytes.data() + u.inviati, fino - u.inviati);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                // The unsent bytes stay at the front of the queue; the flag lets the caller wait
                // for space instead of waking at once for a deadline already past.
                pieno_ = true;
                return;
            }
            if (n < 0) {
                // Nobody can read it: the bytes are lost on the wire.
                coda_.clear();
                return;
            }
            u.inviati += static_cast<std::size_t>(n);
        }
        // The front frame is not finished, so nothing behind it may go yet.
        if (u.inviati < u.bytes.size()) return;
        coda_.pop_front();
    }
}

std::optional<Orologio::time_point> Linea::prossima_scadenza() const {
    if (coda_.empty()) return std::nullopt;
    const Uscita& u = coda_.front();
    if (!ritmo_) return u.inizio;
    // With 2 bytes sent, the third is due 3 * 86,806 = 260,418 ns after the start, exactly when
    // dovuti first answers 3.
    return u.inizio + static_cast<long>(u.inviati + 1) * TEMPO_BYTE;
}

} // namespace tessaril::sim
