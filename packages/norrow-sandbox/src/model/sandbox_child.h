#pragma once
// One started program and the engine-level operations on it.
//
// A Sandboxed child moves through running (no status, no task) -> waiting (a blocking waitpid
// task runs) -> reaped (exit status known; final), or gone (waitpid no longer knows it, see
// child_gone.h; final). A wait status is the raw status word of waitpid.

#include <sys/types.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "backend/pathset/path_rule_set.h"
#include "backend/pathset/path_set.h"
#include "base/unique_fd.h"
#include "model/sandbox_command.h"
#include "model/unsandboxed_process.h"
#include "util/error.h"
#include "util/runtime.h"
#include "util/temp_dir.h"

namespace norrow {

// The launch's path policy as the macOS backend shares it with spawn hooks.
struct GrantedPaths {
    PathSet granted_paths;
    PathSet writable_paths;
};
struct ChildPathPolicy {
    std::shared_ptr<const GrantedPaths> paths;
    std::shared_ptr<const PathRuleSet> access_rules;
};

struct SandboxedProcess {
    pid_t pid = 0;
    std::optional<int> exit_status;
    std::optional<std::future<Result<int>>> wait_task;  // a blocking waitpid still running
    TempDir temp_dir;                                   // the per-launch folder
    bool gone = false;  // waitpid reported ECHILD: no status, and the pid is no longer ours
};

class SandboxChild {
  public:
    SandboxChild(SandboxedProcess process) : process_(std::move(process)) {}
    SandboxChild(UnsandboxedProcess process) : process_(std::move(process)) {}
    SandboxChild(SandboxChild&&) noexcept = default;
    // Releases this child first, as its destructor would.
    SandboxChild& operator=(SandboxChild&& other) noexcept;
    // Runs the remaining exit hooks, closes the pipe ends, drops a running wait task and removes
    // the per-launch folder. Neither signals nor reaps the process.
    ~SandboxChild();

    std::variant<SandboxedProcess, UnsandboxedProcess>& process() { return process_; }
    const std::variant<SandboxedProcess, UnsandboxedProcess>& process() const { return process_; }
    // The process id (of either variant).
    pid_t pid() const;

    std::vector<ExitHook> exit_hooks;
    std::optional<ChildPathPolicy> path_policy;
    // Parent's ends of the pipes made for Piped streams.
    tarn::base::UniqueFd stdin_fd;
    tarn::base::UniqueFd stdout_fd;
    tarn::base::UniqueFd stderr_fd;

    // Takes the hook list out and runs each hook once, in order.
    void run_exit_hooks();

  private:
    void release();
    std::variant<SandboxedProcess, UnsandboxedProcess> process_;
};

// Sends SIGKILL unless the child is known to have ended or to be gone, on the calling thread, so it
// needs no thread of any runtime; a Sandboxed child is not reaped, an Unsandboxed one is. Exit
// hooks run afterwards.
Status kill_child(SandboxChild& child);

// Waits for the child to end and returns its wait status; exit hooks run on success.
Result<int> wait_child(SandboxChild& child, Runtime& runtime);

// As wait_child, but the caller stops waiting after `limit`: nothing then means still running, and
// a started wait task stays in the child for a later call to collect.
Result<std::optional<int>> wait_child_for(SandboxChild& child, Runtime& runtime,
                                          std::chrono::milliseconds limit);

// Non-blocking: nothing while the child runs, else its wait status (exit hooks run first).
Result<std::optional<int>> try_wait_child(SandboxChild& child);

// The Sandboxed half of try_wait_child.
Result<std::optional<int>> try_wait_pid(SandboxedProcess& process);

}  // namespace norrow
