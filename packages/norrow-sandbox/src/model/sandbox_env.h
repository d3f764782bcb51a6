#pragma once
// A backend that runs commands. Shared by reference counting; spawn only reads the environment.

#include <memory>
#include <string_view>

#include "model/sandbox_child.h"
#include "model/sandbox_command.h"
#include "util/error.h"
#include "util/runtime.h"

namespace norrow {

class SandboxEnv {
  public:
    virtual ~SandboxEnv() = default;
    // "MacosEnv" or "NoSandbox".
    virtual std::string_view debug_name() const = 0;
    // Takes the command over; the runtime supplies the blocking pool. The environment must outlive
    // the call.
    virtual Result<SandboxChild> spawn(SandboxCommand command, Runtime& runtime) = 0;
};

using SharedEnv = std::shared_ptr<SandboxEnv>;

}  // namespace norrow
