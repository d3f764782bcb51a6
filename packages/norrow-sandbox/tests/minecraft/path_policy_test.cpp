/*
 * Checks the ordered path rules and the read-only and read-write path lists that
 * minecraft_command_builder derives from a launch. A test starts from base_launch(), adds caller
 * rules or paths, sends the launch through the fixture's build(), and compares the resulting
 * command with an expected list put together by hand or by expected_rules(). Rule order is part of
 * the contract, so the lists are compared element by element. Paths that are refused or downgraded
 * do not fail the build: they show up as warnings, which the tests read back from the captured
 * log.
 */
#include "minecraft/path_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/pathset/blocked_paths.h"
#include "launch_fixture.h"
#include "minecraft/command_builder.h"
#include "support/log_capture.h"

namespace norrow {
// Lets whole rule vectors be compared with EXPECT_EQ. It lives in norrow, beside PathAccess,
// because GoogleTest's templates find it by argument-dependent lookup; in the anonymous test
// namespace they would not.
bool operator==(const PathAccess& a, const PathAccess& b) {
    return a.kind == b.kind && a.path == b.path;
}
// GoogleTest calls this by the same lookup, so a failed comparison shows the rule's debug text
// instead of raw bytes.
void PrintTo(const PathAccess& rule, std::ostream* out) { *out << debug_text(rule); }
}  // namespace norrow

namespace norrow::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Prefix of each expected warning. The log is compared as whole strings, so level and target must
// match too.
constexpr const char* kWarn = "WARN norrow_sandbox::minecraft: ";

class PathPolicyTest : public LaunchFixture {
  protected:
    // Consumes the launch, so a test needs a new base_launch() for each build.
    Result<SandboxCommand> build(MinecraftLaunch launch) {
        return minecraft_command_builder(std::move(launch), *runtime_);
    }
    // The rules every launch gets around the "PATH" and caller rules, with HOME at the fixture.
    std::vector<PathAccess> expected_rules(const std::vector<PathAccess>& middle) const {
        // The launcher's folder recurs in three groups: one soft block, the unblocked subfolders,
        // and the hard-blocked account files.
        const std::string m = home + "/Library/Application Support/minecraft";
        std::vector<PathAccess> rules = {{PathAccessKind::SoftBlock, home + "/.config"},
                                         {PathAccessKind::SoftBlock, m}};
        // Five subfolders are opened again directly after the soft block on the folder that holds
        // them.
        for (const char* name :
             {"resourcepacks", "saves", "schematics", "screenshots", "shaderpacks"}) {
            rules.push_back({PathAccessKind::Unblock, m + "/" + name});
        }
        // The caller-dependent rules start at index 7, after two soft blocks and five unblocks,
        // and ahead of the hard blocks built in below.
        rules.insert(rules.end(), middle.begin(), middle.end());
        // Taken from the same table as the product code, so this checks placement and kind, not
        // whether an entry is missing from the table.
        for (auto entry : kHomeBlockedPaths) {
            rules.push_back({PathAccessKind::HardBlock, home + "/" + std::string(entry)});
        }
        for (const char* name :
             {"launcher_accounts.json", "launcher_accounts_microsoft_store.json",
              "launcher_msa_credentials.bin", "launcher_msa_credentials_microsoft_store.bin"}) {
            rules.push_back({PathAccessKind::HardBlock, m + "/" + name});
        }
        for (auto entry : kLibraryBlockedPaths) {
            rules.push_back({PathAccessKind::HardBlock, home + "/Library/" + std::string(entry)});
        }
        // Only writing is blocked here, unlike the Library entries before it. Without a launcher
        // files folder this is the last rule.
        rules.push_back({PathAccessKind::HardBlockWrite, home + "/Library/LaunchAgents"});
        return rules;
    }

    LogCapture& logs = LogCapture::install();

  private:
    std::shared_ptr<Runtime> runtime_ = Runtime::current_thread();
};

