#pragma once
// The command that would start the sandbox helper; an environment is created with a provider of it.

#include <string>
#include <vector>

namespace norrow {

struct ProcessCommand {
    std::string program;
    std::vector<std::string> args;
};

// A plain function, so that it can cross into any environment without owning state.
using HelperProvider = ProcessCommand (*)();

// "/proc/self/exe" with the single argument "--norrow-sandbox-helper".
ProcessCommand default_helper_command();

}  // namespace norrow
