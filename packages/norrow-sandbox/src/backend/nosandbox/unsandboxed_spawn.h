#pragma once
// Starting a command as an ordinary child process.

#include "model/sandbox_child.h"
#include "model/sandbox_command.h"
#include "util/error.h"
#include "util/runtime.h"

namespace norrow {

// Creates the command's folders on the blocking pool, then starts the program with exactly the
// collected environment and its three streams; yields an Unsandboxed child.
Result<SandboxChild> spawn_unsandboxed(SandboxCommand command, Runtime& runtime);

}  // namespace norrow
