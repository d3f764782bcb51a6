#pragma once
// Which paths a sandboxed game may read and write, which folders must exist before it starts, and
// the rules that hide or protect the rest of the user's files. Each function is one step of the
// command builder, called at its place in the builder's order; the steps look at the file system
// through the builder's view of it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/pathset/path_access.h"
#include "backend/pathset/path_snapshot.h"
#include "backend/pathset/resolved_rules.h"
#include "util/error.h"

namespace norrow {

struct LaunchPaths {
    std::vector<std::string> ensure_dirs_exist;
    std::vector<std::string> read_only_paths;
    std::vector<std::string> read_write_paths;
    std::vector<PathAccess> path_rules;
};

// The Java runtime, natives and assets folders, then every runtime folder that a link leads out of
// the runtime.
void add_runtime_paths(LaunchPaths& paths, const std::string& jre_path,
                       const std::string& natives_path, const std::string& assets_path,
                       PathSnapshot& view);

// The skins folder and the game's home folder must exist; the instance, skins and persistent
// folders are writable.
void add_own_writable_paths(LaunchPaths& paths, const std::string& instance,
                            const std::string& skins, const std::optional<std::string>& game_home,
                            const std::optional<std::string>& persistent_dir);

// The rule groups before the launcher files rule, in order; the caller's rules sit among them.
std::vector<PathAccess> minecraft_path_rules(const std::vector<PathAccess>& extra_path_rules,
                                             PathSnapshot& view);

// Fails when the game could write to the launcher's files folder through one of `own_writable`.
Status check_launcher_files_overlap(const std::string& launcher_files_dir,
                                    const std::vector<std::string>& own_writable,
                                    PathSnapshot& view);

// Adds the caller's extra paths that the rules allow, downgrading or dropping the others with a
// warning. The rules are resolved into `resolved.rules` through `resolved.view`.
void add_extra_paths(LaunchPaths& paths, std::vector<std::string> extra_read_only,
                     std::vector<std::string> extra_read_write, ResolvedRules& resolved);

// Sorts component by component and keeps one of equal paths.
void sort_unique_paths(std::vector<std::string>& paths);

}  // namespace norrow
