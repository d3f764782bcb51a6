/*
 * Checks how a set of path rules decides whether a requested path may be exposed, and whether for
 * writing. Rules go in through rule_set_add, which stores a resolved lower-cased form and, where
 * it differs, a literal one; check_path then tests a request against them in the order added. A
 * refusal is an error that names the rule at fault. The last tests cover search_path_rules, which
 * turns a PATH-like text into write-blocking rules. Folders and links are made on disk because
 * resolving depends on what exists.
 */
#include "backend/pathset/path_rule_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/pathset/path.h"
#include "scratch_folder.h"

namespace norrow {
namespace {

using testing::ScratchFolder;
using namespace std::string_literals;
using K = PathAccessKind;

// A request's outcome: the error text, or whether it may be written.
std::string outcome(const Result<bool>& r) {
    if (!r) return "error: " + r.error().text();
    return *r ? "read-write" : "read-only";
}

class PathRuleSetTest : public ::testing::Test {
  protected:
    // Folders are made before what goes inside them. keys-link leads out of home to real/keys, so
    // a path below home can resolve to a place outside it, and home-link gives home a second name.
    void SetUp() override {
        dir.make_dir("home");
        dir.make_dir("home/Secret");
        dir.make_dir("real");
        dir.make_dir("real/keys");
        // A relative link target counts from the folder holding the link, so "../real/keys" starts
        // from home.
        dir.make_link("../real/keys", "home/keys-link");
        dir.make_link("home", "home-link");
    }
    // A rule on a path inside the scratch folder.
    PathAccess rule(K kind, std::string_view name) const { return {kind, dir / name}; }
    std::string at(std::string_view name) const { return dir / name; }

