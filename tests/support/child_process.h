#pragma once
// Runs some work in a forked child process, for tests that kill a writer part-way (SIGKILL)
// and then look at what it left on disk.

#include <csignal>
#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaril::test {

// How the child ended: `killed` when SIGKILL stopped it, else its exit status.
struct ChildEnd {
    bool killed = false;
    int status = 0;
};

// Runs `work` in a child; the child exits with 0 when `work` returns true, 1 otherwise. Waits for it.
inline ChildEnd run_in_child(const std::function<bool()>& work) {
    const pid_t pid = ::fork();
    if (pid < 0) return {false, -1};
    if (pid == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) return {WTERMSIG(status) == SIGKILL, WTERMSIG(status)};
    return {false, WEXITSTATUS(status)};
}

} // namespace tessaril::test