// The expected list holds no SoftBlockWrite rule, so this test relies on the fixture's PATH adding
// none.
TEST_F(PathPolicyTest, RulesComeInTheirGroupOrder) {
    MinecraftLaunch launch = base_launch();
    launch.extra_path_rules = {{PathAccessKind::UnblockRead, "/opt/worlds"},
                               {PathAccessKind::HardBlock, "/opt/secret"}};
    auto command = build(std::move(launch));
    ASSERT_TRUE(command) << command.error().text();

    EXPECT_EQ(command->path_rules, expected_rules({{PathAccessKind::UnblockRead, "/opt/worlds"},
                                                   {PathAccessKind::HardBlock, "/opt/secret"}}));
    // The sum is 114: .config, the launcher folder, five unblocks, two caller rules, 69 home
    // entries, four account files, 31 Library entries and LaunchAgents. The literal table sizes
    // make a table edit fail here, which the comparison above cannot notice.
    EXPECT_EQ(command->path_rules.size(), 1u + 1 + 5 + 2 + 69 + 4 + 31 + 1);
    EXPECT_THAT(logs.take(), IsEmpty());
}

TEST_F(PathPolicyTest, SearchPathFoldersOutsideTheHomeFolderBecomeWriteProtected) {
    const std::string users = root + "/Users";
    make_dir(users);
    make_dir(users + "/u");
    make_dir(root + "/usr");
    make_dir(root + "/usr/bin");
    ScopedEnv home_env("HOME", users + "/u");
    // Nine entries, of which three survive. Dropped are the empty one, "relative", "/", the parent
    // of the home folder, and the home folder itself, both as "/U" and as "/u". Kept are "/u/bin",
    // although it lies in the home folder and was not created, and both mentions of "/usr/bin".
    ScopedEnv path_env("PATH", root + "/usr/bin::relative:/:" + users + ":" + users +
                                   "/U:" + users + "/u:" + users + "/u/bin:" + root + "/usr/bin");

    auto command = build(base_launch());
    ASSERT_TRUE(command) << command.error().text();

    std::vector<PathAccess> search;
    for (const auto& rule : command->path_rules) {
        if (rule.kind == PathAccessKind::SoftBlockWrite) search.push_back(rule);
    }
    // ElementsAre fixes order and count: the rules follow PATH order and the repeated folder is
    // not merged.
    EXPECT_THAT(search, ElementsAre(PathAccess{PathAccessKind::SoftBlockWrite, root + "/usr/bin"},
                                    PathAccess{PathAccessKind::SoftBlockWrite, users + "/u/bin"},
                                    PathAccess{PathAccessKind::SoftBlockWrite, root + "/usr/bin"}));
    // They sit between the official launcher's folders and the blocked-path table.
    EXPECT_EQ(command->path_rules[7].path, root + "/usr/bin");
    // Three search rules fill indexes 7 to 9, so the first home table entry moves to 10.
    EXPECT_EQ(command->path_rules[10].path, users + "/u/.aws");
}

TEST_F(PathPolicyTest, UnrelatedLauncherFilesFolderIsTheLastRule) {
    MinecraftLaunch launch = base_launch();
    launch.launcher_files_dir = root + "/launcher";
    auto command = build(std::move(launch));
    ASSERT_TRUE(command) << command.error().text();

    auto expected = expected_rules({});
    expected.push_back({PathAccessKind::HardBlockWrite, root + "/launcher"});
    EXPECT_EQ(command->path_rules, expected);
}

// One row of the table below. The warnings are listed without kWarn and in the order they are
// logged, read-only paths before read-write ones.
struct ExtraPathCase {
    std::string name;
    std::vector<std::string> read_only;  // "{root}" and "{home}" replaced
    std::vector<std::string> read_write;
    std::vector<std::string> warnings;
    std::vector<std::string> extra_read_only;  // what the lists gain beyond the launch's own
    std::vector<std::string> extra_read_write;
};

