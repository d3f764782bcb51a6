/*
 * Turns a command's path lists and access rules into the policy for one launch. Read-only paths,
 * the executable and the working directory are checked against the rules first, then the
 * read-write paths, each of which ends up writable, reduced to read-only or as an error. All
 * lookups go through one snapshot, so that every decision rests on the same view of the file
 * system. The lists and rules are moved out of the command on the way.
 */
#include "backend/macos/path_write_policy.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/pathset/path.h"
#include "backend/pathset/path_snapshot.h"
#include "util/log.h"

namespace norrow {
namespace {

constexpr const char* kLogTarget = "norrow_sandbox::backend";

void sort_unique(std::vector<std::string>& paths) { sort_unique_paths(paths, /*stable=*/false); }

void insert_all(PathSet& set, const std::vector<std::string>& paths) {
    for (const auto& p : paths) path_set_insert(set, p);
}

void insert_all(PathSet& set, std::vector<std::string>&& paths) {
    for (auto& p : paths) path_set_insert(set, std::move(p));
}

// The rules as the builder resolved them while they are still the command's own; else nothing
// resolved yet.
std::unique_ptr<ResolvedRules> take_resolved_rules(SandboxCommand& command) {
    // Taking empties the command's slot even when the result no longer matches the rules and is
    // dropped.
    std::unique_ptr<ResolvedRules> handed = command.resolved_rules.take();
    if (handed && handed->made_from(command.path_rules)) return handed;
    return nullptr;
}

}  // namespace

Result<PathPolicy> path_write_policy(SandboxCommand& command) {
    std::vector<std::string> read_only = std::exchange(command.read_only_paths, {});
    std::vector<std::string> read_write = std::exchange(command.read_write_paths, {});

    // One view of the file system for the whole policy: it changes nothing it looks at. The
    // builder's view goes on with the rules it resolved.
    std::unique_ptr<ResolvedRules> resolved = take_resolved_rules(command);
    // Noted before the next line fills the pointer, after which the two cases could not be told
    // apart.
    const bool rules_resolved = resolved != nullptr;
    if (!rules_resolved) resolved = std::make_unique<ResolvedRules>();
    PathSnapshot& view = resolved->view;
    auto executable = view.canonical(command.executable);
    if (!executable)
        return fail(
            Error::last_os().context("executable file " + command.executable + " doesn't exist"));
    read_only.push_back(std::move(*executable));
    // The program must be able to read both, even if the caller listed neither.
    if (command.working_directory) read_only.push_back(*command.working_directory);

    sort_unique(read_only);
    PathSet read_only_set;
    insert_all(read_only_set, std::move(read_only));
    std::vector<std::string> granted_read_only = std::move(read_only_set).take_paths();

    sort_unique(read_write);

    PathPolicy policy;
    // The rules leave the command in both cases; when they came resolved, this copy goes unused.
    std::vector<PathAccess> rules = std::exchange(command.path_rules, {});
    if (!rules_resolved) {
        for (auto& rule : rules) rule_set_add(resolved->rules, std::move(rule), view);
    }
    // Only the rules move out; view still refers into resolved, which stays alive to the end.
    policy.access_rules = std::move(resolved->rules);

    for (const auto& p : granted_read_only) {
        // The check fails on a path that does not resolve too; such a path stays listed, unchecked.
        auto checked =
            check_path_and_unblock(policy.access_rules, p, /*unblock_writing=*/false, view);
        if (!checked && view.resolve(p)) return fail(std::move(checked.error()));
    }

    std::vector<std::string> granted_writable;
    for (auto& p : read_write) {
        auto writable =
            check_path_and_unblock(policy.access_rules, p, /*unblock_writing=*/true, view);
        if (!writable) {
            // An error for a path that resolves is a real conflict and ends the launch. One that
            // does not resolve is granted for writing unchecked.
            if (view.resolve(p)) return fail(std::move(writable.error()));
            granted_writable.push_back(std::move(p));
            continue;
        }
        // A refusal to write is not an error: the launch goes on with less access and a warning.
        if (*writable) {
            granted_writable.push_back(std::move(p));
        } else {
            NORROW_WARN(kLogTarget,
                        "only giving the sandbox read access to " + p +
                            ", since it is, or contains, a path that must not be written to");
            granted_read_only.push_back(std::move(p));
        }
    }

    sort_unique(granted_writable);
    // Copied, not moved, because the same list fills the second set. With /a read-only, /b
    // writable and /c reduced, granted_paths receives all three and writable_paths just /b.
    insert_all(policy.granted_paths, granted_writable);
    insert_all(policy.writable_paths, granted_writable);
    // Sorted again, since reduced paths were appended at the end.
    sort_unique(granted_read_only);
    insert_all(policy.granted_paths, std::move(granted_read_only));
    return policy;
}

}  // namespace norrow
