#pragma once
// Waiting for a child process and reading the status word waitpid gives back.

#include <sys/types.h>
#include <sys/wait.h>

#include <optional>

#include "base/retry_after_signal.h"

namespace tarn::base {

// waitpid without EINTR: the pid, 0 for still running (with WNOHANG), or -1 with errno set.
inline pid_t wait_pid(pid_t pid, int& status, int options) {
    return retry_after_signal(::waitpid, pid, &status, options);
}

// The exit status of a process that exited; nothing when a signal ended it.
inline std::optional<int> exit_status_of(int wait_status) {
    if (!WIFEXITED(wait_status)) return std::nullopt;
    return WEXITSTATUS(wait_status);
}

// The signal that ended a process; nothing when it exited.
inline std::optional<int> terminating_signal_of(int wait_status) {
    if (!WIFSIGNALED(wait_status)) return std::nullopt;
    return WTERMSIG(wait_status);
}

}  // namespace tarn::base
