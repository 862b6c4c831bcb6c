#pragma once
// What a test process holds of the system: its open descriptors and its children (running or not yet
// reaped), to show that starting and stopping a child leaks neither.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace tessaril::test {

// The descriptors open in this process.
inline std::set<int> descrittori() {
    std::set<int> aperti;
    for (const auto& voce : std::filesystem::directory_iterator("/proc/self/fd"))
        aperti.insert(std::stoi(voce.path().filename().string()));
    // The listing's own descriptor was open while it ran.
    std::set<int> ancora;
    for (const int fd : aperti)
        if (std::filesystem::exists("/proc/self/fd/" + std::to_string(fd))) ancora.insert(fd);
    return ancora;
}

// The children of every thread of this process: running ones and zombies alike.
inline std::set<int> figli() {
    std::set<int> tutti;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (int pid; in >> pid;)
            tutti.insert(pid);
    }
    return tutti;
}

// How many threads this process runs, the calling one included.
inline std::size_t fili() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Whether a process with this pid exists, zombie or not.
inline bool esiste(int pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Waits until `vero` holds, for at most `guardia` (a failure guard, not a timing: what is waited for is
// work a thread of the program finishes on its own); answers whether it held.
inline bool finche(const std::function<bool()>& vero,
                   std::chrono::seconds guardia = std::chrono::seconds(60)) {
    const auto fine = std::chrono::steady_clock::now() + guardia;
    while (!vero()) {
        if (std::chrono::steady_clock::now() > fine) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace tessaril::test
