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
    // Nothing while running, else the wait status (cached once reaped).
    Result<std::optional<int>> try_wait();
    Result<int> wait(Runtime& runtime);
    // One SIGKILL attempt; no effect once reaped.
    Status start_kill();

  private:
    pid_t pid_ = 0;
    std::optional<int> status_;
};

}  // namespace norrow
