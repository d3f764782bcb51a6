#pragma once
// Everything needed to start one program: built completely before a spawn and handed over by value.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/pathset/path_access.h"
#include "backend/pathset/resolved_rules.h"
#include "model/stdio_mode.h"

namespace norrow {

class SandboxChild;

// One-shot callbacks: each runs at most once and is released after it ran.
using SpawnHook = std::function<void(const SandboxChild&)>;
using ExitHook = std::function<void()>;

struct SandboxCommand {
    std::string executable;
    std::vector<std::string> args;
    std::vector<std::string> ensure_dirs_exist;
    std::vector<std::string> read_only_paths;
    std::vector<std::string> read_write_paths;
    std::vector<PathAccess> path_rules;
    std::vector<std::string> registry_keys;              // carried only
    std::optional<std::string> private_capability_name;  // carried only
    std::vector<std::string> private_paths;              // carried only
    std::optional<std::string> working_directory;
    std::set<std::string> passthrough_environment;         // sorted by name
    std::map<std::string, std::string> extra_environment;  // sorted by name
    std::optional<std::string> app_container_name;         // carried only
    std::optional<std::string> app_container_description;  // carried only
    std::vector<SpawnHook> spawn_hooks;
    std::vector<ExitHook> exit_hooks;
    bool allow_network = false;
    bool jvm_temp_dir = false;
    bool reserved_switch = false;  // carried only
    StdioMode child_stdin = StdioMode::Inherit;
    StdioMode child_stdout = StdioMode::Inherit;
    StdioMode child_stderr = StdioMode::Inherit;
    // path_rules as the builder resolved them, when it could hand them on.
    HandedRules resolved_rules;
};

}  // namespace norrow
