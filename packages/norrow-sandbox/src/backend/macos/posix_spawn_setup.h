#pragma once
// Starting the program: everything the forked child needs is prepared in the parent, then the child
// changes folder, applies the profile and replaces itself with the program.

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "backend/macos/seatbelt_profile.h"
#include "base/unique_fd.h"
#include "model/program_environment.h"
#include "model/stdio_mode.h"
#include "platform/darwin_spawn.h"
#include "util/error.h"

namespace norrow {

struct SpawnConfig {
    std::array<int, 3> dup_sources{-1, -1,
                                   -1};  // per slot: the descriptor duplicated onto it, or -1
    platform::posix_spawnattr_t attributes;
    platform::posix_spawn_file_actions_t file_actions;
};

// One standard slot: dup2 from `source` unless it is the slot itself; otherwise the slot is
// inherited when `slot_open`, or left closed. Returns an error number.
int stdio_file_action(SpawnConfig& config, int slot, int source, bool slot_open);

// What exec_step reads in the forked child; every pointer refers to memory made before the fork.
struct ExecPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* working_directory;  // null: stay in the caller's folder
    const char* profile;
    const char* const* parameters;
    const SpawnConfig* config;
};

// In the forked child only; returns only when a step failed.
void exec_step(const ExecPlan& plan) noexcept;

struct SpawnedProcess {
    pid_t pid = 0;
    tarn::base::UniqueFd stdin_fd;  // the parent's ends of Piped slots
    tarn::base::UniqueFd stdout_fd;
    tarn::base::UniqueFd stderr_fd;
};

// The program the forked child becomes: its path, arguments, environment, standard streams and
// folder, as the parent prepared them from the command.
struct ProgramInvocation {
    std::string program;  // canonical path
    std::vector<std::string> args;
    EnvironmentMap environment;
    std::array<StdioMode, 3> stdio{StdioMode::Inherit, StdioMode::Inherit, StdioMode::Inherit};
    std::optional<std::string> working_directory;
    int null_fd = -1;
};

// Forks; the parent does not wait for the exec or check that it succeeded.
Result<SpawnedProcess> posix_spawn_setup(const ProgramInvocation& invocation,
                                         ProfileCStrings profile);

}  // namespace norrow
