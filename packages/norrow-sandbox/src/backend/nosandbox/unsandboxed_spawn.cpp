#include "backend/nosandbox/unsandboxed_spawn.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "backend/nosandbox/child_stdio.h"
#include "backend/pathset/path.h"
#include "model/program_environment.h"
#include "util/create_dir_all.h"
#include "util/raw_string_vec.h"
#include "util/search_path.h"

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

// The folders a bare program name is looked up in: the PATH the program itself gets, else the
// caller's, else the C library's default.
std::string search_path(const EnvironmentMap& environment) {
    if (auto path = environment.find("PATH"); path != environment.end()) return path->second;
    if (const char* own = ::getenv("PATH")) return own;
    return kDefaultSearchPath;
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// A program name without a slash is looked up in the search path: the first executable file of
// that name wins. An entry that is not absolute (the empty one names the current folder) counts
// from the folder the program starts in, so the file found is the file that runs.
Result<std::string> program_path(const std::string& program, const EnvironmentMap& environment,
                                 const std::optional<std::string>& working_directory) {
    if (program.find('/') != std::string::npos) return program;
    const std::string search = search_path(environment);
    size_t start = 0;
    for (;;) {
        size_t end = search.find(':', start);
        std::string folder = search.substr(start, end == std::string::npos ? end : end - start);
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
        const bool from_working_folder = candidate.front() != '/' && working_directory;
        if (is_executable_file(from_working_folder ? path_join(*working_directory, candidate)
                                                   : candidate))
            return candidate;
        if (end == std::string::npos) return fail_os(ENOENT);
        start = end + 1;
    }
}

// The program starts with no signal blocked and SIGPIPE at its default, whatever this process does
// with them (a host that ignores SIGPIPE would otherwise hand that on).
class SpawnAttributes {
  public:
    SpawnAttributes() {
        posix_spawnattr_init(&attr_);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

Result<pid_t> start_process(const ExecStrings& strings, const std::string& program,
                            ChildStdio& stdio) {
    posix_spawn_file_actions_t* actions = stdio.file_actions();
    if (strings.working_directory) {
        int error =
            posix_spawn_file_actions_addchdir_np(actions, strings.working_directory->c_str());
        if (error != 0) return fail_os(error);
    }
    SpawnAttributes attributes;
    pid_t pid = 0;
    int error = posix_spawn(&pid, program.c_str(), actions, attributes.get(),
                            strings.argv.hand_out(), strings.envp.hand_out());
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

    auto program = program_path(strings->program, environment, command.working_directory);
    if (!program) return fail(std::move(program.error()).context("spawning unsandboxed process"));
    auto pid = start_process(*strings, *program, stdio);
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
