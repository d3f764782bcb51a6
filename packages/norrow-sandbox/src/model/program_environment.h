#pragma once
// The environment a launched program gets: the command's own variables plus the pass-through ones.
// Both backends collect it the same way.

#include <map>
#include <string>

#include "model/sandbox_command.h"

namespace norrow {

// Names in ascending byte order.
using EnvironmentMap = std::map<std::string, std::string>;

// Takes passthrough_environment and extra_environment out of the command. Names match the calling
// process's variables without regard to ASCII letter case; the command's own value always wins.
EnvironmentMap collect_environment(SandboxCommand& command);

}  // namespace norrow
