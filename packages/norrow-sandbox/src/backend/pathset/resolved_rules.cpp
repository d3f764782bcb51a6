#include "backend/pathset/resolved_rules.h"

namespace norrow {

bool ResolvedRules::made_from(const std::vector<PathAccess>& given) const {
    // rule_set_add drops a rule with an empty path and appends one entry for every other.
    const std::vector<PathRuleEntry>& entries = rules.entries();
    size_t next = 0;
    for (const PathAccess& rule : given) {
        if (rule.path.empty()) continue;
        if (next == entries.size()) return false;
        const PathAccess& made = entries[next].rule;
        if (made.kind != rule.kind || made.path != rule.path) return false;
        ++next;
    }
    return next == entries.size();
}

}  // namespace norrow
