/*
 * Builds everything a launch needs in the parent, forks, and lets the child turn itself into the
 * program. prepare_stdio picks a source descriptor for each standard slot, SpawnConfigGuard turns
 * the sources into file actions, and ExecPlan gathers plain pointers to the finished strings.
 * After the fork the child runs exec_step on that plan without building anything more. Locals of
 * posix_spawn_setup own all the memory and descriptors involved, so they have to stay alive until
 * the fork is done.
 */
#include "backend/macos/posix_spawn_setup.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/retry_after_signal.h"
#include "model/standard_slots.h"
#include "platform/seatbelt.h"
#include "util/raw_string_vec.h"

namespace norrow {

using tarn::base::retry_after_signal;
using tarn::base::UniqueFd;

namespace {

// The numbers in sources are borrowed: they belong to child_ends, null_copy or the invocation's
// null_fd, and are valid only while that owner keeps its descriptor open.
struct StdioSlots {
    std::array<int, 3> sources{-1, -1, -1};  // what each slot gets; -1: inherited
    std::array<bool, 3> open{};              // whether an inherited slot is open in this process
    std::array<UniqueFd, 3> child_ends;      // closed in the parent after the fork
    std::array<UniqueFd, 3> parent_ends;
    UniqueFd null_copy;  // the null device above the standard slots, if needed
};

Status prepare_stdio(const ProgramInvocation& invocation, StdioSlots& slots) {
    // Looked at before any pipe exists, so a new pipe end that takes the number of a closed slot
    // does not reach the program through it.
    for (int slot = 0; slot < 3; ++slot) {
        // F_GETFD fails on a number that is not open, so it serves as a test that changes nothing.
        if (invocation.stdio[slot] == StdioMode::Inherit)
            slots.open[slot] = ::fcntl(slot, F_GETFD) != -1;
    }
    for (int slot = 0; slot < 3; ++slot) {
        switch (invocation.stdio[slot]) {
            case StdioMode::Null:
                if (invocation.null_fd > 2) {
                    slots.sources[slot] = invocation.null_fd;
                    break;
                }
                // A null descriptor numbered 0 to 2 could be replaced by the dup2 of another slot,
                // so a copy at 3 or above is made once and shared by the Null slots. A null_fd
                // left at -1 also comes here, and the failing fcntl ends the launch.
                if (!slots.null_copy) {
                    int copy = ::fcntl(invocation.null_fd, F_DUPFD_CLOEXEC, 3);
                    if (copy < 0) return fail(Error::last_os());
                    slots.null_copy.reset(copy);
                }
                slots.sources[slot] = slots.null_copy.get();
                break;
            case StdioMode::Inherit:
                break;
            case StdioMode::Piped: {
                int ends[2];
                if (::pipe2(ends, O_CLOEXEC) != 0) return fail(Error::last_os());
                UniqueFd read_end(ends[0]);
                UniqueFd write_end(ends[1]);
                bool child_reads = slot == 0;
                // The child's end must lie above 2; at 1, for example, it would be overwritten
                // when slot 1 is redirected before its own slot 2 is served.
                auto child_end =
                    above_standard_slots(std::move(child_reads ? read_end : write_end));
                if (!child_end) return fail(std::move(child_end.error()));
                slots.child_ends[slot] = std::move(*child_end);
                slots.parent_ends[slot] = std::move(child_reads ? write_end : read_end);
                slots.sources[slot] = slots.child_ends[slot].get();
                break;
            }
        }
    }
    return {};
}

Result<RawStringVec> argument_vector(const ProgramInvocation& invocation) {
    // Room for the program as argv[0], the arguments and the end marker: three arguments need five
    // entries.
    RawStringVec argv(invocation.args.size() + 2);
    if (auto pushed = argv.push(invocation.program); !pushed)
        return fail(std::move(pushed.error()));
    for (const auto& arg : invocation.args) {
        if (auto pushed = argv.push(arg); !pushed) return fail(std::move(pushed.error()));
    }
    return argv;
}

Result<RawStringVec> environment_vector(const EnvironmentMap& environment) {
    RawStringVec envp(environment.size() + 1);
    for (const auto& [name, value] : environment) {
        if (auto pushed = envp.push(name + "=" + value); !pushed)
            return fail(std::move(pushed.error()));
    }
    return envp;
}

// Owns the initialised attributes and file actions of a SpawnConfig.
class SpawnConfigGuard {
  public:
    explicit SpawnConfigGuard(SpawnConfig& config) : config_(config) {}
    SpawnConfigGuard(const SpawnConfigGuard&) = delete;
    SpawnConfigGuard& operator=(const SpawnConfigGuard&) = delete;
    ~SpawnConfigGuard() {
        if (actions_) platform::posix_spawn_file_actions_destroy(&config_.file_actions);
        if (attributes_) platform::posix_spawnattr_destroy(&config_.attributes);
    }

