#include "tessaril-app/processi/figlio.h"

#include "tessaril-core/utf8.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace tessaril::vorne {

namespace {

constexpr std::string_view CHIAVE_ARCHIVIO = "TESSARIL_ARCHIVE_KEY=";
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

std::vector<char*> puntatori(std::vector<std::string>& testi) {
    std::vector<char*> fila;
    for (auto& t : testi)
        fila.push_back(t.data());
    fila.push_back(nullptr);
    return fila;
}

// How the child is started: its two outputs on the pipes, every other descriptor but standard input
// closed even if something opened it without close-on-exec, signals as a new program expects them.
class Avvio {
  public:
    Avvio(int out, int err) {
        ::posix_spawn_file_actions_init(&azioni_);
        ::posix_spawn_file_actions_adddup2(&azioni_, out, STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&azioni_, err, STDERR_FILENO);
        ::posix_spawn_file_actions_addclosefrom_np(&azioni_, STDERR_FILENO + 1);
        ::posix_spawnattr_init(&attributi_);
        sigset_t nessuno, predefiniti;
        sigemptyset(&nessuno);
        sigfillset(&predefiniti);
        ::posix_spawnattr_setsigmask(&attributi_, &nessuno);
        ::posix_spawnattr_setsigdefault(&attributi_, &predefiniti);
        ::posix_spawnattr_setflags(&attributi_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~Avvio() {
        ::posix_spawnattr_destroy(&attributi_);
        ::posix_spawn_file_actions_destroy(&azioni_);
    }
    Avvio(const Avvio&) = delete;
    Avvio& operator=(const Avvio&) = delete;

    // The child's pid, or the errno value of the failed start.
    Result<pid_t, int> avvia(const std::string& programma, std::vector<std::string> argv,
                             std::vector<std::string> ambiente) {
        auto argv_c = puntatori(argv);
        auto ambiente_c = puntatori(ambiente);
        pid_t pid = -1;
        const int esito =
            ::posix_spawn(&pid, programma.c_str(), &azioni_, &attributi_, argv_c.data(), ambiente_c.data());
        if (esito != 0) return fail(esito);
        return pid;
    }

  private:
    posix_spawn_file_actions_t azioni_;
    posix_spawnattr_t attributi_;
};

std::string secondi(std::chrono::milliseconds limite) {
    char testo[32];
    std::snprintf(testo, sizeof testo, "%g", static_cast<double>(limite.count()) / 1000.0);
    return testo;
}

} // namespace

bool ha_nul(std::string_view testo) {
    return testo.find('\0') != std::string_view::npos;
}

std::vector<std::string> ambiente_del_figlio() {
    std::vector<std::string> ambiente;
    for (char** voce = environ; voce && *voce; ++voce) {
        const std::string_view testo = *voce;
        if (!testo.starts_with(CHIAVE_ARCHIVIO)) ambiente.emplace_back(testo);
    }
    return ambiente;
}

Result<std::string, std::string> esegui_su_file(const std::string& tool,
                                                const std::vector<std::string>& argomenti,
                                                std::chrono::milliseconds limite) {
    if (ha_nul(tool)) return fail(std::string(NUL_RIFIUTATO));
    for (const auto& a : argomenti)
        if (ha_nul(a)) return fail(std::string(NUL_RIFIUTATO));

    const auto non_partito = [](int codice) {
        return "The Kelv tool did not start: " + testo_errore(codice);
    };
    auto tubo_out = tubo();
    if (!tubo_out) return fail(non_partito(tubo_out.error()));
    auto tubo_err = tubo();
    if (!tubo_err) return fail(non_partito(tubo_err.error()));

    std::error_code ec;
    const std::filesystem::path assoluto = std::filesystem::absolute(tool, ec);
    const std::string programma = ec ? tool : assoluto.string();
    std::vector<std::string> argv{programma};
    argv.insert(argv.end(), argomenti.begin(), argomenti.end());
    auto pid = Avvio(tubo_out->second.fd(), tubo_err->second.fd())
                   .avvia(programma, std::move(argv), ambiente_del_figlio());
    if (!pid) return fail(non_partito(pid.error()));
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
