#pragma once
// Which paths a launch may read and which it may also write, checked against the command's rules.

#include "backend/pathset/path_rule_set.h"
#include "backend/pathset/path_set.h"
#include "model/sandbox_command.h"
#include "util/error.h"

namespace norrow {

struct PathPolicy {
    PathSet granted_paths;     // everything readable, the writable paths included
    PathSet writable_paths;    // what may also be written
    PathRuleSet access_rules;  // the command's rules, then one unblock entry per path looked at
};

// Takes read_only_paths, read_write_paths, path_rules and resolved_rules out of the command; reads
// executable and working_directory. Resolved rules that are still the command's rules are used as
// they are, and their view goes on for the paths. A refused path fails the policy; a read-write
// path that must not be written is downgraded to read-only with a WARN event.
Result<PathPolicy> path_write_policy(SandboxCommand& command);

}  // namespace norrow
