/*
 * Checks how a sandbox command becomes a seatbelt profile, a text of rules plus a list of named
 * parameters that hold the paths. begin_profile starts both with the fixed opening, HOME and the
 * network and Java rules that are switched on, path_write_policy settles which paths may be read
 * or written, and finish_profile adds the path rules and the closing text. Rules name their paths
 * as PATH_n, where n is the place in the parameter list, so text and list must grow in step. The
 * last tests turn a profile into C strings and write single parameters.
 */
#include "backend/macos/seatbelt_profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "backend/macos/profile_sections.h"
#include "macos_test_support.h"
#include "profile_texts.h"
#include "support/log_capture.h"

namespace norrow {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;
using testing::FreshDir;

// Completes a rule head the way the profile does: the first parenthesis closes the param, the
// other two close what the head left open. With n = 2 the rule ends in (param "PATH_2"))) and a
// line break.
std::string rule(std::string_view head, int n) {
    return std::string(head) + "(param \"PATH_" + std::to_string(n) + "\")))\n";
}

// Needs HOME to be set, since getenv returns null otherwise and a std::string can't be built from
// null.
std::string home() { return std::getenv("HOME"); }

// Gives each test a real executable file inside the fixture's root folder, because the policy
// fails when the executable doesn't exist. It therefore shows up as a parameter in the profiles
// below, even when the command names no other path.
class SeatbeltProfileTest : public testing::UserDirsFixture {
  protected:
    void SetUp() override {
        UserDirsFixture::SetUp();
        executable = root.make_file("exe/prog", "#!/bin/sh\n");
    }

    // The profile as the spawn path composes it, before it adds its per-launch folder.
    Result<SeatbeltProfile> compose(SandboxCommand& command) {
        // The opening comes first, so its parameters take the low numbers and a missing HOME is
        // reported before a problem with a path. The policy doesn't touch the profile;
        // finish_profile brings the two together.
        auto profile = begin_profile(command, user_temp);
        if (!profile) return profile;
        auto policy = path_write_policy(command);
        if (!policy) return fail(std::move(policy.error()));
        finish_profile(*profile, *policy);
        return profile;
    }

    SandboxCommand command_for_executable() {
        SandboxCommand command;
        command.executable = executable;
        return command;
    }

