/*
 * Polls, waits for and kills one child by pid, and caches the wait status once waitpid has reaped
 * it. From then on no method uses the pid in a system call, since the kernel may reuse the number.
 * A pid of 0 marks a moved-from object, which its destructor ignores.
 */
#include "model/unsandboxed_process.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>
#include <utility>

#include "base/child_wait.h"

namespace norrow {

using tarn::base::wait_pid;

UnsandboxedProcess::UnsandboxedProcess(UnsandboxedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), status_(std::exchange(other.status_, std::nullopt)) {}

UnsandboxedProcess& UnsandboxedProcess::operator=(UnsandboxedProcess&& other) noexcept {
    if (this != &other) {
        // The old child moves into a local whose destructor reaps it at the end of this block;
        // plain overwriting would leave it a zombie once it ended.
        UnsandboxedProcess released(std::move(*this));
        pid_ = std::exchange(other.pid_, 0);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

UnsandboxedProcess::~UnsandboxedProcess() {
    if (pid_ <= 0 || status_) return;
    int status = 0;
    if (wait_pid(pid_, status, WNOHANG) != 0) return;  // reaped now, or not ours to reap
    // Still running: a detached thread waits for it so that it does not linger as a zombie.
    try {
        std::thread([pid = pid_] {
            int ignored = 0;
            wait_pid(pid, ignored, 0);
        }).detach();
    } catch (const std::system_error&) {
    }
}

Result<std::optional<int>> UnsandboxedProcess::try_wait() {
    if (status_) return status_;
    int status = 0;
    pid_t r = wait_pid(pid_, status, WNOHANG);
    if (r < 0) return fail(Error::last_os());
    if (r == 0) return std::optional<int>();
    status_ = status;
    return status_;
}

Result<int> UnsandboxedProcess::wait(Runtime& runtime) {
    if (status_) return *status_;
    // The pool thread returns the status instead of storing it, so status_ is written only on the
    // caller's thread, after the join.
    auto task = runtime.spawn_blocking([pid = pid_]() -> Result<int> {
        int status = 0;
        if (wait_pid(pid, status, 0) < 0) return fail(Error::last_os());
        return status;
    });
    Result<int> result = join_blocking(task);
    if (result) status_ = *result;
    return result;
}

Status UnsandboxedProcess::start_kill() {
    if (status_) return {};
    if (::kill(pid_, SIGKILL) < 0) return fail(Error::last_os());
    return {};
}

}  // namespace norrow
