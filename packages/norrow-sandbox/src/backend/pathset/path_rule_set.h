#pragma once
// An ordered list of access rules, canonicalised once when added, and the check of a requested path.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/pathset/path_access.h"
#include "util/error.h"

namespace norrow {

struct PathRuleEntry {
    PathAccess rule;
    std::string canonical;               // resolved and lower-cased (the lower-cased path when unresolvable)
    std::optional<std::string> literal;  // lower-cased path as given, when it differs from `canonical`
};

class PathRuleSet {
public:
    const std::vector<PathRuleEntry>& entries() const { return entries_; }

private:
    friend void rule_set_add(PathRuleSet& set, PathAccess rule);
    std::vector<PathRuleEntry> entries_;
};

// Appends a rule; a rule with an empty path is dropped.
void rule_set_add(PathRuleSet& set, PathAccess rule);

// Whether a requested path may be exposed: an error when refused, else whether it may also be written.
Result<bool> check_path(const PathRuleSet& set, std::string_view path);

// SoftBlockWrite rules for the usable folders of a ":"-separated search path.
std::vector<PathAccess> search_path_rules(std::string_view search_path,
                                          std::optional<std::string_view> base);

}  // namespace norrow
