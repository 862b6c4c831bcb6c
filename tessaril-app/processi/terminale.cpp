#include "tessaril-app/processi/terminale.h"

#include "tessaril-app/processi/lancio.h"
#include "tessaril-app/processi/vettore.h"
#include "tessaril-core/utf8.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tessaril::terminale {

namespace {

std::string errore_di_sistema(int numero) {
    return std::strerror(numero);
}

void chiudi_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// How often the reader looks whether its session has ended while the tool prints nothing.
constexpr int ATTESA_LETTORE_MS = 100;

struct Uscita {
    mutable std::mutex mutex;
    std::string testo;
    // Set once the reader has stopped: nothing more will be added to `testo`.
    bool letta = false;
    std::condition_variable fermo;
};

// Reads the terminal until the child's side is closed or the session ends; owns `fd`.
void leggi(int fd, std::shared_ptr<Uscita> uscita, std::shared_ptr<std::atomic<bool>> finita) {
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int pronti = ::poll(&p, 1, ATTESA_LETTORE_MS);
        if (pronti < 0 && errno != EINTR) break;
        if (pronti <= 0) {
            if (finita->load()) break;
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Linux answers EIO once every copy of the child's side is closed.
        if (n <= 0) break;
        // Each chunk alone: a character split across two reads becomes U+FFFD.
        const std::string testo = utf8::lossy(std::string_view(buffer, static_cast<std::size_t>(n)));
        std::lock_guard lock(uscita->mutex);
        uscita->testo += testo;
    }
    ::close(fd);
    {
        std::lock_guard lock(uscita->mutex);
        uscita->letta = true;
    }
    uscita->fermo.notify_all();
}

std::uint32_t codice_di(int stato) {
    if (WIFEXITED(stato)) return static_cast<std::uint32_t>(WEXITSTATUS(stato));
    return 128u + static_cast<std::uint32_t>(WTERMSIG(stato));
}

} // namespace

struct Sessione::Stato {
    pid_t pid = -1;
    int master = -1;
    std::shared_ptr<Uscita> uscita = std::make_shared<Uscita>();
    std::shared_ptr<std::atomic<bool>> finita = std::make_shared<std::atomic<bool>>(false);
    std::thread lettore;
    std::optional<std::uint32_t> codice;

    Stato() = default;
    Stato(const Stato&) = delete;
    Stato& operator=(const Stato&) = delete;
    // However a session ends, even dropped on an early failure, its child is killed and reaped.
    ~Stato() { termina(); }

    std::optional<std::uint32_t> prova_fine() {
        if (codice || pid < 0) return codice;
        int stato = 0;
        pid_t r;
        do
            r = ::waitpid(pid, &stato, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == pid) codice = codice_di(stato);
        return codice;
    }

    // Kills the child and what it started, and reaps it. Twice is the same as once.
    void ferma() {
        if (pid <= 0 || prova_fine()) return;
        // The child leads its own process group since setsid: helpers it started go with it.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        int stato = 0;
        pid_t r;
        do
            r = ::waitpid(pid, &stato, 0);
        while (r < 0 && errno == EINTR);
        if (r == pid) codice = codice_di(stato);
    }

    // Kills and reaps the child, stops the reader and closes the terminal. Twice is the same as once.
    void termina() {
        ferma();
        finita->store(true);
        if (lettore.joinable()) lettore.join();
        chiudi_fd(master);
    }
};

Sessione::Sessione(std::unique_ptr<Stato> stato) : stato_(std::move(stato)) {}
Sessione::Sessione(Sessione&&) noexcept = default;

Sessione::~Sessione() = default;

Result<Sessione, std::string> Sessione::avvia(const std::string& programma,
                                              const std::vector<std::string>& argomenti,
                                              const std::filesystem::path& cartella) {
    auto v = vettore::Vettore::di(programma, argomenti);
    if (!v) return fail("VORNE did not start: " + v.error());
    if (vettore::ha_nul(cartella.string()))
        return fail(std::string("VORNE did not start: its working folder holds a NUL character: refused"));

    const auto terminale_fallito = [](int numero) {
        return fail("Opening a terminal for VORNE failed: " + errore_di_sistema(numero));
    };
    auto stato = std::make_unique<Stato>();
    stato->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (stato->master < 0) return terminale_fallito(errno);
    char nome[128];
    if (::grantpt(stato->master) != 0 || ::unlockpt(stato->master) != 0 ||
        ::ptsname_r(stato->master, nome, sizeof nome) != 0) {
        const int perche = errno;
        chiudi_fd(stato->master);
        return terminale_fallito(perche);
    }
    int slave = ::open(nome, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        const int perche = errno;
        chiudi_fd(stato->master);
        return terminale_fallito(perche);
    }
    const winsize misura{RIGHE, COLONNE, 0, 0};
    // The reader gets a descriptor of its own, so the session can close its own without the reader ever
    // reading a number the system has since given to another file.
    int lettura = -1;
    if (::ioctl(slave, TIOCSWINSZ, &misura) != 0 ||
        (lettura = ::fcntl(stato->master, F_DUPFD_CLOEXEC, 0)) < 0) {
        const int perche = errno;
        for (int* fd : {&slave, &lettura, &stato->master})
            chiudi_fd(*fd);
        return terminale_fallito(perche);
    }

    const auto pid = lancio::avvia(*v, lancio::Terminale{nome, cartella});
    chiudi_fd(slave);
    if (!pid) {
        for (int* fd : {&lettura, &stato->master})
            chiudi_fd(*fd);
        return fail("VORNE did not start: " + errore_di_sistema(pid.error()));
    }
    stato->pid = *pid;
    Sessione sessione(std::move(stato));
    try {
        sessione.stato_->lettore =
            std::thread(leggi, lettura, sessione.stato_->uscita, sessione.stato_->finita);
    } catch (const std::system_error& e) {
        ::close(lettura);
        return fail("Reading from VORNE failed: " + std::string(e.what()));
    }
    return sessione;
}

std::string Sessione::uscita() const {
    std::lock_guard lock(stato_->uscita->mutex);
    return stato_->uscita->testo;
}

std::string Sessione::uscita_intera(std::chrono::milliseconds al_piu) const {
    std::unique_lock lock(stato_->uscita->mutex);
    stato_->uscita->fermo.wait_for(lock, al_piu, [&] { return stato_->uscita->letta; });
    return stato_->uscita->testo;
}

Result<void, std::string> Sessione::scrivi(std::string_view testo) {
    while (!testo.empty()) {
        const ssize_t n = ::write(stato_->master, testo.data(), testo.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errore_di_sistema(errno));
        testo.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::optional<std::uint32_t> Sessione::fine() {
    return stato_->prova_fine();
}

pid_t Sessione::pid() const {
    return stato_->pid;
}

void Sessione::ferma() {
    stato_->ferma();
}

void Sessione::chiudi() && {
    std::unique_ptr<Stato> stato = std::move(stato_);
    try {
        std::thread([stato = std::move(stato)]() mutable { stato->termina(); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the session ends here, whether `stato` is still ours or went with the
        // lambda that could not start.
        if (stato) stato->termina();
    }
}

} // namespace tessaril::terminale
