/*
 * Checks that resolved rules can tell whether a given rule list is the one they were made from,
 * and that the handle carrying them has a single owner. The first test compares one resolved
 * object with variations of its source list; the second follows the handle through copy,
 * assignment, move and take.
 */
#include "backend/pathset/resolved_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace norrow {
namespace {

using K = PathAccessKind;

std::unique_ptr<ResolvedRules> resolved_from(const std::vector<PathAccess>& rules) {
    auto resolved = std::make_unique<ResolvedRules>();
    for (const auto& rule : rules) rule_set_add(resolved->rules, rule, resolved->view);
    return resolved;
}

TEST(ResolvedRulesTest, AreMadeFromExactlyTheRulesTheyWereResolvedFrom) {
    // The empty path in the middle leaves nothing to compare, so lists with or without such rules
    // match. Kind, order and letter case of the others do count.
    const std::vector<PathAccess> made = {
        {K::HardBlock, "/no-such-norrow/a"}, {K::SoftBlock, ""}, {K::Unblock, "/no-such-norrow/b"}};
    struct Case {
        const char* name;
        std::vector<PathAccess> given;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"the same rules", made, true},
        {"without the empty rule, which is dropped", {made[0], made[2]}, true},
        {"with another empty rule", {made[0], {K::HardBlock, ""}, made[2]}, true},
        {"one rule fewer", {made[0]}, false},
        {"one rule more", {made[0], made[2], {K::HardBlock, "/no-such-norrow/c"}}, false},
        {"another kind", {made[0], {K::UnblockRead, "/no-such-norrow/b"}}, false},
        {"another path", {made[0], {K::Unblock, "/no-such-norrow/B"}}, false},
        {"another order", {made[2], made[0]}, false},
        {"no rules", {}, false},
    };
    const auto resolved = resolved_from(made);
    for (const auto& c : cases) EXPECT_EQ(resolved->made_from(c.given), c.matches) << c.name;
    EXPECT_TRUE(resolved_from({})->made_from({{K::HardBlock, ""}}));
}

TEST(ResolvedRulesTest, AreHandedOnByMovingAndNeverByCopying) {
    HandedRules handed(std::make_unique<ResolvedRules>());
    // Copying compiles but yields an empty handle and leaves the source full; assigning from a
    // handle also drops what the target held.
    HandedRules copy(handed);
    EXPECT_FALSE(copy);
    HandedRules assigned(std::make_unique<ResolvedRules>());
    assigned = handed;
    EXPECT_FALSE(assigned);
    EXPECT_TRUE(handed);

    HandedRules moved(std::move(handed));
    ASSERT_TRUE(moved);
    // Taking passes ownership to the caller and leaves the handle empty.
    std::unique_ptr<ResolvedRules> taken = moved.take();
    EXPECT_NE(taken, nullptr);
    EXPECT_FALSE(moved);
}

}  // namespace
}  // namespace norrow
