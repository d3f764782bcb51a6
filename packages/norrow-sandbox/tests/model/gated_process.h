#pragma once
// A real forked process that runs until the test opens its gate, then exits with a chosen code,
// and the polling and status helpers its tests share.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "util/error.h"

namespace norrow::testing {

constexpr int kExitedWith7 = 7 << 8;  // raw wait status of a normal exit with code 7

// Repeats `step` until it yields true or ten seconds pass.
template <class F>
bool eventually(F step) {
    using namespace std::chrono_literals;
    for (auto end = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < end;) {
        if (step()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

class GatedProcess {
  public:
    explicit GatedProcess(int exit_code) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only the own gate may stay open, or another process's gate could never close.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != fds[0]) ::close(fd);
            }
            char byte;
            while (::read(fds[0], &byte, 1) < 0) {
            }
            ::_exit(exit_code);
        }
        ::close(fds[0]);
        gate_.reset(fds[1]);
    }

    ~GatedProcess() {
        // A process left running by a failed test is ended and reaped; one already reaped is not
        // ours.
        if (pid_ <= 0) return;
        if (running(pid_)) ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, WNOHANG);
    }
    GatedProcess(const GatedProcess&) = delete;
    GatedProcess& operator=(const GatedProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Lets the process exit.
    void open_gate() { gate_.reset(); }

    // Whether our child has not ended yet (looked at without reaping it).
    static bool running(pid_t pid) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            return false;
        }
        return info.si_pid == 0;
    }
    // Whether our child has ended but nobody has reaped it yet.
    static bool unreaped_zombie(pid_t pid) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            return false;
        }
        return info.si_pid == pid;
    }
    // Whether the process is no longer ours to wait for (someone reaped it).
    static bool reaped(pid_t pid) {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
               errno == ECHILD;
    }

  private:
    pid_t pid_ = -1;
    tarn::base::UniqueFd gate_;
};

// A poll's outcome as text: "running", "status N" or "error: <text>".
inline std::string describe(const Result<std::optional<int>>& r) {
    if (!r) return "error: " + r.error().text();
    return *r ? "status " + std::to_string(**r) : "running";
}
inline std::string describe(const Result<int>& r) {
    if (!r) return "error: " + r.error().text();
    return "status " + std::to_string(*r);
}

}  // namespace norrow::testing
