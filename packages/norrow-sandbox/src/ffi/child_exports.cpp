// Spawning a prepared command and the operations on the child.

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "ffi/child_exit_status.h"
#include "ffi/export_frame.h"
#include "ffi/handles.h"
#include "norrow_sandbox.h"

using namespace norrow;
using namespace norrow::ffi;

namespace {

// The child's exit has been seen once it holds a status or is gone (either variant).
bool exit_observed(const SandboxChild& child) {
    if (const auto* sandboxed = std::get_if<SandboxedProcess>(&child.process())) {
        return sandboxed->exit_status.has_value() || sandboxed->gone;
    }
    // With the sandboxed alternative ruled out, std::get has to match here; a third alternative in
    // the variant would make it throw std::bad_variant_access.
    const auto& unsandboxed = std::get<UnsandboxedProcess>(child.process());
    return unsandboxed.exited() || unsandboxed.gone();
}

// The shared end of both wait functions. It runs after the wait, so a null out_status is reported
// only once the wait itself has succeeded, and a failed wait reports its own error instead.
Status store_status(ChildExitStatus* out_status, std::optional<int> wait_status) {
    ChildExitStatus encoded = encode_exit_status(wait_status);
    if (out_status == nullptr) return fail(null_argument("out_status"));
    *out_status = encoded;
    return {};
}

// The take functions: the descriptor leaves the child and belongs to the new pipe handle.
bool take_pipe(ChildHandle* child, PipeHandle** out_pipe,
               tarn::base::UniqueFd SandboxChild::*field) {
    return run_export([&]() -> Status {
        // Checked before the child, and cleared at once, so that a call failing on a null child
        // still leaves the caller a null handle rather than an old value.
        if (out_pipe == nullptr) return fail(null_out_parameter());
        *out_pipe = nullptr;
        if (child == nullptr) return fail(null_argument("child"));
        tarn::base::UniqueFd fd = std::move(child->child.*field);
        // A child without a descriptor in this field is no error: the call returns true and
        // *out_pipe stays null, so callers must test the handle as well as the result.
        if (fd) *out_pipe = new PipeHandle{std::move(fd)};
        return {};
    });
}

}  // namespace

extern "C" {

bool norrow_sandbox_spawn(EnvHandle* env, SandboxCommandHandle** command,
                          ChildHandle** out_child) noexcept {
    return run_export([&]() -> Status {
        if (out_child == nullptr) return fail(null_out_parameter());
        *out_child = nullptr;
        if (env == nullptr) return fail(null_argument("env"));
        if (command == nullptr) return fail(null_argument("command"));
        // From here the command is consumed whether or not the spawn succeeds, and the caller's
        // pointer is null. The earlier failures, a null env or command, leave the handle with the
        // caller. A second call with the same variable ends at the next check.
        std::unique_ptr<SandboxCommandHandle> taken(std::exchange(*command, nullptr));
        if (!taken) return fail(null_argument("*command"));
        SandboxCommand owned = std::move(taken->command);
        taken.reset();

        auto spawned = env->env->spawn(std::move(owned), *env->runtime);
        if (!spawned) return fail(std::move(spawned.error()).context("spawning sandboxed child"));
        *out_child = new ChildHandle{env->runtime, std::move(*spawned)};
        return {};
    });
}

bool norrow_sandbox_child_id(ChildHandle* child, uint32_t* out_id) noexcept {
    return run_export([&]() -> Status {
        if (child == nullptr) return fail(null_argument("child"));
        // An exited child reports 0, because once a process has been reaped the system may give
        // its pid to another one.
        uint32_t id = exit_observed(child->child) ? 0 : static_cast<uint32_t>(child->child.pid());
        if (out_id == nullptr) return fail(null_argument("out_id"));
        *out_id = id;
        return {};
    });
}

bool norrow_sandbox_child_try_wait(ChildHandle* child, ChildExitStatus* out_status) noexcept {
    return run_export([&]() -> Status {
        if (child == nullptr) return fail(null_argument("child"));
        auto polled = try_wait_child(child->child);
        if (!polled) {
            return fail(std::move(polled.error()).context("checking sandboxed child status"));
        }
        // A child that is still running is a success with an all-zero record, so callers look at
        // `exited` and not at the return value. A child that ended with code 3 gives exited 1,
        // has_code 1, success 0 and code 3.
        return store_status(out_status, *polled);
    });
}

bool norrow_sandbox_child_wait(ChildHandle* child, ChildExitStatus* out_status) noexcept {
    return run_export([&]() -> Status {
        if (child == nullptr) return fail(null_argument("child"));
        auto waited = wait_child(child->child, *child->runtime);
        if (!waited) return fail(std::move(waited.error()).context("waiting for sandboxed child"));
        return store_status(out_status, *waited);
    });
}

bool norrow_sandbox_child_kill(ChildHandle* child) noexcept {
    return run_export([&]() -> Status {
        if (child == nullptr) return fail(null_argument("child"));
        return with_context(kill_child(child->child), "killing sandboxed child");
    });
}

bool norrow_sandbox_child_take_stdin(ChildHandle* child, PipeWriter** out_writer) noexcept {
    // PipeWriter and PipeReader both name PipeHandle, which lets one helper serve the three
    // streams; the member pointer picks the descriptor.
    return take_pipe(child, out_writer, &SandboxChild::stdin_fd);
}

bool norrow_sandbox_child_take_stdout(ChildHandle* child, PipeReader** out_reader) noexcept {
    return take_pipe(child, out_reader, &SandboxChild::stdout_fd);
}

bool norrow_sandbox_child_take_stderr(ChildHandle* child, PipeReader** out_reader) noexcept {
    return take_pipe(child, out_reader, &SandboxChild::stderr_fd);
}

// The child is released before the runtime share (see ChildHandle).
void norrow_sandbox_child_free(ChildHandle* child) noexcept { delete child; }

}  // extern "C"
