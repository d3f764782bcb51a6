#include "model/sandbox_child.h"

#include <sys/wait.h>

#include <csignal>
#include <thread>
#include <utility>

#include "base/child_wait.h"
#include "base/retry_after_signal.h"
#include "model/child_gone.h"

namespace norrow {

using tarn::base::wait_pid;

namespace {

// Merges several lambdas into one visitor for std::visit. An alternative of the variant that no
// lambda accepts is a compile error, so a new process type can't be forgotten.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The task captures the pid by value and holds no reference to the child, so the child may be
// moved or destroyed while waitpid still blocks.
std::future<Result<int>> start_wait_task(pid_t pid, Runtime& runtime) {
    return runtime.spawn_blocking([pid]() -> Result<int> {
        int status = 0;
        // errno belongs to the thread, so the error is built inside the task and not after the
        // join.
        if (wait_pid(pid, status, 0) < 0) return fail(Error::last_os());
        return status;
    });
}

// Keeps what one waitpid of the child gave: its status, or that it is gone.
Result<int> record_wait(SandboxedProcess& process, Result<int> waited) {
    if (waited) {
        process.exit_status = *waited;
    } else if (reports_child_gone(waited.error())) {
        process.gone = true;
    }
    return waited;
}

// Takes the result of a finished wait task out of the child.
Result<int> collect_wait_task(SandboxedProcess& process) {
    Result<int> result = join_blocking(*process.wait_task);
    process.wait_task.reset();
    return record_wait(process, std::move(result));
}

// One system call, made on the caller's thread: a kill never waits for a pool thread.
Status send_kill(pid_t pid) {
    if (tarn::base::retry_after_signal(::kill, pid, SIGKILL) < 0) return fail(Error::last_os());
    return {};
}

Status kill_sandboxed(SandboxedProcess& process) {
    if (process.wait_task && task_finished(*process.wait_task)) {
        if (Result<int> collected = collect_wait_task(process); !collected && !process.gone) {
            return fail(std::move(collected.error()));
        }
    }
    if (process.exit_status || process.gone) return {};
    return send_kill(process.pid);
}

// The process is reaped on the caller's thread too: after SIGKILL its end is at hand.
Status kill_unsandboxed(UnsandboxedProcess& process) {
    Result<std::optional<int>> exited = process.try_wait();
    if (process.gone()) return {};
    if (!exited) return fail(std::move(exited.error()));
    if (*exited) return {};
    if (Status sent = process.start_kill(); !sent) {
        return fail(std::move(sent.error()).context("killing unsandboxed child"));
    }
    if (Result<int> waited = process.wait_killed(); !waited && !process.gone()) {
        return fail(std::move(waited.error()).context("killing unsandboxed child"));
    }
    return {};
}

// Waits at most `limit` (forever without one); nothing means the task is still running.
Result<std::optional<int>> wait_sandboxed(SandboxedProcess& process, Runtime& runtime,
                                          std::optional<std::chrono::milliseconds> limit) {
    if (process.exit_status) return process.exit_status;
    if (process.gone) return fail(child_gone_error());
    // One wait task per child: a wait that was given up earlier is awaited again, not restarted.
    if (!process.wait_task) process.wait_task = start_wait_task(process.pid, runtime);
    if (limit && process.wait_task->wait_for(*limit) != std::future_status::ready) {
        return std::optional<int>();
    }
    return collect_wait_task(process);
}

Result<std::optional<int>> wait_unsandboxed(UnsandboxedProcess& process, Runtime& runtime,
                                            std::optional<std::chrono::milliseconds> limit) {
    if (!limit) {
        return with_context(process.wait(runtime), "waiting for unsandboxed child")
            .map([](int status) { return std::optional<int>(status); });
    }
    // This child has no wait task to leave behind, so a limited wait polls it.
    constexpr auto kPollInterval = std::chrono::milliseconds(2);
    // With a limit of 5 ms the polls fall at about 0, 2, 4 and 6 ms, so the call can overrun by
    // about one interval.
    auto deadline = std::chrono::steady_clock::now() + *limit;
    for (;;) {
        Result<std::optional<int>> polled = process.try_wait();
        if (!polled)
            return fail(std::move(polled.error()).context("waiting for unsandboxed child"));
        // The deadline is tested after the poll, so even a zero limit checks the child once.
        if (*polled || std::chrono::steady_clock::now() >= deadline) return polled;
        std::this_thread::sleep_for(kPollInterval);
    }
}

Result<std::optional<int>> wait_any(SandboxChild& child, Runtime& runtime,
                                    std::optional<std::chrono::milliseconds> limit) {
    Result<std::optional<int>> result =
        std::visit(Overloaded{
                       [&](SandboxedProcess& p) { return wait_sandboxed(p, runtime, limit); },
                       [&](UnsandboxedProcess& p) { return wait_unsandboxed(p, runtime, limit); },
                   },
                   child.process());
    // A timeout or an error leaves the hooks in the child for a later call.
    if (result && *result) child.run_exit_hooks();
    return result;
}

}  // namespace

SandboxChild::~SandboxChild() { release(); }

SandboxChild& SandboxChild::operator=(SandboxChild&& other) noexcept {
    if (this == &other) return *this;
    // The old child's hooks must run before its fields are overwritten.
    release();
    // Emptying the source's list keeps its destructor from running the same hooks again.
    exit_hooks = std::exchange(other.exit_hooks, {});
    path_policy = std::exchange(other.path_policy, std::nullopt);
    stdin_fd = std::move(other.stdin_fd);
    stdout_fd = std::move(other.stdout_fd);
    stderr_fd = std::move(other.stderr_fd);
    process_ = std::move(other.process_);
    return *this;
}

// Hooks go first, while the pipe ends and the per-launch folder still exist. They must not throw:
// this runs in a destructor and in a noexcept assignment, where an escaping exception ends the
// program.
void SandboxChild::release() {
    run_exit_hooks();
    stdin_fd.reset();
    stdout_fd.reset();
    stderr_fd.reset();
    if (auto* sandboxed = std::get_if<SandboxedProcess>(&process_)) {
        // A running waitpid goes on alone; its result is discarded.
        sandboxed->wait_task.reset();
        sandboxed->temp_dir = TempDir();
    }
}

pid_t SandboxChild::pid() const {
    return std::visit(Overloaded{
                          [](const SandboxedProcess& p) { return p.pid; },
                          [](const UnsandboxedProcess& p) { return p.pid(); },
                      },
                      process_);
}

void SandboxChild::run_exit_hooks() {
    // The list is emptied before the first call, so a hook that gets back here finds nothing to
    // run twice.
    std::vector<ExitHook> hooks = std::exchange(exit_hooks, {});
    for (ExitHook& hook : hooks) {
        // Calling an empty std::function would throw, so empty hooks are skipped.
        if (hook) hook();
    }
}

Status kill_child(SandboxChild& child) {
    Status result = std::visit(Overloaded{
                                   [](SandboxedProcess& p) { return kill_sandboxed(p); },
                                   [](UnsandboxedProcess& p) { return kill_unsandboxed(p); },
                               },
                               child.process());
    child.run_exit_hooks();
    return result;
}

Result<int> wait_child(SandboxChild& child, Runtime& runtime) {
    // Without a limit a successful wait_any always holds a status, so the dereference has a value.
    return wait_any(child, runtime, std::nullopt).map([](std::optional<int> s) { return *s; });
}

Result<std::optional<int>> wait_child_for(SandboxChild& child, Runtime& runtime,
                                          std::chrono::milliseconds limit) {
    return wait_any(child, runtime, limit);
}

Result<std::optional<int>> try_wait_pid(SandboxedProcess& process) {
    if (process.exit_status) return process.exit_status;
    if (process.gone) return fail(child_gone_error());
    auto as_polled = [](int s) { return std::optional<int>(s); };
    if (process.wait_task) {
        // The task owns the waitpid while it exists; only its result counts.
        if (!task_finished(*process.wait_task)) return std::optional<int>();
        return collect_wait_task(process).map(as_polled);
    }
    int status = 0;
    pid_t r = wait_pid(process.pid, status, WNOHANG);
    if (r == 0) return std::optional<int>();
    Result<int> waited = r > 0 ? Result<int>(status) : fail(Error::last_os());
    return record_wait(process, std::move(waited)).map(as_polled);
}

Result<std::optional<int>> try_wait_child(SandboxChild& child) {
    Result<std::optional<int>> result =
        std::visit(Overloaded{
                       [](SandboxedProcess& p) { return try_wait_pid(p); },
                       [](UnsandboxedProcess& p) {
                           return with_context(p.try_wait(), "checking unsandboxed child status");
                       },
                   },
                   child.process());
    if (result && *result) child.run_exit_hooks();
    return result;
}

}  // namespace norrow
