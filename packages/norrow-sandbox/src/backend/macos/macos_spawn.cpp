/*
 * Carries a launch from the calling thread to the spawner thread and back. macos_env_spawn packs
 * the command, the null descriptor and a promise into a job, queues it and blocks on the future;
 * macos_spawn_job then runs run_spawn_job and answers through the promise. run_spawn_job uses the
 * command up step by step: it adds the launch folder to it, derives environment, profile and path
 * policy from it, starts the process and moves the results into the child.
 */
#include "backend/macos/macos_spawn.h"

#include <memory>
#include <utility>

#include "backend/macos/launch_temp_dir.h"
#include "backend/macos/macos_env.h"
#include "backend/macos/path_write_policy.h"
#include "backend/macos/posix_spawn_setup.h"
#include "backend/macos/seatbelt_profile.h"
#include "backend/macos/spawner_thread.h"
#include "backend/pathset/path.h"
#include "model/program_environment.h"
#include "platform/confstr.h"
#include "util/create_dir_all.h"

namespace norrow {
namespace {

Result<std::string> canonical_user_temp_dir() {
    auto temp_dir = darwin_user_dir(platform::kCsDarwinUserTempDir);
    if (!temp_dir) return fail("macOS user temporary directory is unavailable");
    auto canonical = canonicalize(*temp_dir);
    if (!canonical)
        return fail(Error::last_os().context("resolving macOS user temporary directory"));
    return std::move(*canonical);
}

Status ensure_dirs_exist(const std::vector<std::string>& dirs) {
    for (const auto& dir : dirs) {
        if (auto made = create_dir_all(dir); !made)
            return fail(std::move(made.error()).context("creating directory " + dir));
    }
    return {};
}

ChildPathPolicy share_path_policy(PathPolicy policy) {
    return ChildPathPolicy{std::make_shared<const GrantedPaths>(GrantedPaths{
                               std::move(policy.granted_paths), std::move(policy.writable_paths)}),
                           std::make_shared<const PathRuleSet>(std::move(policy.access_rules))};
}

// Steps 1 to 14 of a launch; the per-launch folder is removed by its owner on every failure.
Result<SandboxChild> run_spawn_job(SandboxCommand& command, int null_fd) {
    // Resolved before anything is created, so a missing program ends the launch without a
    // temporary folder having been made.
    auto executable = canonicalize(command.executable);
    if (!executable)
        return fail(
            Error::last_os().context("executable file " + command.executable + " doesn't exist"));

    auto user_temp_dir = canonical_user_temp_dir();
    if (!user_temp_dir) return fail(std::move(user_temp_dir.error()));

    auto launch_dir = make_launch_temp_dir(*user_temp_dir);
    if (!launch_dir)
        return fail(std::move(launch_dir.error()).context("creating sandbox temporary directory"));
    const std::string& launch_path = launch_dir->path();

    // These edits must come before collect_environment and path_write_policy read the command, or
    // the folder would be missing from the program's environment and its writable paths.
    // insert_or_assign replaces a TMPDIR already among the extra variables.
    command.read_write_paths.push_back(launch_path);
    command.extra_environment.insert_or_assign("TMPDIR", launch_path);
    // Goes first because the JVM takes options only ahead of the main class or -jar: "-jar",
    // "a.jar" becomes "-Djava.io.tmpdir=...", "-jar", "a.jar".
    if (command.jvm_temp_dir)
        command.args.insert(command.args.begin(), "-Djava.io.tmpdir=" + launch_path);

    EnvironmentMap environment = collect_environment(command);

    auto profile = begin_profile(command, *user_temp_dir);
    if (!profile) return fail(std::move(profile.error()));

    // Runs ahead of path_write_policy, so a granted folder that is also to be created exists when
    // its path is looked at.
    if (auto made = ensure_dirs_exist(command.ensure_dirs_exist); !made)
        return fail(std::move(made.error()));

    auto policy = path_write_policy(command);
    if (!policy) return fail(std::move(policy.error()));

    finish_profile(*profile, *policy);
    auto c_strings = profile_to_c_strings(std::move(*profile));
    if (!c_strings) return fail(std::move(c_strings.error()));

    ProgramInvocation invocation{std::move(*executable),
                                 std::move(command.args),
                                 std::move(environment),
                                 {command.child_stdin, command.child_stdout, command.child_stderr},
                                 std::move(command.working_directory),
                                 null_fd};
    auto spawned = posix_spawn_setup(invocation, std::move(*c_strings));
    if (!spawned) return fail(std::move(spawned.error()).context("spawning child"));

    // The launch folder's ownership passes to the child here, so the folder outlives this
    // function; launch_path refers into launch_dir and must not be used from here on.
    SandboxChild child(
        SandboxedProcess{spawned->pid, std::nullopt, std::nullopt, std::move(*launch_dir)});
    child.exit_hooks = std::exchange(command.exit_hooks, {});
    child.path_policy = share_path_policy(std::move(*policy));
    child.stdin_fd = std::move(spawned->stdin_fd);
    child.stdout_fd = std::move(spawned->stdout_fd);
    child.stderr_fd = std::move(spawned->stderr_fd);

    // Hooks see a child whose pipes and policy are already set, and run before the caller receives
    // it; an empty hook is skipped.
    for (auto& hook : std::exchange(command.spawn_hooks, {})) {
        if (hook) hook(child);
    }
    return child;
}

}  // namespace

void macos_spawn_job(SpawnJob job) {
    Result<SandboxChild> result = run_spawn_job(job.command, job.null_fd);
    // Drops what is left of the command before set_value wakes the caller.
    job.command = SandboxCommand();
    // An undeliverable reply is released with the job's promise, here on the spawner thread.
    job.reply.set_value(std::move(result));
}

Result<SandboxChild> macos_env_spawn(const MacosEnv& env, SandboxCommand command) {
    std::promise<Result<SandboxChild>> reply;
    std::future<Result<SandboxChild>> answer = reply.get_future();
    auto job =
        std::make_unique<SpawnJob>(SpawnJob{std::move(command), env.null_fd(), std::move(reply)});
    SpawnerTask task([job = std::move(job)]() mutable { macos_spawn_job(std::move(*job)); });
    if (auto sent = send_to_spawner(std::move(task)); !sent) return fail(std::move(sent.error()));
    // get throws future_error when the job was destroyed without an answer; that becomes an
    // ordinary error result.
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return fail("spawn task dropped");
    }
}

Status macos_child_kill(SandboxChild& child) { return kill_child(child); }

Result<int> macos_child_wait(SandboxChild& child, Runtime& runtime) {
    return wait_child(child, runtime);
}

}  // namespace norrow
