#pragma once
// Runs some work in a forked child process, for tests that kill a writer part-way (SIGKILL)
// and then look at what it left on disk; and process ids of processes that run or have ended.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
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

// The id of a process that has ended and been reaped: no process runs under it now (the system hands an
// id out again only after going round the others).
inline pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) ::_exit(0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return pid;
}

// Runs `work` in a child that is then killed with SIGKILL, unless `work` kills it first; waits for it
// and answers its id, under which no process runs any more.
inline pid_t killed_after(const std::function<void()>& work) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        work();
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return pid;
}

// Runs `work` in a child and answers the text it answered, passed back through a pipe; what a child that
// ended before it answered had sent so far (nothing, as a rule). Waits for it.
inline std::string answer_from_child(const std::function<std::string()>& work) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(ends[0]);
        const std::string answer = work();
        for (std::size_t sent = 0; sent < answer.size();) {
            const ssize_t n = ::write(ends[1], answer.data() + sent, answer.size() - sent);
            if (n <= 0 && errno != EINTR) break;
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string answer;
    char block[4096];
    for (ssize_t n; (n = ::read(ends[0], block, sizeof block)) != 0;)
        if (n > 0)
            answer.append(block, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return answer;
}

// A child that runs, doing nothing, for as long as this object lives.
class RunningChild {
  public:
    RunningChild() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // Waits for the parent to close its end.
            ::close(ends[1]);
            char c;
            ssize_t n;
            do {
                n = ::read(ends[0], &c, 1);
            } while (n < 0 && errno == EINTR);
            ::_exit(0);
        }
        ::close(ends[0]);
        write_end_ = ends[1];
    }
    ~RunningChild() {
        ::close(write_end_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
        }
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int write_end_ = -1;
};

} // namespace tessaril::test
