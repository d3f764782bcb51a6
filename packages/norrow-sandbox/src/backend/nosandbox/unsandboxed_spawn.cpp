#include "backend/nosandbox/unsandboxed_spawn.h"

#include <spawn.h>

#include <optional>
#include <string>
#include <utility>

#include "backend/macos/environment.h"
#include "backend/nosandbox/child_stdio.h"
#include "util/create_dir_all.h"
#include "util/raw_string_vec.h"

namespace norrow {
namespace {

// One folder with its missing parents; an existing folder is fine.
Status create_dir_on_pool(const std::string& dir, Runtime& runtime) {
    auto task = runtime.spawn_blocking([dir] { return create_dir_all(dir); });
    Status made = join_blocking(task);
    if (!made) return fail(std::move(made.error()).context("creating directory " + dir));
    return {};
}

// The argument and environment vectors and the working folder, checked for zero bytes.
struct ExecStrings {
    std::string program;
    RawStringVec argv;
    RawStringVec envp;
    std::optional<std::string> working_directory;
};

Result<ExecStrings> exec_strings(SandboxCommand& command, const EnvironmentMap& environment) {
    ExecStrings out;
    auto program = c_string_copy(command.executable);
    if (!program) return fail(std::move(program.error()));
    out.program = std::move(*program);
    if (Status pushed = out.argv.push(command.executable); !pushed) return fail(pushed.error());
    for (const auto& arg : command.args) {
        if (Status pushed = out.argv.push(arg); !pushed) return fail(pushed.error());
    }
    out.argv.finish();
    for (const auto& [name, value] : environment) {
        if (Status pushed = out.envp.push(name + "=" + value); !pushed) return fail(pushed.error());
    }
    out.envp.finish();
    if (command.working_directory) {
        auto dir = c_string_copy(*command.working_directory);
        if (!dir) return fail(std::move(dir.error()));
        out.working_directory = std::move(*dir);
    }
    return out;
}

// A program name without a slash is looked up in the caller's PATH, as execvp does.
Result<pid_t> start_process(const ExecStrings& strings, ChildStdio& stdio) {
    posix_spawn_file_actions_t* actions = stdio.file_actions();
    if (strings.working_directory) {
        int error =
            posix_spawn_file_actions_addchdir_np(actions, strings.working_directory->c_str());
        if (error != 0) return fail_os(error);
    }
    pid_t pid = 0;
    bool search_path = strings.program.find('/') == std::string::npos;
    int error = (search_path ? posix_spawnp : posix_spawn)(&pid, strings.program.c_str(), actions,
                                                           nullptr, strings.argv.hand_out(),
                                                           strings.envp.hand_out());
    if (error != 0) return fail_os(error);
    return pid;
}

}  // namespace

Result<SandboxChild> spawn_unsandboxed(SandboxCommand command, Runtime& runtime) {
    for (const auto& dir : command.ensure_dirs_exist) {
        if (Status made = create_dir_on_pool(dir, runtime); !made) return fail(made.error());
    }

    EnvironmentMap environment = collect_environment(command);
    auto strings = exec_strings(command, environment);
    if (!strings) return fail(std::move(strings.error()).context("spawning unsandboxed process"));

    ChildStdio stdio;
    if (Status prepared =
            stdio.prepare({command.child_stdin, command.child_stdout, command.child_stderr});
        !prepared) {
        return fail(prepared.error());
    }

    auto pid = start_process(*strings, stdio);
    if (!pid) return fail(std::move(pid.error()).context("spawning unsandboxed process"));
    stdio.close_program_ends();

    SandboxChild child{UnsandboxedProcess(*pid)};
    child.exit_hooks = std::exchange(command.exit_hooks, {});
    child.stdin_fd = stdio.take_parent_end(0);
    child.stdout_fd = stdio.take_parent_end(1);
    child.stderr_fd = stdio.take_parent_end(2);

    for (auto& hook : std::exchange(command.spawn_hooks, {})) {
        if (hook) hook(child);
    }
    return child;
}

}  // namespace norrow
