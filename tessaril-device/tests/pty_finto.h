#pragma once
// A pseudo-terminal whose master end the test plays as the instrument, byte by byte or request by
// request, for the cases where a test must decide exactly what arrives and when.

#include "tessaril-core/cobs.h"
#include "tessaril-core/proto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessaril::test {

class PtyFinto {
  public:
    PtyFinto() {
        char nome[256];
        if (::openpty(&master_, &slave_, nome, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        percorso_ = nome;
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
    }
    ~PtyFinto() {
        ferma();
        chiudi_master();
        ::close(slave_);
    }
    PtyFinto(const PtyFinto&) = delete;
    PtyFinto& operator=(const PtyFinto&) = delete;

    const std::string& percorso() const { return percorso_; }

    void scrivi(const std::vector<std::uint8_t>& byte) {
        ASSERT_EQ(::write(master_, byte.data(), byte.size()), static_cast<ssize_t>(byte.size()));
    }
    // Up to n bytes from the program, stopping early when nothing comes for a second.
    std::vector<std::uint8_t> leggi(std::size_t n) {
        std::vector<std::uint8_t> byte;
        while (byte.size() < n) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) break;
            std::uint8_t b[512];
            ssize_t k = ::read(master_, b, std::min(sizeof b, n - byte.size()));
            if (k <= 0) break;
            byte.insert(byte.end(), b, b + k);
        }
        return byte;
    }
    // Waits until what the test wrote can be read on the program's side.
    void attendi_consegna() {
        pollfd p{slave_, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
    }
    void chiudi_master() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    // Plays the instrument on a thread until destroyed: each request the program sends is answered by
    // `rispondi`'s frames (none: silence).
    using Risposta = std::function<std::vector<proto::Reply>(const proto::Request&)>;
    void gioca(Risposta rispondi) {
        gioco_ = std::thread([this, rispondi = std::move(rispondi)] {
            cobs::FrameReader lettore;
            while (!fine_) {
                pollfd p{master_, POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0) continue;
                std::uint8_t b[512];
                ssize_t k = ::read(master_, b, sizeof b);
                if (k <= 0) return;
                for (const auto& payload : lettore.push(std::span(b, static_cast<std::size_t>(k)))) {
                    auto request = proto::decode_request(payload);
                    if (!request) continue;
                    for (const auto& reply : rispondi(*request)) {
                        auto frame = proto::frame(reply);
                        if (frame) scrivi(*frame);
                    }
                }
            }
        });
    }
    void ferma() {
        fine_ = true;
        if (gioco_.joinable()) gioco_.join();
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string percorso_;
    std::thread gioco_;
    std::atomic<bool> fine_ = false;
};

} // namespace tessaril::test