    std::string executable;
};

TEST(ProfileSectionsTest, SectionsHaveTheirExactSizesAndEdges) {
    // The length catches a byte added or lost in the middle of a text, which the checks of its two
    // ends would miss.
    EXPECT_EQ(profile::kPreamble.size(), 4135u);
    EXPECT_EQ(profile::kNetworkSection.size(), 582u);
    EXPECT_EQ(profile::kClosingSection.size(), 266u);
    EXPECT_TRUE(
        profile::kPreamble.starts_with("\n(version 1)\n(deny default)\n(import \"system.sb\")\n"));
    EXPECT_TRUE(profile::kPreamble.ends_with("  (global-name \"com.apple.relatived.tempest\"))\n"));
    EXPECT_TRUE(profile::kNetworkSection.starts_with("\n(system-network)\n"));
    EXPECT_TRUE(profile::kNetworkSection.ends_with("         \"com.apple.nsurlsessiond\"))\n"));
    EXPECT_TRUE(profile::kClosingSection.starts_with(
        "\n(deny network-outbound (literal \"/private/var/run/cupsd\"))\n"));
    EXPECT_TRUE(
        profile::kClosingSection.ends_with("(deny file-read-xattr file-write-xattr (xattr-prefix "
                                           "\"com.apple.security.private.\"))\n"));
}

TEST(ProfileSectionsTest, RuleHeadsHaveTheirExactSizes) {
    EXPECT_EQ(profile::kJavaPerfDataHead.size(), 38u);
    EXPECT_EQ(profile::kJavaCacheHead.size(), 72u);
    EXPECT_EQ(profile::kReadOnlyFolderHead.size(), 81u);
    EXPECT_EQ(profile::kReadOnlyOtherHead.size(), 81u);
    EXPECT_EQ(profile::kReadWriteFolderHead.size(), 103u);
    EXPECT_EQ(profile::kReadWriteOtherHead.size(), 93u);
}

// Compares with a second copy of the texts kept for the tests, so a change to a section has to be
// made in both places. This also finds a swapped byte that leaves the length as it was.
TEST(ProfileSectionsTest, SectionsAreTheFixedTextsWordForWord) {
    EXPECT_EQ(profile::kPreamble, testing::kPreambleText);
    EXPECT_EQ(profile::kNetworkSection, testing::kNetworkSectionText);
    EXPECT_EQ(profile::kClosingSection, testing::kClosingSectionText);
}

TEST(ProfileSectionsTest, RuleHeadsAreTheFixedTextsWordForWord) {
    EXPECT_EQ(profile::kJavaPerfDataHead, testing::kJavaPerfDataHeadText);
    EXPECT_EQ(profile::kJavaCacheHead, testing::kJavaCacheHeadText);
    EXPECT_EQ(profile::kReadOnlyFolderHead, testing::kReadOnlyFolderHeadText);
    EXPECT_EQ(profile::kReadOnlyOtherHead, testing::kReadOnlyOtherHeadText);
    EXPECT_EQ(profile::kReadWriteFolderHead, testing::kReadWriteFolderHeadText);
    EXPECT_EQ(profile::kReadWriteOtherHead, testing::kReadWriteOtherHeadText);
    // These two parentheses and the line break are what rule() adds after the closing parenthesis
    // of the param.
    EXPECT_EQ(profile::kRuleEnd, "))\n");
}

TEST_F(SeatbeltProfileTest, BothSwitchesOffGrantsOnlyTheExecutable) {
    SandboxCommand command = command_for_executable();
    auto profile = compose(command);
    ASSERT_TRUE(profile) << profile.error().text();
    // The executable gets a literal rule, which covers that one file and not its folder.
    EXPECT_EQ(profile->profile_text,
              std::string(testing::kPreambleText) +
                  "(allow file-read* file-map-executable process-exec file-issue-extension "
                  "(literal (param \"PATH_1\")))\n" +
                  std::string(testing::kClosingSectionText));
    // HOME holds place 0 in the list, so the first path is PATH_1.
    EXPECT_EQ(profile->parameters, (Params{{"HOME", home()}, {"PATH_1", executable}}));
}

TEST_F(SeatbeltProfileTest, BothSwitchesOnAddNetworkAndJavaRulesBeforeThePaths) {
    SandboxCommand command = command_for_executable();
    command.allow_network = true;
    command.jvm_temp_dir = true;
    auto profile = compose(command);
    ASSERT_TRUE(profile) << profile.error().text();
    EXPECT_EQ(profile->profile_text,
              std::string(testing::kPreambleText) + std::string(testing::kNetworkSectionText) +
                  rule(testing::kJavaPerfDataHeadText, 1) + rule(testing::kJavaCacheHeadText, 2) +
                  rule(testing::kReadOnlyOtherHeadText, 3) +
                  std::string(testing::kClosingSectionText));
    // The Java rules are written by begin_profile and use up numbers 1 and 2, which moves the
    // executable from PATH_1 to PATH_3. The first Java path lies in the user's temporary folder,
    // the second in the cache folder.
    EXPECT_EQ(profile->parameters, (Params{{"HOME", home()},
                                           {"PATH_1", user_temp + "/hsperfdata_"},
                                           {"PATH_2", user_cache + "/net.java.openjdk.java"},
                                           {"PATH_3", executable}}));
}

// The read-write rule for the outer folder already grants reading below it, so a rule for w/r
// would add nothing. It must not use up a number either: the parameters end at PATH_2.
TEST_F(SeatbeltProfileTest, ReadOnlyPathInsideWritableFolderGetsNoRule) {
    SandboxCommand command = command_for_executable();
    std::string writable = root.make_dir("w");
    command.read_write_paths = {writable};
    command.read_only_paths = {root.make_dir("w/r")};
    auto profile = compose(command);
    ASSERT_TRUE(profile) << profile.error().text();
    EXPECT_EQ(profile->profile_text, std::string(testing::kPreambleText) +
                                         rule(testing::kReadOnlyOtherHeadText, 1) +
                                         rule(testing::kReadWriteFolderHeadText, 2) +
                                         std::string(testing::kClosingSectionText));
    EXPECT_EQ(profile->parameters,
              (Params{{"HOME", home()}, {"PATH_1", executable}, {"PATH_2", writable}}));
}

// Here the nesting is the other way round. The outer rule grants reading only, so the folder and
// the file inside it each need a read-write rule, with the folder head for one and the other head
// for the file.
TEST_F(SeatbeltProfileTest, WritableFolderInsideReadOnlyFolderGetsItsOwnReadWriteRule) {
    SandboxCommand command = command_for_executable();
    std::string outer = root.make_dir("r");
    std::string inner = root.make_dir("r/w");
    std::string file = root.make_file("r/f.txt");
    command.read_only_paths = {outer};
    command.read_write_paths = {inner, file};
    auto profile = compose(command);
    ASSERT_TRUE(profile) << profile.error().text();
    EXPECT_EQ(
        profile->profile_text,
        std::string(testing::kPreambleText) + rule(testing::kReadOnlyOtherHeadText, 1) +
            rule(testing::kReadOnlyFolderHeadText, 2) + rule(testing::kReadWriteOtherHeadText, 3) +
            rule(testing::kReadWriteFolderHeadText, 4) + std::string(testing::kClosingSectionText));
    // Numbers follow the sorted paths and not the order in the command: exe/prog, r, r/f.txt, r/w.
    // The file comes before the folder although the command lists it second.
    EXPECT_EQ(profile->parameters, (Params{{"HOME", home()},
                                           {"PATH_1", executable},
                                           {"PATH_2", outer},
                                           {"PATH_3", file},
                                           {"PATH_4", inner}}));
}

// Calls the steps one by one instead of through compose(), because the folder has to vanish
// between the policy and the last step.
TEST_F(SeatbeltProfileTest, VanishedPathIsLeftOutAndTheNumberingClosesUp) {
    SandboxCommand command = command_for_executable();
    std::string a = root.make_dir("a");
    std::string b = root.make_dir("b");
    std::string c = root.make_file("c");
    command.read_only_paths = {c, b, a};
    auto profile = begin_profile(command, user_temp);
    ASSERT_TRUE(profile);
    auto policy = path_write_policy(command);
    ASSERT_TRUE(policy) << policy.error().text();
    // The policy has already granted b at this point. finish_profile has to look at the disk again
    // and skip it, without leaving a gap in the numbers.
    std::filesystem::remove(b);
    finish_profile(*profile, *policy);
    EXPECT_EQ(profile->profile_text, std::string(testing::kPreambleText) +
                                         rule(testing::kReadOnlyFolderHeadText, 1) +
                                         rule(testing::kReadOnlyOtherHeadText, 2) +
                                         rule(testing::kReadOnlyOtherHeadText, 3) +
                                         std::string(testing::kClosingSectionText));
    // Given as c, b, a, the paths come out sorted as a, c, exe/prog. With b gone, c moves up from
    // PATH_3 to PATH_2, in the rules as well as in the list.
    EXPECT_EQ(profile->parameters,
              (Params{{"HOME", home()}, {"PATH_1", a}, {"PATH_2", c}, {"PATH_3", executable}}));
}

// The rule must name the resolved folder: both the parameter and the choice of the folder head
// come from the target, and the path of the link itself doesn't appear.
TEST_F(SeatbeltProfileTest, LinkToAFolderGetsAFolderRuleForItsTarget) {
    SandboxCommand command = command_for_executable();
    std::string target = root.make_dir("target");
    std::filesystem::create_directory_symlink(target, root / "link");
    command.read_only_paths = {root / "link"};
    auto profile = compose(command);
    ASSERT_TRUE(profile) << profile.error().text();
    EXPECT_EQ(profile->profile_text, std::string(testing::kPreambleText) +
                                         rule(testing::kReadOnlyOtherHeadText, 1) +
                                         rule(testing::kReadOnlyFolderHeadText, 2) +
                                         std::string(testing::kClosingSectionText));
    EXPECT_EQ(profile->parameters,
              (Params{{"HOME", home()}, {"PATH_1", executable}, {"PATH_2", target}}));
}

// Writing to data would also allow writing to data/keys, which the rule forbids. The policy
// doesn't fail but grants data for reading and says so in the log.
TEST_F(SeatbeltProfileTest, ReadWritePathThatMustNotBeWrittenIsDowngradedWithOneWarning) {
    // Installed before the policy runs, so that the warning is caught.
    auto& log = testing::LogCapture::install();
    SandboxCommand command = command_for_executable();
    std::string data = root.make_dir("data");
    root.make_file("data/keys/secret");
    command.path_rules = {PathAccess{PathAccessKind::HardBlockWrite, root / "data/keys"}};
    command.read_write_paths = {data};
    auto profile = begin_profile(command, user_temp);
    ASSERT_TRUE(profile);
    auto policy = path_write_policy(command);
    ASSERT_TRUE(policy) << policy.error().text();
    // Compared as a whole list, so a second warning for the same path would fail the test as well.
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{
                  "WARN norrow_sandbox::backend: only giving the sandbox read access to " + data +
                  ", since it is, or contains, a path that must not be written to"}));
    EXPECT_TRUE(policy->writable_paths.empty());
    // The downgraded path stays among the granted ones, next to the executable. That is why it
    // still gets a rule below, now with the read-only folder head.
    EXPECT_EQ(policy->granted_paths.paths(), (std::vector<std::string>{data, executable}));
    const auto& entries = policy->access_rules.entries();
    // The rule of the command keeps the first place and the policy appends its own: one read grant
    // for the executable, then one for data. No write grant may appear for data.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].rule.kind, PathAccessKind::HardBlockWrite);
    EXPECT_EQ(entries[1].rule.kind, PathAccessKind::UnblockRead);
    EXPECT_EQ(entries[1].rule.path, executable);
    EXPECT_EQ(entries[2].rule.kind, PathAccessKind::UnblockRead);
    EXPECT_EQ(entries[2].rule.path, data);
    finish_profile(*profile, *policy);
    EXPECT_EQ(profile->profile_text, std::string(testing::kPreambleText) +
                                         rule(testing::kReadOnlyFolderHeadText, 1) +
                                         rule(testing::kReadOnlyOtherHeadText, 2) +
                                         std::string(testing::kClosingSectionText));
}

