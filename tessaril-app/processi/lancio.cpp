/*
 * Turns each kind of start into posix_spawn attributes and file actions, which take effect in the
 * child before the exec. Each free `avvia` queues its own redirections on a fresh `Avvio`, then
 * calls the member `avvia`, which adds the closing of higher descriptors, sets the flags and
 * spawns. Actions run in the order queued, so redirections must come before that call.
 */
#include "tessaril-app/processi/lancio.h"

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <system_error>
#include <unistd.h>

namespace tessaril::lancio {

namespace {

class Avvio {
  public:
    Avvio() {
        ::posix_spawn_file_actions_init(&azioni_);
        ::posix_spawnattr_init(&attributi_);
        sigset_t nessuno, predefiniti;
        sigemptyset(&nessuno);
        sigfillset(&predefiniti);
        // Neither signal set takes effect until `avvia` sets the matching flags.
        passo(::posix_spawnattr_setsigmask(&attributi_, &nessuno));
        passo(::posix_spawnattr_setsigdefault(&attributi_, &predefiniti));
    }
    ~Avvio() {
        ::posix_spawnattr_destroy(&attributi_);
        ::posix_spawn_file_actions_destroy(&azioni_);
    }
    Avvio(const Avvio&) = delete;
    Avvio& operator=(const Avvio&) = delete;

    posix_spawn_file_actions_t* azioni() { return &azioni_; }

    // Notes the first step that could not be prepared: the start then fails with it.
    void passo(int esito) {
        // These calls return the error number itself, so zero means success and errno is not
        // consulted.
        if (esito != 0 && !errore_) errore_ = esito;
    }

    Result<pid_t, int> avvia(vettore::Vettore& v, short flags = 0) {
        // Last, after the standard streams are in place.
        passo(::posix_spawn_file_actions_addclosefrom_np(&azioni_, STDERR_FILENO + 1));
        // Setting flags replaces the earlier ones, so the caller's are merged with the signal
        // flags here.
        passo(::posix_spawnattr_setflags(
            &attributi_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | flags)));
        if (errore_) return fail(*errore_);
        pid_t pid = -1;
        const int esito = ::posix_spawn(&pid, v.programma(), &azioni_, &attributi_, v.argv(), v.envp());
        if (esito != 0) return fail(esito);
        return pid;
    }

  private:
    posix_spawn_file_actions_t azioni_;
    posix_spawnattr_t attributi_;
    std::optional<int> errore_;
};

} // namespace

Result<pid_t, int> avvia(vettore::Vettore& v, const Tubi& tubi) {
    Avvio a;
    // A duplicate made by dup2 lacks close-on-exec, so it survives the exec even when the pipe's
    // end does not.
    a.passo(::posix_spawn_file_actions_adddup2(a.azioni(), tubi.uscita, STDOUT_FILENO));
    a.passo(::posix_spawn_file_actions_adddup2(a.azioni(), tubi.errori, STDERR_FILENO));
    return a.avvia(v);
}

Result<pid_t, int> avvia(vettore::Vettore& v, const Terminale& terminale) {
    Avvio a;
    // Opened in the new session, the terminal becomes its controlling terminal.
    a.passo(::posix_spawn_file_actions_addopen(a.azioni(), STDIN_FILENO, terminale.slave.c_str(), O_RDWR, 0));
    // Copies descriptor 0, so it must follow the open that puts the terminal there.
    a.passo(::posix_spawn_file_actions_adddup2(a.azioni(), STDIN_FILENO, STDOUT_FILENO));
    a.passo(::posix_spawn_file_actions_adddup2(a.azioni(), STDIN_FILENO, STDERR_FILENO));
    std::error_code ec;
    // With `ec` a failed lookup does not throw but counts as no folder.
    if (!terminale.cartella.empty() && std::filesystem::is_directory(terminale.cartella, ec))
        a.passo(::posix_spawn_file_actions_addchdir_np(a.azioni(), terminale.cartella.c_str()));
    return a.avvia(v, POSIX_SPAWN_SETSID);
}

Result<pid_t, int> avvia(vettore::Vettore& v, const Staccato&) {
    Avvio a;
    // No redirection is queued, so descriptors 0 to 2 pass through unchanged.
    return a.avvia(v, POSIX_SPAWN_SETSID);
}

} // namespace tessaril::lancio
