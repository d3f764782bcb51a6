/*
 * Hands each command on to spawn_unsandboxed, which does all the work of starting it.
 */
#include "backend/nosandbox/no_sandbox_env.h"

#include "backend/nosandbox/unsandboxed_spawn.h"

namespace norrow {

Result<SandboxChild> NoSandbox::spawn(SandboxCommand command, Runtime& runtime) {
    return spawn_unsandboxed(std::move(command), runtime);
}

}  // namespace norrow
