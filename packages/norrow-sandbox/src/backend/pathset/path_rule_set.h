#pragma once
// An ordered list of access rules, canonicalised once when added, and the check of a requested
// path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/pathset/path_access.h"
#include "backend/pathset/path_snapshot.h"
#include "util/error.h"

namespace norrow {

struct PathRuleEntry {
    PathAccess rule;
    // Resolved and lower-cased (the lower-cased path when unresolvable).
    std::string canonical;
    // The lower-cased path as given, when it differs from `canonical`.
    std::optional<std::string> literal;
};

class PathRuleSet {
  public:
    const std::vector<PathRuleEntry>& entries() const { return entries_; }

  private:
    friend void rule_set_add(PathRuleSet& set, PathAccess rule, PathSnapshot& view);
    friend Result<bool> check_path(const PathRuleSet& set, std::string_view path,
                                   PathSnapshot& view);
    friend Result<bool> check_path_and_unblock(PathRuleSet& set, std::string_view path,
                                               bool unblock_writing, PathSnapshot& view);

    // Entries by one of their keys, in key order; the keys stay where the entries keep them.
    using KeyOrder = std::vector<size_t>;
    using KeyOf = std::string_view (PathRuleSet::*)(size_t) const;
    static constexpr unsigned kHoldsCanonical = 1;  // a blocking entry's canonical key inside
    static constexpr unsigned kHoldsLiteral = 2;    // a blocking entry's literal key inside or at

    // The comparison form (path_key) of an entry's canonical and literal paths; empty when the
    // path is written as its own key.
    struct Keys {
        std::string canonical;
        std::string literal;
    };
    std::string_view canonical_key(size_t index) const;
    std::string_view literal_key(size_t index) const;  // the entry has a literal form
    void add(PathRuleEntry entry, Keys keys);
    void insert_ordered(KeyOrder& order, KeyOf key_of, size_t index) const;
    // Calls `visit` with every entry of `order` whose key lies inside `key`; `strictly` leaves out
    // the key itself.
    template <class Visit>
    void visit_inside(const KeyOrder& order, KeyOf key_of, std::string_view key, bool strictly,
                      Visit visit) const;
    // Appends the entry of a rule whose path resolved: `canonical` is the lower-cased resolution,
    // plain and so its own key; the literal form is kept when its key differs.
    void add_resolved(PathAccess rule, std::string_view canonical, bool literal_differs);
    unsigned holding(uint64_t hash) const;
    // The check of a path given by its lower-cased keys, resolved and literal.
    Result<bool> check(std::string_view path, std::string_view canonical,
                       std::string_view literal) const;

    std::vector<PathRuleEntry> entries_;
    std::vector<Keys> keys_;  // one per entry
    // A check finds the entries that contain the requested path under the hashes of its
    // ancestors' keys, and the blocking entries that lie inside it as a range of ordered keys,
    // which it only looks at when the path holds one; it compares the path with no other entry.
    std::unordered_multimap<uint64_t, size_t> by_canonical_;  // hash of the key, entry
    KeyOrder blocking_canonical_;
    KeyOrder blocking_literal_;
    std::unordered_map<uint64_t, unsigned> holding_;  // hash of a key, what lies inside it
};

// Appends a rule; a rule with an empty path is dropped. Resolves the path through `view`, or
// through a view of its own.
void rule_set_add(PathRuleSet& set, PathAccess rule, PathSnapshot& view);
void rule_set_add(PathRuleSet& set, PathAccess rule);

// Whether a requested path may be exposed: an error when refused, else whether it may also be
// written.
Result<bool> check_path(const PathRuleSet& set, std::string_view path, PathSnapshot& view);
Result<bool> check_path(const PathRuleSet& set, std::string_view path);

// check_path, then, when the path may be exposed, the entry rule_set_add appends for an unblock
// rule on it: Unblock when `unblock_writing` and the check allows writing, else UnblockRead. The
// path is resolved and its forms worked out once for both.
Result<bool> check_path_and_unblock(PathRuleSet& set, std::string_view path, bool unblock_writing,
                                    PathSnapshot& view);

// SoftBlockWrite rules for the usable folders of a ":"-separated search path.
std::vector<PathAccess> search_path_rules(std::string_view search_path,
                                          std::optional<std::string_view> base, PathSnapshot& view);
std::vector<PathAccess> search_path_rules(std::string_view search_path,
                                          std::optional<std::string_view> base);

}  // namespace norrow
