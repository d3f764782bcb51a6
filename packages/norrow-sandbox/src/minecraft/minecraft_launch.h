#pragma once
// One game launch as the launcher describes it; the command builder consumes it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/pathset/path_access.h"
#include "model/stdio_mode.h"

namespace norrow {

struct SandboxAgentAuth;

struct LoggingConfig {
    std::string file;      // the logging configuration file
    std::string argument;  // a Java argument holding the placeholder "${path}"
};

struct MinecraftLaunch {
    std::string jre_path;
    std::vector<std::string> classpath;
    std::string natives_path;
    std::string assets_path;
    std::string instance_path;  // must exist; canonicalised
    std::vector<std::string> extra_read_only_paths;
    std::vector<std::string> extra_read_write_paths;
    std::vector<PathAccess> extra_path_rules;
    std::vector<std::string> jvm_args;
    std::vector<std::string> game_args;
    std::optional<std::string> java_agent;
    std::optional<LoggingConfig> logging_config;
    std::optional<std::string> persistent_dir;      // the game's home folder is its "home"
    std::optional<std::string> launcher_files_dir;  // never writable by the game
    std::string main_class;
    std::shared_ptr<SandboxAgentAuth> agent_auth;  // null when absent
    std::map<std::string, std::string> environment;
    bool allow_network = false;
    StdioMode child_stdin = StdioMode::Null;
    StdioMode child_stdout = StdioMode::Inherit;
    StdioMode child_stderr = StdioMode::Inherit;
};

}  // namespace norrow
