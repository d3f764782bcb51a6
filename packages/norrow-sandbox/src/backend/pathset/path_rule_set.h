#pragma once
// An ordered list of access rules, canonicalised once when added, and the check of a requested
// path.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backend/pathset/path_access.h"
#include "backend/pathset/path_snapshot.h"
#include "util/error.h"

namespace norrow {

struct PathRuleEntry {
    PathAccess rule;
    std::string canonical;  // resolved and lower-cased (the lower-cased path when unresolvable)
    std::optional<std::string>
        literal;  // lower-cased path as given, when it differs from `canonical`
};

class PathRuleSet {
  public:
    const std::vector<PathRuleEntry>& entries() const { return entries_; }

  private:
    friend void rule_set_add(PathRuleSet& set, PathAccess rule, PathSnapshot& view);
    friend Result<bool> check_path(const PathRuleSet& set, std::string_view path,
                                   PathSnapshot& view);

    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using KeySet = std::unordered_set<std::string, KeyHash, std::equal_to<>>;
    using KeyOrder = std::multimap<std::string, size_t, std::less<>>;

    // The comparison form (path_key) of an entry's canonical and literal paths; empty when the
    // path is written as its own key.
    struct Keys {
        std::string canonical;
        std::string literal;
    };
    std::string_view canonical_key(size_t index) const;
    std::string_view literal_key(size_t index) const;  // the entry has a literal form

    std::vector<PathRuleEntry> entries_;
    std::vector<Keys> keys_;  // one per entry
    // A check finds the entries that contain the requested path under its ancestors' keys, and the
    // blocking entries that lie inside it as a range of ordered keys, which it only looks at when
    // the path is the ancestor of one; it compares the path with no other entry.
    std::unordered_multimap<size_t, size_t> by_canonical_;  // hash of the key, entry
    KeyOrder blocking_canonical_;
    KeyOrder blocking_literal_;
    KeySet holding_blocking_canonical_;  // every ancestor of a blocking canonical key
    KeySet holding_blocking_literal_;    // every literal key of a blocking entry and its ancestors
};

// Appends a rule; a rule with an empty path is dropped. Resolves the path through `view`, or
// through a view of its own.
void rule_set_add(PathRuleSet& set, PathAccess rule, PathSnapshot& view);
void rule_set_add(PathRuleSet& set, PathAccess rule);

// Whether a requested path may be exposed: an error when refused, else whether it may also be
// written.
Result<bool> check_path(const PathRuleSet& set, std::string_view path, PathSnapshot& view);
Result<bool> check_path(const PathRuleSet& set, std::string_view path);

// SoftBlockWrite rules for the usable folders of a ":"-separated search path.
std::vector<PathAccess> search_path_rules(std::string_view search_path,
                                          std::optional<std::string_view> base, PathSnapshot& view);
std::vector<PathAccess> search_path_rules(std::string_view search_path,
                                          std::optional<std::string_view> base);

}  // namespace norrow