    int init(const StdioSlots& slots) {
        if (int err = platform::posix_spawnattr_init(&config_.attributes)) return err;
        attributes_ = true;
        // Setexec makes the spawn call replace the calling process instead of creating another.
        // CloexecDefault closes each descriptor that no file action names, which is why even an
        // inherited slot needs an action of its own.
        if (int err = platform::posix_spawnattr_setflags(
                &config_.attributes,
                platform::kPosixSpawnSetexec | platform::kPosixSpawnCloexecDefault))
            return err;
        if (int err = platform::posix_spawn_file_actions_init(&config_.file_actions)) return err;
        actions_ = true;
        for (int slot = 0; slot < 3; ++slot) {
            if (int err = stdio_file_action(config_, slot, slots.sources[slot], slots.open[slot]))
                return err;
        }
        return 0;
    }

  private:
    SpawnConfig& config_;
    // Each flag is set only after its init call succeeded, so a failure halfway through init
    // destroys just what exists.
    bool attributes_ = false;
    bool actions_ = false;
};

}  // namespace

int stdio_file_action(SpawnConfig& config, int slot, int source, bool slot_open) {
    // Slot 1 with source 7 records 7 and adds dup2(7, 1). Slot 1 with source -1 or 1 skips this
    // and is decided by slot_open.
    if (source >= 0 && source != slot) {
        config.dup_sources[slot] = source;
        return platform::posix_spawn_file_actions_adddup2(&config.file_actions, source, slot);
    }
    if (!slot_open) return 0;
    return platform::posix_spawn_file_actions_addinherit_np(&config.file_actions, slot);
}

void exec_step(const ExecPlan& plan) noexcept {
    // Comes before the profile is applied, so the profile's rules have no say in entering the
    // folder.
    if (plan.working_directory != nullptr &&
        retry_after_signal(::chdir, plan.working_directory) != 0)
        return;

    char* error = nullptr;
    int rejected = platform::sandbox_init_with_parameters(plan.profile, 0, plan.parameters, &error);
    // An error message counts as a refusal whatever the return value; the program must not start
    // unless the profile is in force.
    if (error != nullptr) {
        platform::sandbox_free_error(error);
        return;
    }
    if (rejected != 0) return;

    // FIONCLEX clears the close-on-exec flag that the pipe ends and the null copy were made with.
    // It changes the child's descriptor table only, so the parent's flags stay as they were.
    for (int source : plan.config->dup_sources) {
        if (source >= 0 && retry_after_signal(::ioctl, source, FIONCLEX) != 0) return;
    }

    // With Setexec a successful call does not return, and as no new process is made there is no
    // pid to receive.
    platform::posix_spawnp(nullptr, plan.program, &plan.config->file_actions,
                           &plan.config->attributes, plan.argv, plan.envp);
}

Result<SpawnedProcess> posix_spawn_setup(const ProgramInvocation& invocation,
                                         ProfileCStrings profile) {
    // The conversions that can fail come before the pipes and the fork, so an unusable string ends
    // the launch with nothing to undo.
    auto program = c_string_copy(invocation.program);
    if (!program) return fail(std::move(program.error()));
    auto argv = argument_vector(invocation);
    if (!argv) return fail(std::move(argv.error()));
    auto envp = environment_vector(invocation.environment);
    if (!envp) return fail(std::move(envp.error()));
    std::optional<std::string> working_directory;
    if (invocation.working_directory) {
        auto copy = c_string_copy(*invocation.working_directory);
        if (!copy) return fail(std::move(copy.error()));
        working_directory = std::move(*copy);
    }

    StdioSlots slots;
    if (auto prepared = prepare_stdio(invocation, slots); !prepared)
        return fail(std::move(prepared.error()));

    argv->finish();
    envp->finish();
    profile.parameters.finish();

    SpawnConfig config;
    // Declared after config, so it is destroyed first, while the structures it cleans up still
    // exist.
    SpawnConfigGuard guard(config);
    if (int err = guard.init(slots))
        return fail(Error::os(err).context("preparing posix_spawn configuration"));

    ExecPlan plan{program->c_str(),
                  argv->hand_out(),
                  envp->hand_out(),
                  working_directory ? working_directory->c_str() : nullptr,
                  profile.text.c_str(),
                  profile.parameters.hand_out(),
                  &config};

    pid_t pid = ::fork();
    if (pid < 0) return fail(Error::last_os());
    if (pid == 0) {
        // Coming back from exec_step means a step failed. _exit skips the exit handlers and
        // buffered output copied from the parent, which sees the failure only as exit status 1 of
        // a pid it was already given.
        exec_step(plan);
        ::_exit(1);
    }

    SpawnedProcess spawned;
    spawned.pid = pid;
    // Slots that are not Piped hand over an invalid descriptor. The child's ends close when slots
    // goes out of scope, so the parent's copies do not hold back end of file on the output pipes.
    spawned.stdin_fd = std::move(slots.parent_ends[0]);
    spawned.stdout_fd = std::move(slots.parent_ends[1]);
    spawned.stderr_fd = std::move(slots.parent_ends[2]);
    return spawned;
}

}  // namespace norrow
