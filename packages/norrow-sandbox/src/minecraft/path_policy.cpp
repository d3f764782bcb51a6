/*
 * Decides which paths the game may read or write and builds the rules that guard the user's files.
 * The builder passes one LaunchPaths through these steps, which append to its lists.
 * minecraft_path_rules makes the rule list, the builder may add the launcher files rule, and
 * add_extra_paths then resolves the list and sorts the caller's paths by it. Rule groups based on
 * the home folder add nothing when no home is found.
 */
#include "minecraft/path_policy.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "backend/pathset/blocked_paths.h"
#include "backend/pathset/path.h"
#include "backend/pathset/path_rule_set.h"
#include "backend/pathset/path_set.h"
#include "minecraft/home_folder.h"
#include "minecraft/log_target.h"
#include "util/log.h"
#include "util/utf8.h"

namespace norrow {
namespace {

// add_runtime_paths looks for these names directly under the runtime folder; a runtime need not
// have them all.
constexpr std::array<std::string_view, 8> kRuntimeFolders = {"bin",   "conf",  "demo", "include",
                                                             "jmods", "legal", "lib",  "man"};
constexpr std::array<std::string_view, 5> kOfficialLauncherUnblocked = {
    "resourcepacks", "saves", "schematics", "screenshots", "shaderpacks"};
// These files get hard blocks of their own, in addition to the soft block on the folder that holds
// them.
constexpr std::array<std::string_view, 4> kOfficialLauncherAccounts = {
    "launcher_accounts.json", "launcher_accounts_microsoft_store.json",
    "launcher_msa_credentials.bin", "launcher_msa_credentials_microsoft_store.bin"};

constexpr std::string_view kOfficialLauncherFolder = "Library/Application Support/minecraft";

void add_rule(std::vector<PathAccess>& rules, PathAccessKind kind, std::string path) {
    rules.push_back(PathAccess{kind, std::move(path)});
}

// With the home folder /Users/a this gives /Users/a/Library/Application Support/minecraft. It is a
// joined name, and nothing here checks that the folder exists.
std::optional<std::string> official_launcher_folder() {
    auto home = home_folder();
    if (!home) return std::nullopt;
    return path_join(*home, kOfficialLauncherFolder);
}

// Each group looks the home folder up anew, so a group sees the folder as it is when the group
// runs.
void add_config_rule(std::vector<PathAccess>& rules) {
    if (auto home = home_folder())
        add_rule(rules, PathAccessKind::SoftBlock, path_join(*home, ".config"));
}

void add_official_launcher_rule(std::vector<PathAccess>& rules) {
    if (auto m = official_launcher_folder()) add_rule(rules, PathAccessKind::SoftBlock, *m);
}

// Opens five subfolders of the folder that add_official_launcher_rule soft-blocks as a whole, so
// worlds and packs kept there can still be used.
void add_official_launcher_unblocks(std::vector<PathAccess>& rules) {
    auto m = official_launcher_folder();
    if (!m) return;
    for (auto name : kOfficialLauncherUnblocked) {
        add_rule(rules, PathAccessKind::Unblock, path_join(*m, name));
    }
}

// An unset "PATH" adds no rules. `base` is the resolved home folder in lower case, and stays empty
// when the home is unknown or cannot be resolved; the search path is still handled then.
void add_search_path_rules(std::vector<PathAccess>& rules, PathSnapshot& view) {
    const char* search_path = std::getenv("PATH");
    if (search_path == nullptr) return;
    std::optional<std::string> base;
    if (auto home = home_folder()) {
        if (auto resolved = view.resolve(*home)) base = ascii_lower(*resolved);
    }
    for (auto& rule : search_path_rules(search_path, base, view)) rules.push_back(std::move(rule));
}

void add_home_blocks(std::vector<PathAccess>& rules) {
    auto home = home_folder();
    if (!home) return;
    for (auto entry : kHomeBlockedPaths) {
        add_rule(rules, PathAccessKind::HardBlock, path_join(*home, entry));
    }
}

void add_official_launcher_account_blocks(std::vector<PathAccess>& rules) {
    auto m = official_launcher_folder();
    if (!m) return;
    for (auto name : kOfficialLauncherAccounts) {
        add_rule(rules, PathAccessKind::HardBlock, path_join(*m, name));
    }
}

void add_library_blocks(std::vector<PathAccess>& rules) {
    auto home = home_folder();
    if (!home) return;
    std::string library = path_join(*home, "Library");
    for (auto entry : kLibraryBlockedPaths) {
        add_rule(rules, PathAccessKind::HardBlock, path_join(library, entry));
    }
}

// macOS starts programs described in this folder when the user logs in, so a game that could write
// here could get code run outside the sandbox. Reading is not blocked by this rule.
void add_launch_agents_rule(std::vector<PathAccess>& rules) {
    if (auto home = home_folder()) {
        add_rule(rules, PathAccessKind::HardBlockWrite,
                 path_join(path_join(*home, "Library"), "LaunchAgents"));
    }
}

}  // namespace

void add_runtime_paths(LaunchPaths& paths, const std::string& jre_path,
                       const std::string& natives_path, const std::string& assets_path,
                       PathSnapshot& view) {
    paths.read_only_paths.push_back(jre_path);
    paths.read_only_paths.push_back(natives_path);
    paths.read_only_paths.push_back(assets_path);
    // A runtime folder that a symbolic link leads elsewhere would not be covered by the runtime
    // itself.
    for (auto name : kRuntimeFolders) {
        auto canonical = view.canonical(path_join(jre_path, name));
        // A folder that is missing, or whose real place is inside the runtime, needs no entry. If
        // the runtime is /opt/jre and its "conf" links to /etc/java, then /etc/java is added.
        if (!canonical || path_inside(*canonical, jre_path)) continue;
        paths.read_only_paths.push_back(std::move(*canonical));
    }
}

void add_own_writable_paths(LaunchPaths& paths, const std::string& instance,
                            const std::string& skins, const std::optional<std::string>& game_home,
                            const std::optional<std::string>& persistent_dir) {
    // The instance folder is not listed, because the builder has already canonicalised it and
    // fails when that is impossible.
    paths.ensure_dirs_exist.push_back(skins);
    if (game_home) paths.ensure_dirs_exist.push_back(*game_home);
    paths.read_write_paths.push_back(instance);
    paths.read_write_paths.push_back(skins);
    if (persistent_dir) paths.read_write_paths.push_back(*persistent_dir);
}

// Keep the order of the groups, since add_extra_paths feeds the rules to the rule set one by one
// as they stand here. The caller's rules follow the soft blocks and unblocks and precede the hard
// blocks.
std::vector<PathAccess> minecraft_path_rules(const std::vector<PathAccess>& extra_path_rules,
                                             PathSnapshot& view) {
    std::vector<PathAccess> rules;
    add_config_rule(rules);
    add_official_launcher_rule(rules);
    add_official_launcher_unblocks(rules);
    add_search_path_rules(rules, view);
    rules.insert(rules.end(), extra_path_rules.begin(), extra_path_rules.end());
    add_home_blocks(rules);
    add_official_launcher_account_blocks(rules);
    add_library_blocks(rules);
    add_launch_agents_rule(rules);
    return rules;
}

Status check_launcher_files_overlap(const std::string& launcher_files_dir,
                                    const std::vector<std::string>& own_writable,
                                    PathSnapshot& view) {
    PathRuleSet launcher_files;
    // The set holds this one rule and no others, so a refusal below can be blamed on the
    // launcher's folder and the error text can say so.
    rule_set_add(launcher_files, PathAccess{PathAccessKind::HardBlockWrite, launcher_files_dir},
                 view);
    for (const auto& path : own_writable) {
        auto writable = check_path(launcher_files, path, view);
        if (writable && !*writable) {
            return fail("launcher_files_dir must not overlap with " + utf8_lossy(path) +
                        ", since the game can write to it");
        }
    }
    return {};
}

void add_extra_paths(LaunchPaths& paths, std::vector<std::string> extra_read_only,
                     std::vector<std::string> extra_read_write, ResolvedRules& resolved) {
    PathRuleSet& rules = resolved.rules;
    PathSnapshot& view = resolved.view;
    // The rules must be resolved before the first check_path call. The filled set stays in
    // `resolved`, which the builder can then hand to the command.
    for (const auto& rule : paths.path_rules) rule_set_add(rules, rule, view);

    for (auto& path : extra_read_only) {
        // The answer itself is not used: a path that may not be written can still be read. A path
        // is dropped here only when the check gives an error.
        auto writable = check_path(rules, path, view);
        if (!writable) {
            NORROW_WARN(kMinecraftLogTarget, "ignoring read-only path: " + writable.error().text());
            continue;
        }
        paths.read_only_paths.push_back(std::move(path));
    }
    for (auto& path : extra_read_write) {
        // There are three outcomes: an error drops the path, true makes it writable, and false
        // makes it readable. For example, /data/mods under a write block ends up in the read-only
        // list.
        auto writable = check_path(rules, path, view);
        if (!writable) {
            NORROW_WARN(kMinecraftLogTarget,
                        "ignoring read-write path: " + writable.error().text());
        } else if (*writable) {
            paths.read_write_paths.push_back(std::move(path));
        } else {
            // The warning needs the path's text, so it has to come before the move on the next
            // line.
            NORROW_WARN(kMinecraftLogTarget, "only granting read access to " + utf8_lossy(path));
            paths.read_only_paths.push_back(std::move(path));
        }
    }
}

// Passes the list to the overload that takes a second argument and asks it for a stable sort.
void sort_unique_paths(std::vector<std::string>& paths) {
    sort_unique_paths(paths, /*stable=*/true);
}

}  // namespace norrow
