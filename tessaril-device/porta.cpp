#include "tessaril-device/porta.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace tessaril::porta {
namespace {

using namespace std::chrono_literals;

std::string messaggio(int err) {
    return std::strerror(err);
}

const char* const SCOLLEGATA = "the device was disconnected";
const char* const FERMO = "the instrument stopped taking data";
const char* const CHIUSA = "the port is closed";

// A terminal whose other side went away answers EIO to reads and writes: the same unplug as a hang-up,
// whichever of the two the timing shows first.
std::string errore_di_scambio(int err) {
    return err == EIO ? std::string(SCOLLEGATA) : messaggio(err);
}

ErroreApertura errore_apertura(int err) {
    // EBUSY is what the kernel answers to a second open of a port put in exclusive mode, EWOULDBLOCK what
    // flock answers; EACCES on Linux means missing permission, not a port in use.
    bool occupata = err == EBUSY || err == EWOULDBLOCK || err == EADDRINUSE;
    return {occupata, messaggio(err)};
}

Result<void, ErroreApertura> imposta_linea(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return fail(errore_apertura(errno));
    ::cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // A read on the waiting descriptor returns with the first bytes, or with none after a tenth of a
    // second.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 1;
    if (::cfsetispeed(&t, B115200) != 0 || ::cfsetospeed(&t, B115200) != 0)
        return fail(errore_apertura(errno));
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail(errore_apertura(errno));
    return {};
}

// The longest a read on the waiting descriptor blocks for, as the line's timer above says.
constexpr auto TIMER_DI_LINEA = 100ms;

// A second open of the same terminal, in blocking mode, for the reads that wait.
int apri_per_attendere(int fd) {
    const std::string proprio = "/proc/self/fd/" + std::to_string(fd);
    // Opened without blocking so it never waits for a carrier, then switched to blocking reads.
    int attesa = ::open(proprio.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (attesa < 0) return -1;
    int modo = ::fcntl(attesa, F_GETFL);
    if (modo < 0 || ::fcntl(attesa, F_SETFL, modo & ~O_NONBLOCK) != 0) {
        int err = errno;
        ::close(attesa);
        errno = err;
        return -1;
    }
    return attesa;
}

int millisecondi_fino_a(std::chrono::steady_clock::time_point entro) {
    auto resto = std::chrono::ceil<std::chrono::milliseconds>(entro - std::chrono::steady_clock::now());
    return resto.count() > 0 ? static_cast<int>(resto.count()) : 0;
}

} // namespace

Result<Porta, ErroreApertura> Porta::apri(const std::string& percorso) {
    int fd = ::open(percorso.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(errore_apertura(errno));
    // flock holds against every other opener, root included; TIOCEXCL alone does not stop root.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        return fail(errore_apertura(err));
    }
    Porta porta(fd);
    // Before the exclusive flag, which would refuse this open too.
    porta.attesa_ = apri_per_attendere(fd);
    if (porta.attesa_ < 0) return fail(errore_apertura(errno));
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) return fail(errore_apertura(errno));
    if (auto r = imposta_linea(fd); !r) return fail(r.error());
    return porta;
}

Porta::Porta(Porta&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), attesa_(std::exchange(other.attesa_, -1)) {}

Porta& Porta::operator=(Porta&& other) noexcept {
    if (this != &other) {
        chiudi();
        fd_ = std::exchange(other.fd_, -1);
        attesa_ = std::exchange(other.attesa_, -1);
    }
    return *this;
}

Porta::~Porta() {
    chiudi();
}

void Porta::chiudi() {
    if (attesa_ >= 0) ::close(std::exchange(attesa_, -1));
    if (fd_ < 0) return;
    // The exclusive flag stays on the tty while any descriptor is open, so it is cleared before closing
    // or the next open of the same port would find it busy.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

bool Porta::viva() const {
    if (fd_ < 0) return false;
    // Asking for nothing: hang-ups and errors are reported whatever is asked, and pending input is not.
    pollfd p{fd_, 0, 0};
    int pronti;
    do
        pronti = ::poll(&p, 1, 0);
    while (pronti < 0 && errno == EINTR);
    if (pronti < 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

Result<std::size_t, std::string> Porta::leggi(std::span<std::uint8_t> dove,
                                              std::chrono::milliseconds attesa) {
    if (fd_ < 0) return fail(std::string(CHIUSA));
    // A blocking read is one system call where a wait and a read are two; it serves every stretch of the
    // wait as long as the line's timer, and a look without waiting tells its empty return (the timer ran
    // out, or the port hung up) apart.
    const auto entro = std::chrono::steady_clock::now() + attesa;
    while (entro - std::chrono::steady_clock::now() >= TIMER_DI_LINEA) {
        ssize_t n = ::read(attesa_, dove.data(), dove.size());
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0) {
            if (errno == EINTR) return std::size_t{0};
            return fail(errore_di_scambio(errno));
        }
        auto visto = guarda(dove, 0);
        if (!visto || *visto > 0) return visto;
    }
    return guarda(dove, millisecondi_fino_a(entro));
}

Result<std::size_t, std::string> Porta::guarda(std::span<std::uint8_t> dove, int millisecondi) {
    pollfd p{fd_, POLLIN, 0};
    int pronti = ::poll(&p, 1, millisecondi);
    if (pronti < 0) {
        if (errno == EINTR) return std::size_t{0};
        return fail(messaggio(errno));
    }
    if (pronti == 0) return std::size_t{0};
    if (p.revents & POLLIN) {
        ssize_t n = ::read(fd_, dove.data(), dove.size());
        if (n > 0) return static_cast<std::size_t>(n);
        // Readable yet nothing to read is how an unplugged USB port looks.
        if (n == 0) return fail(std::string(SCOLLEGATA));
        if (errno == EAGAIN || errno == EINTR) return std::size_t{0};
        return fail(errore_di_scambio(errno));
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return fail(std::string(SCOLLEGATA));
    return std::size_t{0};
}

Result<void, std::string> Porta::scrivi(std::span<const std::uint8_t> byte,
                                        std::chrono::steady_clock::time_point entro) {
    if (fd_ < 0) return fail(std::string(CHIUSA));
    while (!byte.empty()) {
        ssize_t n = ::write(fd_, byte.data(), byte.size());
        if (n > 0) {
            byte = byte.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(errore_di_scambio(errno));
        pollfd p{fd_, POLLOUT, 0};
        int pronti = ::poll(&p, 1, millisecondi_fino_a(entro));
        if (pronti < 0 && errno != EINTR) return fail(messaggio(errno));
        if (pronti == 0) return fail(std::string(FERMO));
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return fail(std::string(SCOLLEGATA));
    }
    return {};
}

Result<void, std::string> Porta::partiti() const {
    if (fd_ < 0) return fail(std::string(CHIUSA));
    int in_coda = 0;
    if (::ioctl(fd_, TIOCOUTQ, &in_coda) != 0) return fail(messaggio(errno));
    if (in_coda > 0) return fail(std::string(FERMO));
    return {};
}

} // namespace tessaril::porta