// A path that holds a fully blocked folder isn't downgraded but refused, even for reading. The
// whole policy fails, so no profile can be finished with the remaining paths.
TEST_F(SeatbeltProfileTest, RefusedPathFailsThePolicyWithTheCheckText) {
    SandboxCommand command = command_for_executable();
    std::string data = root.make_dir("data");
    command.path_rules = {PathAccess{PathAccessKind::HardBlock, root.make_dir("data/.ssh")}};
    command.read_only_paths = {data};
    auto policy = path_write_policy(command);
    ASSERT_FALSE(policy);
    // The message names both the path that was asked for and the rule that stands in its way, so
    // the user can tell which of the two to change.
    EXPECT_EQ(policy.error().text(), "refusing to expose " + data +
                                         " since it contains a blocked path: HardBlock(\"" +
                                         root / "data/.ssh" + "\")");
}

TEST_F(SeatbeltProfileTest, UnresolvableWritablePathStaysWritableButGetsNoRule) {
    SandboxCommand command = command_for_executable();
    std::string fresh = root / "new/file";  // parent missing too, yet resolvable through the root
    std::string nowhere = "relative/../x";
    command.read_write_paths = {fresh, nowhere};
    auto policy = path_write_policy(command);
    ASSERT_TRUE(policy) << policy.error().text();
    // Being writable and having a rule are separate matters: the policy keeps both paths in its
    // writable list although neither of them exists yet.
    EXPECT_EQ(policy->writable_paths.paths(), (std::vector<std::string>{fresh, nowhere}));
    auto profile = begin_profile(command, user_temp);
    ASSERT_TRUE(profile);
    finish_profile(*profile, *policy);
    // Neither path has used up a number, so the executable is PATH_1 and the list ends there.
    EXPECT_EQ(profile->parameters, (Params{{"HOME", home()}, {"PATH_1", executable}}));
}