// Covers three outcomes for a caller path: granted as asked, granted for reading only, or left out
// with a warning. Matching ignores letter case and follows symbolic links, yet the warning repeats
// the path as the caller spelled it.
TEST_F(PathPolicyTest, CallerPathsAreCheckedAgainstTheRules) {
    make_dir(home + "/.ssh");
    make_dir(root + "/mods");
    make_link(home + "/.ssh", root + "/ssh-link");
    make_link(home, root + "/home-link");
    // The placeholder stays in the text until fill() replaces it along with the rest of the
    // warning.
    const std::string ssh_rule = "HardBlock(\"{home}/.ssh\")";
    // For the home folder, the expected warning names .config rather than .ssh: both lie inside
    // it, but .config is rule 0. A path with ".." is expected to be unresolvable.
    const std::vector<ExtraPathCase> cases = {
        {"allowed paths", {"{root}/mods"}, {"{root}/saves"}, {}, {"{root}/mods"}, {"{root}/saves"}},
        {"read-only path in a hidden folder",
         {"{home}/.ssh/id_ed25519"},
         {},
         {"ignoring read-only path: refusing to expose {home}/.ssh/id_ed25519 since it's "
          "blocked: " +
          ssh_rule},
         {},
         {}},
        {"blocked path in another letter case",
         {"{root}/HOME/.SSH/id_rsa", "{root}/home/.Ssh"},
         {},
         {"ignoring read-only path: refusing to expose {root}/HOME/.SSH/id_rsa since it's "
          "blocked: " +
              ssh_rule,
          "ignoring read-only path: refusing to expose {root}/home/.Ssh since it's blocked: " +
              ssh_rule},
         {},
         {}},
        {"blocked path through a symbolic link",
         {"{root}/ssh-link/id_rsa"},
         {"{root}/ssh-link"},
         {"ignoring read-only path: refusing to expose {root}/ssh-link/id_rsa since it's "
          "blocked: " +
              ssh_rule,
          "ignoring read-write path: refusing to expose {root}/ssh-link since it's blocked: " +
              ssh_rule},
         {},
         {}},
        {"folder holding blocked paths, directly and through a link",
         {"{home}"},
         {"{root}/home-link"},
         {"ignoring read-only path: refusing to expose {home} since it contains a blocked path: "
          "SoftBlock(\"{home}/.config\")",
          "ignoring read-write path: refusing to expose {root}/home-link since it contains a "
          "blocked "
          "path: SoftBlock(\"{home}/.config\")"},
         {},
         {}},
        {"unresolvable path",
         {"{root}/x/../y"},
         {"{root}/a/../b"},
         {"ignoring read-only path: unable to resolve path {root}/x/../y",
          "ignoring read-write path: unable to resolve path {root}/a/../b"},
         {},
         {}},
        {"writable path inside the launcher files folder",
         {},
         {"{root}/launcher/skins"},
         {"only granting read access to {root}/launcher/skins"},
         {"{root}/launcher/skins"},
         {}},
        {"read-only path that could be written stays read-only",
         {"{root}/launcher/config.json"},
         {},
         {},
         {"{root}/launcher/config.json"},
         {}},
    };
    auto fill = [&](std::string text) {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{root}", root},
                                         std::pair<std::string, std::string>{"{home}", home}}) {
            // Searches from the start after each replacement, so the loop ends only if the
            // inserted path does not itself contain the placeholder.
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
                text.replace(at, key.size(), value);
            }
        }
        return text;
    };
    auto fill_all = [&](const std::vector<std::string>& texts) {
        std::vector<std::string> out;
        for (const auto& t : texts) out.push_back(fill(t));
        return out;
    };
    // Works on a copy. The command's lists are expected sorted and without duplicates, so the
    // hand-written ones get the same treatment.
    auto sorted = [](std::vector<std::string> paths) {
        sort_unique_paths(paths);
        return paths;
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MinecraftLaunch launch = base_launch();
        launch.launcher_files_dir = root + "/launcher";
        launch.extra_read_only_paths = fill_all(c.read_only);
        launch.extra_read_write_paths = fill_all(c.read_write);
        // Drops earlier records, so the comparison below sees this build's warnings only.
        logs.take();
        auto command = build(std::move(launch));
        ASSERT_TRUE(command) << command.error().text();

        std::vector<std::string> warnings;
        for (const auto& w : fill_all(c.warnings)) warnings.push_back(kWarn + w);
        EXPECT_EQ(logs.take(), warnings);

        // What base_launch() yields without caller paths; the row's extras are added to it.
        std::vector<std::string> read_only = {assets, jre, natives};
        for (const auto& p : fill_all(c.extra_read_only)) read_only.push_back(p);
        std::vector<std::string> read_write = {assets + "/skins", instance};
        for (const auto& p : fill_all(c.extra_read_write)) read_write.push_back(p);
        EXPECT_EQ(command->read_only_paths, sorted(read_only));
        EXPECT_EQ(command->read_write_paths, sorted(read_write));
        // Refused paths never change the rules.
        EXPECT_EQ(command->path_rules.back(),
                  (PathAccess{PathAccessKind::HardBlockWrite, root + "/launcher"}));
    }
}

