#pragma once
// A child started without a sandbox: its process id and state. The backend without sandbox owns its
// start; here are the operations the engine's child functions need.

#include <sys/types.h>

#include <optional>

#include "util/error.h"
#include "util/runtime.h"

namespace norrow {

class UnsandboxedProcess {
  public:
    explicit UnsandboxedProcess(pid_t pid) : pid_(pid) {}
    UnsandboxedProcess(UnsandboxedProcess&& other) noexcept;
    UnsandboxedProcess& operator=(UnsandboxedProcess&& other) noexcept;
    UnsandboxedProcess(const UnsandboxedProcess&) = delete;
    UnsandboxedProcess& operator=(const UnsandboxedProcess&) = delete;
    // A child still running when released is reaped in the background, so no zombie is left.
    ~UnsandboxedProcess();

    pid_t pid() const { return pid_; }
    // True once a check, wait or kill has seen the process end and reaped it.
    bool exited() const { return status_.has_value(); }
    // True once waitpid has reported that the process is no longer our child (see child_gone.h).
    bool gone() const { return gone_; }
    // Nothing while running, else the wait status (cached once reaped).
    Result<std::optional<int>> try_wait();
    // Waits on the runtime's pool.
    Result<int> wait(Runtime& runtime);
    // Waits on the calling thread: for a process that was sent SIGKILL, whose end is at hand.
    Result<int> wait_killed();
    // One SIGKILL attempt; no effect once reaped or gone.
    Status start_kill();

  private:
    // Keeps what one waitpid of this process gave: its status, or that it is gone.
    Result<int> record_wait(Result<int> waited);

    pid_t pid_ = 0;
    std::optional<int> status_;
    bool gone_ = false;
};

}  // namespace norrow
