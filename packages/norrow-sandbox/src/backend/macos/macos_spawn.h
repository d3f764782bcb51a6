#pragma once
// A launch through the macOS environment, from the caller's thread to the spawner thread and back.

#include <future>

#include "model/sandbox_child.h"
#include "model/sandbox_command.h"
#include "util/error.h"

namespace norrow {

class MacosEnv;

// One launch handed to the spawner thread. Released unrun, it drops the command and breaks the
// reply.
struct SpawnJob {
    SandboxCommand command;
    int null_fd = -1;
    std::promise<Result<SandboxChild>> reply;
};

// Queues the launch and waits for its reply: the new child, the job's error, or "spawn task
// dropped".
Result<SandboxChild> macos_env_spawn(const MacosEnv& env, SandboxCommand command);

// The body of a job, on the spawner thread; produces the reply.
void macos_spawn_job(SpawnJob job);

// The Sandboxed branches of kill_child and wait_child (blocking work on the runtime's pool).
Status macos_child_kill(SandboxChild& child);
Result<int> macos_child_wait(SandboxChild& child, Runtime& runtime);

}  // namespace norrow