TEST_F(SeatbeltProfileTest, MissingExecutableFailsThePolicy) {
    SandboxCommand command;
    command.executable = root / "nope";
    auto policy = path_write_policy(command);
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().text(), "executable file " + root / "nope" +
                                         " doesn't exist: No such file or directory (os error 2)");
}

// Both HOME and the executable are missing, and the error names HOME. This pins the order:
// begin_profile doesn't look at the executable, which path_write_policy checks later.
TEST_F(SeatbeltProfileTest, MissingHomeFailsBeforeAnyPathIsLookedAt) {
    // Taken before HOME is removed, since home() can't be called while it is unset.
    std::string saved = home();
    ::unsetenv("HOME");
    SandboxCommand command;
    command.executable = root / "nope";
    auto profile = begin_profile(command, user_temp);
    ::setenv("HOME", saved.c_str(), 1);
    // HOME is restored before this line because a failed ASSERT leaves the test at once, and the
    // tests that run afterwards in this process read HOME too.
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().text(), "`HOME` not set in environment");
    // A chain of one entry means that the error comes back bare, without a context put in front of
    // it.
    EXPECT_EQ(profile.error().chain().size(), 1u);
}

TEST_F(SeatbeltProfileTest, JavaRulesNeedTheUserCacheFolder) {
    SandboxCommand command = command_for_executable();
    command.jvm_temp_dir = true;
    // An empty cache folder counts as unavailable and has its own message. Further down the folder
    // has a name but doesn't exist, so the error comes from resolving it and carries the system's
    // text.
    platform::set_darwin_user_dirs(user_temp + "/", "");
    auto unavailable = begin_profile(command, user_temp);
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().text(), "macOS user cache directory is unavailable");

    platform::set_darwin_user_dirs(user_temp + "/", root / "missing/");
    auto unresolved = begin_profile(command, user_temp);
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().text(),
              "resolving macOS user cache directory: No such file or directory (os error 2)");
}

