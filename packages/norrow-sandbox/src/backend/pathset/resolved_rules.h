#pragma once
// A command's rules as one step of a launch resolved them, with the view it looked through, so
// that a later step can go on from them instead of asking the file system again.

#include <memory>
#include <utility>
#include <vector>

#include "backend/pathset/path_access.h"
#include "backend/pathset/path_rule_set.h"
#include "backend/pathset/path_snapshot.h"

namespace norrow {

struct ResolvedRules {
    PathSnapshot view;
    PathRuleSet rules;

    // Whether `rules` is what rule_set_add makes of `given`, in order, through `view`.
    bool made_from(const std::vector<PathAccess>& given) const;
};

// The resolved rules a command carries from its builder to its spawn. A view belongs to one launch,
// so a copy of the command carries none and resolves its rules itself.
class HandedRules {
  public:
    HandedRules() = default;
    // The step that made the rules is over: the view's descriptors end with it.
    explicit HandedRules(std::unique_ptr<ResolvedRules> rules) : rules_(std::move(rules)) {
        if (rules_) rules_->view.release_descriptors();
    }
    HandedRules(const HandedRules&) {}
    HandedRules& operator=(const HandedRules&) {
        rules_.reset();
        return *this;
    }
    HandedRules(HandedRules&&) noexcept = default;
    HandedRules& operator=(HandedRules&&) noexcept = default;

    explicit operator bool() const { return rules_ != nullptr; }
    std::unique_ptr<ResolvedRules> take() { return std::move(rules_); }

  private:
    std::unique_ptr<ResolvedRules> rules_;
};

}  // namespace norrow