// A caller's own rule limits the same caller's paths: "worlds" is write-blocked, so "worlds/one",
// asked for as writable, ends up in the read-only list.
TEST_F(PathPolicyTest, CallerRulesBindCallerPaths) {
    MinecraftLaunch launch = base_launch();
    launch.extra_path_rules = {{PathAccessKind::HardBlockWrite, root + "/worlds"}};
    launch.extra_read_write_paths = {root + "/worlds/one"};
    auto command = build(std::move(launch));
    ASSERT_TRUE(command) << command.error().text();

    EXPECT_THAT(logs.take(), ElementsAre(std::string(kWarn) + "only granting read access to " +
                                         root + "/worlds/one"));
    EXPECT_THAT(command->read_only_paths, ElementsAre(assets, jre, natives, root + "/worlds/one"));
}

TEST_F(PathPolicyTest, ABlockedNameThatOnlyStartsLikeTheFolderLiesOutsideIt) {
    // "real/ab" starts with the text of "real/a" but lies beside it; "real/a/b" lies inside it.
    make_dir(root + "/real");
    make_dir(root + "/real/a");
    // The characters after "a" fall on both sides of "/" in byte order: "-" and "." sort before
    // it, "0" and "b" after. A neighbour can thus sort before or after "real/a/b", and neither
    // position may change the result.
    for (const char* beside : {"ab", "a-b", "a.b", "a0"}) {
        SCOPED_TRACE(beside);
        MinecraftLaunch launch = base_launch();
        launch.extra_path_rules = {
            {PathAccessKind::HardBlock, root + "/real/" + beside},
            {PathAccessKind::HardBlockWrite, root + "/real/a/b"},
        };
        // Were the neighbour counted as inside, its HardBlock would get "real/a" refused outright.
        // Only the write block on "real/a/b" applies, so the folder stays readable and loses write
        // access.
        launch.extra_read_write_paths = {root + "/real/a"};
        logs.take();
        auto command = build(std::move(launch));
        ASSERT_TRUE(command) << command.error().text();
        EXPECT_THAT(logs.take(), ElementsAre(std::string(kWarn) + "only granting read access to " +
                                             root + "/real/a"));
        EXPECT_THAT(command->read_only_paths, ElementsAre(assets, jre, natives, root + "/real/a"));
        EXPECT_THAT(command->read_write_paths, ElementsAre(assets + "/skins", instance));
    }
}

}  // namespace
}  // namespace norrow::testing