// Each pair becomes two entries in a row, name then value, so two pairs give a size of 4. The
// value with a space and a quote passes through unescaped, which works because paths travel as
// parameters and aren't pasted into the profile text.
TEST(ProfileCStringsTest, ParametersAlternateNamesAndValuesUnfinished) {
    SeatbeltProfile profile{"(version 1)\n", {{"HOME", "/h"}, {"PATH_1", "/a b\"c"}}};
    auto strings = profile_to_c_strings(std::move(profile));
    ASSERT_TRUE(strings);
    EXPECT_STREQ(strings->text.c_str(), "(version 1)\n");
    ASSERT_EQ(strings->parameters.size(), 4u);
    EXPECT_STREQ(strings->parameters[0], "HOME");
    EXPECT_STREQ(strings->parameters[1], "/h");
    EXPECT_STREQ(strings->parameters[2], "PATH_1");
    EXPECT_STREQ(strings->parameters[3], "/a b\"c");
    // The null entry is left to the caller, so further pairs can still follow.
    EXPECT_FALSE(strings->parameters.finished());
}

// The same fault gets a different context depending on where it sits: in the profile text or in a
// parameter value. The nul is the third byte both times, hence position 2.
TEST(ProfileCStringsTest, NulBytesFailWithTheirContexts) {
    auto text = profile_to_c_strings(SeatbeltProfile{std::string("(v\0", 3), {{"HOME", "/h"}}});
    ASSERT_FALSE(text);
    EXPECT_EQ(
        text.error().text(),
        "converting sandbox profile to C-string: nul byte found in provided data at position: 2");
    auto value = profile_to_c_strings(
        SeatbeltProfile{"(version 1)", {{"HOME", "/h"}, {"PATH_1", std::string("/a\0", 3)}}});
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().text(),
              "sandbox path contained a null byte: nul byte found in provided data at position: 2");
}

TEST(SbplParamWriterTest, NumbersParametersByTheirPlaceInTheList) {
    SeatbeltProfile profile{"", {{"HOME", "/h"}}};
    // The list holds one entry at this point, so /x becomes number 1, and the next call finds two
    // entries and writes number 2. Only the param expression goes into the text; the caller
    // supplies the rule around it.
    sbpl_param_writer(profile, "/x");
    sbpl_param_writer(profile, "/y");
    EXPECT_EQ(profile.profile_text, "(param \"PATH_1\")(param \"PATH_2\")");
    EXPECT_EQ(profile.parameters, (Params{{"HOME", "/h"}, {"PATH_1", "/x"}, {"PATH_2", "/y"}}));
}

}  // namespace
}  // namespace norrow
