#include "model/unsandboxed_process.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>
#include <utility>

#include "base/child_wait.h"
#include "model/child_gone.h"

namespace norrow {

using tarn::base::wait_pid;

namespace {

Result<int> wait_blocking(pid_t pid) {
    int status = 0;
    if (wait_pid(pid, status, 0) < 0) return fail(Error::last_os());
    return status;
}

}  // namespace

UnsandboxedProcess::UnsandboxedProcess(UnsandboxedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      status_(std::exchange(other.status_, std::nullopt)),
      gone_(std::exchange(other.gone_, false)) {}

UnsandboxedProcess& UnsandboxedProcess::operator=(UnsandboxedProcess&& other) noexcept {
    if (this != &other) {
        UnsandboxedProcess released(std::move(*this));
        pid_ = std::exchange(other.pid_, 0);
        status_ = std::exchange(other.status_, std::nullopt);
        gone_ = std::exchange(other.gone_, false);
    }
    return *this;
}

UnsandboxedProcess::~UnsandboxedProcess() {
    if (pid_ <= 0 || status_ || gone_) return;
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

Result<int> UnsandboxedProcess::record_wait(Result<int> waited) {
    if (waited) {
        status_ = *waited;
    } else if (reports_child_gone(waited.error())) {
        gone_ = true;
    }
    return waited;
}

Result<std::optional<int>> UnsandboxedProcess::try_wait() {
    if (status_) return status_;
    if (gone_) return fail(child_gone_error());
    int status = 0;
    pid_t r = wait_pid(pid_, status, WNOHANG);
    if (r == 0) return std::optional<int>();
    Result<int> waited = r > 0 ? Result<int>(status) : fail(Error::last_os());
    return record_wait(std::move(waited)).map([](int s) { return std::optional<int>(s); });
}

Result<int> UnsandboxedProcess::wait(Runtime& runtime) {
    if (status_) return *status_;
    if (gone_) return fail(child_gone_error());
    auto task = runtime.spawn_blocking([pid = pid_] { return wait_blocking(pid); });
    return record_wait(join_blocking(task));
}

Result<int> UnsandboxedProcess::wait_killed() {
    if (status_) return *status_;
    if (gone_) return fail(child_gone_error());
    return record_wait(wait_blocking(pid_));
}

Status UnsandboxedProcess::start_kill() {
    if (status_ || gone_) return {};
    if (::kill(pid_, SIGKILL) < 0) return fail(Error::last_os());
    return {};
}

}  // namespace norrow