    ScratchFolder dir;
};

struct CheckCase {
    std::vector<std::pair<K, std::string>> rules;  // paths inside the scratch folder
    std::string request;                           // likewise
    std::string expected;                          // "$" stands for the scratch folder
};

std::string expand(std::string text, const std::string& root) {
    // The search resumes after the inserted root, so a "$" within the root itself is not expanded
    // again and the loop ends.
    for (size_t at = text.find('$'); at != std::string::npos;
         at = text.find('$', at + root.size())) {
        text.replace(at, 1, root);
    }
    return text;
}

TEST_F(PathRuleSetTest, CheckPathFollowsTheRulesInOrder) {
    // A later rule overrides an earlier one that covers the request: HardBlock then Unblock on
    // home gives read-write, the reverse order an error. A rule on something inside the request
    // works differently, since exposing home would expose home/Secret too: a full block refuses
    // the request and a write block lowers it to read-only. SoftBlock shows the contrast, letting
    // home/file through when set on home but refusing home when set on home/Secret.
    const std::vector<CheckCase> cases = {
        {{}, "home/file", "read-write"},
        {{{K::SoftBlock, "home"}}, "home/file", "read-write"},
        {{{K::SoftBlock, "home"}}, "home", "read-write"},
        {{{K::HardBlock, "home"}},
         "home/file",
         R"(error: refusing to expose $/home/file since it's blocked: HardBlock("$/home"))"},
        {{{K::HardBlockWrite, "home"}}, "home/file", "read-only"},
        {{{K::SoftBlockWrite, "home"}}, "home/file", "read-write"},
        {{{K::SoftBlock, "home/Secret"}},
         "home",
         R"(error: refusing to expose $/home since it contains a blocked path: SoftBlock("$/home/Secret"))"},
        {{{K::HardBlock, "home/Secret"}},
         "home",
         R"(error: refusing to expose $/home since it contains a blocked path: HardBlock("$/home/Secret"))"},
        {{{K::HardBlockWrite, "home/Secret"}}, "home", "read-only"},
        {{{K::SoftBlockWrite, "home/Secret"}}, "home", "read-only"},
        {{{K::Unblock, "home/Secret"}, {K::UnblockRead, "home/Secret"}}, "home", "read-write"},
        {{{K::HardBlock, "home"}, {K::Unblock, "home"}}, "home/file", "read-write"},
        {{{K::Unblock, "home"}, {K::HardBlock, "home"}},
         "home/file",
         R"(error: refusing to expose $/home/file since it's blocked: HardBlock("$/home"))"},
        {{{K::HardBlock, "home"}, {K::UnblockRead, "home"}}, "home/file", "read-only"},
        {{{K::HardBlockWrite, "home"}, {K::Unblock, "home/Secret"}}, "home/Secret/x", "read-write"},
        {{{K::HardBlock, "home"}, {K::Unblock, "home/Secret"}}, "home/Secret/x", "read-write"},
        {{{K::HardBlock, "home"}, {K::Unblock, "home/Secret"}},
         "home/other",
         R"(error: refusing to expose $/home/other since it's blocked: HardBlock("$/home"))"},
        {{{K::SoftBlock, "home"}, {K::HardBlockWrite, "home"}}, "home/x", "read-only"},
        // The scan stops at the first contained rule.
        {{{K::SoftBlockWrite, "home/Secret"}, {K::HardBlock, "home/a"}, {K::SoftBlock, "home/b"}},
         "home",
         R"(error: refusing to expose $/home since it contains a blocked path: HardBlock("$/home/a"))"},
        // Case is folded on both sides, for existing and missing paths.
        {{{K::HardBlock, "home/Secret"}},
         "HOME/secret/new",
         R"(error: refusing to expose $/HOME/secret/new since it's blocked: HardBlock("$/home/Secret"))"},
        {{{K::HardBlock, "HOME/SECRET"}},
         "home/Secret/id",
         R"(error: refusing to expose $/home/Secret/id since it's blocked: HardBlock("$/HOME/SECRET"))"},
        // Through a symbolic link: the rule on the target refuses the link, and the reverse.
        {{{K::HardBlock, "real/keys"}},
         "home/keys-link/id",
         R"(error: refusing to expose $/home/keys-link/id since it's blocked: HardBlock("$/real/keys"))"},
        {{{K::HardBlock, "home/keys-link"}},
         "real/keys/id",
         R"(error: refusing to expose $/real/keys/id since it's blocked: HardBlock("$/home/keys-link"))"},
        // The folder holding the link holds the blocked path by its literal form.
        {{{K::HardBlock, "home/keys-link"}},
         "home",
         R"(error: refusing to expose $/home since it contains a blocked path: HardBlock("$/home/keys-link"))"},
        {{{K::HardBlockWrite, "home/keys-link"}}, "real", "read-only"},
        // A home folder reached through a link, its keys linked out of it: only the literal forms
        // of the rule and of the request show that one holds the other.
        {{{K::HardBlock, "home-link/keys-link"}},
         "home-link",
         R"(error: refusing to expose $/home-link since it contains a blocked path: HardBlock("$/home-link/keys-link"))"},
        {{{K::HardBlockWrite, "home-link/keys-link"}}, "home-link", "read-only"},
        // A missing tail resolves unless it climbs.
        {{}, "home/new/file", "read-write"},
        {{}, "home/x/../y", "error: unable to resolve path $/home/x/../y"},
        {{{K::HardBlock, "home"}}, "home/x/../y", "error: unable to resolve path $/home/x/../y"},
    };
    // Each case starts with an empty set, so rules cannot carry over from one to the next.
    for (const auto& c : cases) {
        PathRuleSet set;
        for (const auto& [kind, name] : c.rules) rule_set_add(set, rule(kind, name));
        // The expected text is expanded with the same root that the rules and the request were
        // built on, since messages quote full paths.
        EXPECT_EQ(outcome(check_path(set, at(c.request))), expand(c.expected, dir.path()))
            << c.request;
    }
}

TEST(PathRuleSetCaseTest, HardBlockOnAMissingFolderRefusesItInAnyCase) {
    PathRuleSet set;
    rule_set_add(set, {K::HardBlock, "/Users/x/.SSH"});
    // Matching ignores case, but the message keeps both spellings as given: the request's ".ssh"
    // and the rule's ".SSH".
    EXPECT_EQ(
        outcome(check_path(set, "/users/X/.ssh/id")),
        R"(error: refusing to expose /users/X/.ssh/id since it's blocked: HardBlock("/Users/x/.SSH"))");
    // ".sshd" begins with the blocked name but is a different component, so a plain prefix match
    // would wrongly refuse it.
    EXPECT_EQ(outcome(check_path(set, "/users/x/.sshd")), "read-write");
}

TEST_F(PathRuleSetTest, EntriesHoldResolvedAndLiteralLowerCasedForms) {
    PathRuleSet set;
    rule_set_add(set, rule(K::HardBlock, "home/keys-link"));
    rule_set_add(set, {K::SoftBlock, ""});
    rule_set_add(set, {K::Unblock, "/No-Such-Norrow/Dir"});
    rule_set_add(set, {K::UnblockRead, "/no-such-norrow//dir/"});
    // Four rules were added. Indexes below follow the order of adding with the empty one left out.
    ASSERT_EQ(set.entries().size(), 3u);  // the empty path was dropped

    const PathRuleEntry& link = set.entries()[0];
    // The rule keeps its path as written, since messages quote it; only the two forms used for
    // matching are resolved or lower-cased.
    EXPECT_EQ(link.rule.path, at("home/keys-link"));
    // The canonical form follows the link to real/keys, while the literal form stays at the link.
    // Both are needed: the first catches requests for the target, the second requests for the
    // folder holding the link.
    EXPECT_EQ(link.canonical, ascii_lower(at("real/keys")));
    EXPECT_EQ(link.literal, ascii_lower(at("home/keys-link")));

    const PathRuleEntry& missing = set.entries()[1];
    // Nothing exists at this path, so resolving leaves its components alone and only the case
    // changes. The literal form would be equal and is therefore left out.
    EXPECT_EQ(missing.canonical, "/no-such-norrow/dir");
    EXPECT_EQ(missing.literal, std::nullopt);

    // Equal by components: no literal form is kept.
    EXPECT_EQ(set.entries()[2].canonical, "/no-such-norrow/dir");
    EXPECT_EQ(set.entries()[2].literal, std::nullopt);
}

TEST_F(PathRuleSetTest, BadRequestsGiveTheRuleResultOrAnError) {
    PathRuleSet set;
    rule_set_add(set, rule(K::HardBlock, "home"));
    // The empty request is quoted as nothing, so the message ends in a space.
    EXPECT_EQ(outcome(check_path(set, "")), "error: unable to resolve path ");
    // This path lies outside the blocked folder, yet it is still an error: a request that cannot
    // be resolved is refused instead of being treated as unblocked.
    EXPECT_EQ(outcome(check_path(set, "relative/missing")),
              "error: unable to resolve path relative/missing");
    // Climbing out of a folder that does not exist cannot be resolved, so ".." is not simply
    // cancelled against the name before it.
    EXPECT_EQ(outcome(check_path(set, "/no-such-norrow/../x")),
              "error: unable to resolve path /no-such-norrow/../x");
    // A NUL byte or a non-UTF-8 byte is part of a name like any other byte.
    std::string with_nul = at("home/a\0b"s);
    // The request is printed raw, zero byte included, which is why the expected text is joined
    // from std::string parts and not from a C string.
    EXPECT_EQ(outcome(check_path(set, with_nul)), "error: refusing to expose " + with_nul +
                                                      " since it's blocked: HardBlock(\"" +
                                                      at("home") + "\")");
    // The odd byte is no reason to refuse: real is outside home, so no rule applies.
    EXPECT_EQ(outcome(check_path(set, at("real/\xFF"))), "read-write");
    PathRuleSet odd;
    rule_set_add(odd, rule(K::HardBlock, "real/\xFF\0"s));
    // The request appears as it is, but the rule's path goes through the quoted debug form, which
    // turns the two odd bytes into \xFF and \0.
    EXPECT_EQ(outcome(check_path(odd, at("real"))),
              "error: refusing to expose " + at("real") +
                  " since it contains a blocked path: HardBlock(\"" + at("real") + "/\\xFF\\0\")");
}

TEST_F(PathRuleSetTest, SearchPathRulesSkipUnusableFolders) {
    // Of five entries and more separators only /bin is usable: empty entries, a relative folder
    // and the root give no rule.
    std::vector<PathAccess> rules = search_path_rules("::/bin:relative:/", std::nullopt);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(debug_text(rules[0]), R"(SoftBlockWrite("/bin"))");

    // Six entries give four rules. The root and the path that climbs out of a missing folder are
    // dropped, while missing/bin stays because it can be resolved without existing.
    std::string text = at("real") + ":" + at("home/keys-link") +
                       ":/no-such-norrow/../x:" + at("missing/bin") + ":/:" + at("HOME");
    std::vector<std::string> got;
    for (const PathAccess& r : search_path_rules(text, std::nullopt)) got.push_back(debug_text(r));
    // Rules come in the order of the text and keep its spelling, so the link is listed under its
    // own name and HOME in capitals.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "SoftBlockWrite(\"" + at("real") + "\")",
                       "SoftBlockWrite(\"" + at("home/keys-link") + "\")",
                       "SoftBlockWrite(\"" + at("missing/bin") + "\")",
                       "SoftBlockWrite(\"" + at("HOME") + "\")",
                   }));
}

TEST_F(PathRuleSetTest, SearchPathRulesSkipFoldersHoldingTheBase) {
    std::string text = at("real") + ":" + at("home") + ":" + at("home/Secret");
    // The base is compared as given against the resolved, lower-cased folder.
    std::vector<PathAccess> rules = search_path_rules(text, ascii_lower(at("home/game")));
    std::vector<std::string> got;
    for (const PathAccess& r : rules) got.push_back(r.path);
    EXPECT_EQ(got, (std::vector<std::string>{at("real"), at("home/Secret")}));

    // By name the link does not hold this base, but it resolves to real/keys, which does.
    // Comparing the unresolved folder would wrongly keep the rule.
    std::vector<PathAccess> via_link =
        search_path_rules(at("home/keys-link"), ascii_lower(at("real/keys/x")));
    EXPECT_TRUE(via_link.empty());
}

}  // namespace
}  // namespace norrow
