#include "tessaril-app/processi/figlio.h"

#include "tessaril-app/processi/lancio.h"
#include "tessaril-app/processi/vettore.h"
#include "tessaril-core/utf8.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tessaril::vorne {

namespace {

constexpr auto PAUSA = std::chrono::milliseconds(20);

std::string testo_errore(int codice) {
    return std::system_category().message(codice);
}

// One descriptor, closed when dropped.
class Descrittore {
  public:
    Descrittore() = default;
    explicit Descrittore(int fd) : fd_(fd) {}
    Descrittore(Descrittore&& altro) noexcept : fd_(std::exchange(altro.fd_, -1)) {}
    Descrittore& operator=(Descrittore&& altro) noexcept {
        if (this != &altro) {
            chiudi();
            fd_ = std::exchange(altro.fd_, -1);
        }
        return *this;
    }
    Descrittore(const Descrittore&) = delete;
    Descrittore& operator=(const Descrittore&) = delete;
    ~Descrittore() { chiudi(); }

    int fd() const { return fd_; }
    bool aperto() const { return fd_ >= 0; }
    void chiudi() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// One output of the child: the pipe's end on this side (non-blocking) and what came through it.
struct Uscita {
    Descrittore lettura;
    std::string testo;

    // Takes what is waiting in the pipe; the end is closed once the child's side is closed. An errno
    // value when reading fails.
    std::optional<int> svuota() {
        char blocco[4096];
        while (lettura.aperto()) {
            const ssize_t n = ::read(lettura.fd(), blocco, sizeof blocco);
            if (n > 0) {
                testo.append(blocco, static_cast<std::size_t>(n));
            } else if (n == 0) {
                lettura.chiudi();
            } else if (errno == EAGAIN) {
                return std::nullopt;
            } else if (errno != EINTR) {
                return errno;
            }
        }
        return std::nullopt;
    }
};

// A pipe whose reading end stays here (non-blocking) and whose writing end goes to the child (left
// blocking: the tool must not meet a full pipe as an error). Both ends close on exec.
Result<std::pair<Descrittore, Descrittore>, int> tubo() {
    int fd[2];
    if (::pipe2(fd, O_CLOEXEC) != 0) return fail(errno);
    Descrittore lettura(fd[0]), scrittura(fd[1]);
    const int flags = ::fcntl(lettura.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(lettura.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno);
    return std::pair(std::move(lettura), std::move(scrittura));
}

void raccogli(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::string secondi(std::chrono::milliseconds limite) {
    char testo[32];
    std::snprintf(testo, sizeof testo, "%g", static_cast<double>(limite.count()) / 1000.0);
    return testo;
}

std::string non_partito(std::string_view perche) {
    return "The Kelv tool did not start: " + std::string(perche);
}

Result<vettore::Vettore, std::string> preparato(const std::string& tool,
                                                const std::vector<std::string>& argomenti) {
    auto v = vettore::Vettore::di(tool, argomenti);
    if (!v) return fail(non_partito(v.error()));
    return v;
}

} // namespace

Result<void, std::string> controlla_argomenti(const std::string& tool,
                                              const std::vector<std::string>& argomenti) {
    if (auto v = preparato(tool, argomenti); !v) return fail(std::move(v).error());
    return {};
}

Result<std::string, std::string> esegui_su_file(const std::string& tool,
                                                const std::vector<std::string>& argomenti,
                                                std::chrono::milliseconds limite) {
    auto v = preparato(tool, argomenti);
    if (!v) return fail(std::move(v).error());
    const auto errore_di_avvio = [](int codice) { return non_partito(testo_errore(codice)); };
    auto tubo_out = tubo();
    if (!tubo_out) return fail(errore_di_avvio(tubo_out.error()));
    auto tubo_err = tubo();
    if (!tubo_err) return fail(errore_di_avvio(tubo_err.error()));

    auto pid = lancio::avvia(*v, lancio::Tubi{tubo_out->second.fd(), tubo_err->second.fd()});
    if (!pid) return fail(errore_di_avvio(pid.error()));
    // Only the child holds the writing ends now, so the pipes end when it does.
    tubo_out->second.chiudi();
    tubo_err->second.chiudi();

    Uscita out{std::move(tubo_out->first), {}};
    Uscita err{std::move(tubo_err->first), {}};
    const auto illeggibile = [](int codice) {
        return "What the Kelv tool printed could not be read: " + testo_errore(codice);
    };
    const auto ferma = [&] {
        ::kill(*pid, SIGKILL);
        raccogli(*pid);
    };
    const auto scadenza = std::chrono::steady_clock::now() + limite;
    for (;;) {
        const pid_t finito = ::waitpid(*pid, nullptr, WNOHANG);
        if (finito < 0 && errno == EINTR) continue;
        if (finito < 0) return fail("Lost track of the Kelv tool: " + testo_errore(errno));
        if (finito == *pid) break;
        if (std::chrono::steady_clock::now() >= scadenza) {
            ferma();
            return fail("The Kelv tool did not finish within " + secondi(limite) +
                        " seconds while working on the Set List file. Nothing was sent to the instrument.");
        }
        // Waits for output or for the pause to pass, and takes what came.
        pollfd attese[2] = {{out.lettura.fd(), POLLIN, 0}, {err.lettura.fd(), POLLIN, 0}};
        if (::poll(attese, 2, static_cast<int>(PAUSA.count())) < 0 && errno != EINTR) {
            const int codice = errno;
            ferma();
            return fail(illeggibile(codice));
        }
        for (Uscita* u : {&out, &err})
            if (const auto codice = u->svuota()) {
                ferma();
                return fail(illeggibile(*codice));
            }
    }
    // What the child wrote before it ended is in the pipes; anything a process it left behind writes
    // later is not waited for.
    for (Uscita* u : {&out, &err})
        if (const auto codice = u->svuota()) return fail(illeggibile(*codice));
    return utf8::lossy(out.testo) + utf8::lossy(err.testo);
}

} // namespace tessaril::vorne
