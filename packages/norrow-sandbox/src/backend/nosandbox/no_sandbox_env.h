#pragma once
// The environment without sandbox: commands run as ordinary children of the calling process.

#include <string_view>

#include "model/sandbox_env.h"

namespace norrow {

// Honours the program, arguments, folders, environment, working folder, streams and hooks of a
// command; everything only a sandbox could enforce is ignored.
class NoSandbox final : public SandboxEnv {
  public:
    std::string_view debug_name() const override { return "NoSandbox"; }
    Result<SandboxChild> spawn(SandboxCommand command, Runtime& runtime) override;
};

}  // namespace norrow
