// The Minecraft command builder and the Seatbelt profile composition over a tree full of hard
// paths, each output compared with what the same steps give with the straightforward resolution
// (realpath on every candidate, rules scanned one by one) kept in tests/support/reference_paths.h.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/macos/path_write_policy.h"
#include "backend/macos/profile_sections.h"
#include "backend/macos/seatbelt_profile.h"
#include "backend/pathset/blocked_paths.h"
#include "minecraft/command_builder.h"
#include "platform/confstr.h"
#include "support/log_capture.h"
#include "support/path_fixture.h"
#include "support/reference_paths.h"
#include "util/create_dir_all.h"
#include "util/runtime.h"
#include "util/utf8.h"

namespace norrow {
namespace {

namespace ref = testing::reference;
using K = PathAccessKind;
using Params = std::vector<std::pair<std::string, std::string>>;

// Everything the path work of one launch decides, as texts that compare and print plainly.
struct LaunchOutcome {
    // Empty when the builder succeeded. When reference_build sets it, the fields below still hold
    // their defaults, because it gives up before filling any of them. The engine side has to leave
    // them untouched too, or the comparison fails.
    std::string builder_error;
    std::vector<std::string> ensure_dirs_exist;
    std::vector<std::string> read_only;
    std::vector<std::string> read_write;
    std::vector<std::string> rules;  // debug texts
    std::string working_directory;
    std::vector<std::string> builder_logs;
    // Once this is set, the granted paths, access rules, profile text and parameters stay empty.
    // policy_logs may still have lines, since a path can be downgraded with a warning before a
    // later path ends the work.
    std::string profile_error;
    std::vector<std::string> granted;
    std::vector<std::string> writable;
    std::vector<std::string> access_rules;  // rule, canonical and literal forms
    std::vector<std::string> policy_logs;
    std::string profile_text;
    Params parameters;

    // Compares member by member, so a new field takes part at once. PrintTo has to be extended by
    // hand, or a mismatch in that field fails without showing the difference.
    bool operator==(const LaunchOutcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when EXPECT_EQ fails, so it has to stay in
// the namespace of LaunchOutcome. The profile text appears as a byte count alone; two profiles of
// equal length with different text print the same number.
void PrintTo(const LaunchOutcome& o, std::ostream* out) {
    auto list = [&](const char* name, const std::vector<std::string>& items) {
        *out << "\n  " << name << ":";
        for (const auto& i : items) *out << "\n    " << i;
    };
    *out << "\n  builder_error: " << o.builder_error;
    list("ensure_dirs_exist", o.ensure_dirs_exist);
    list("read_only", o.read_only);
    list("read_write", o.read_write);
    list("rules", o.rules);
    *out << "\n  working_directory: " << o.working_directory;
    list("builder_logs", o.builder_logs);
    *out << "\n  profile_error: " << o.profile_error;
    list("granted", o.granted);
    list("writable", o.writable);
    list("access_rules", o.access_rules);
    list("policy_logs", o.policy_logs);
    *out << "\n  profile_text bytes: " << o.profile_text.size();
    for (const auto& [name, value] : o.parameters) *out << "\n    " << name << " = " << value;
}

// Both sides turn their entries into text here, so a difference comes from the entry and not from
// its formatting. A rule without a literal form shows "-" in that place.
std::string entry_text(const PathAccess& rule, const std::string& canonical,
                       const std::optional<std::string>& literal) {
    return debug_text(rule) + " canonical=" + canonical + " literal=" + literal.value_or("-");
}

// The reference writes its expected log lines itself, starting with these prefixes. They have to
// match level, target and spacing of what LogCapture returns for the engine's warnings.
constexpr const char* kMinecraftWarn = "WARN norrow_sandbox::minecraft: ";
constexpr const char* kBackendWarn = "WARN norrow_sandbox::backend: ";

// ---- The reference: the same steps with the straightforward resolution ----

std::vector<PathAccess> reference_rules(const MinecraftLaunch& launch) {
    // The order of the pushes is part of the expected result, because the rule texts are compared
    // as a list: default soft rules, search path folders, the launch's own rules, then the hard
    // blocks.
    std::vector<PathAccess> rules;
    const char* home_env = std::getenv("HOME");
    std::optional<std::string> home;
    // An empty HOME counts as unset. The rules below the home folder are then left out instead of
    // being built on an empty path.
    if (home_env != nullptr && *home_env != '\0') home = home_env;
    // Without a home this is an empty string, which is harmless because its uses all sit under a
    // check of home.
    const std::string m = home ? ref::join(*home, "Library/Application Support/minecraft") : "";
    if (home) {
        rules.push_back({K::SoftBlock, ref::join(*home, ".config")});
        rules.push_back({K::SoftBlock, m});
        for (const char* name :
             {"resourcepacks", "saves", "schematics", "screenshots", "shaderpacks"})
            rules.push_back({K::Unblock, ref::join(m, name)});
    }
    if (const char* search = std::getenv("PATH")) {
        // Stays unset when there is no home or it can't be resolved. In that case no search folder
        // is skipped for holding the home folder.
        std::optional<std::string> base;
        if (home) {
            if (auto resolved = ref::resolve(*home)) base = ref::lower(*resolved);
        }
        std::string_view text = search;
        // The loop has no condition of its own and ends after the piece that has no colon behind
        // it. For "/usr/bin::relative:/" the pieces are "/usr/bin", "", "relative" and "/": the
        // empty and the relative one are dropped by the next check, and "/" by the comparison
        // further down.
        for (size_t start = 0;;) {
            size_t end = text.find(':', start);
            // For the last piece end is npos, and the length is then far too large; substr cuts it
            // at the end of the text.
            std::string_view piece = text.substr(start, end - start);
            if (!piece.empty() && piece[0] == '/') {
                if (auto resolved = ref::resolve(piece)) {
                    std::string folder = ref::lower(*resolved);
                    // The root and a folder that holds the home folder are passed over, since a
                    // write block there would cover the user's files as well. The comparison uses
                    // the resolved, lowercased forms, but the rule keeps the piece as it was
                    // written in PATH.
                    if (!ref::equal(folder, "/") && !(base && ref::inside(*base, folder)))
                        rules.push_back({K::SoftBlockWrite, std::string(piece)});
                }
            }
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    // The launch's own rules go after the default soft rules and before the hard blocks. Moving
    // them changes the list that is compared and the order in which the rules are added.
    rules.insert(rules.end(), launch.extra_path_rules.begin(), launch.extra_path_rules.end());
    if (home) {
        // These rows come from an included table, while the launcher file names below are spelled
        // out here. If the builder's list of those names changes, this one has to change with it.
        for (auto row : kHomeBlockedPaths) rules.push_back({K::HardBlock, ref::join(*home, row)});
        for (const char* name :
             {"launcher_accounts.json", "launcher_accounts_microsoft_store.json",
              "launcher_msa_credentials.bin", "launcher_msa_credentials_microsoft_store.bin"})
            rules.push_back({K::HardBlock, ref::join(m, name)});
        for (auto row : kLibraryBlockedPaths)
            rules.push_back({K::HardBlock, ref::join(ref::join(*home, "Library"), row)});
        rules.push_back({K::HardBlockWrite, ref::join(*home, "Library/LaunchAgents")});
    }
    return rules;
}

// The part of the builder's command that reference_compose needs. The rules are kept unresolved,
// so that the second step resolves them afresh on the tree as it is by then.
struct ReferenceCommand {
    std::string executable;
    std::vector<std::string> read_only;
    std::vector<std::string> read_write;
    std::vector<PathAccess> rules;
    std::string working_directory;
};

// Returns nothing and sets builder_error when the builder should refuse the launch. Otherwise it
// records the expected lists in out and hands the command on to reference_compose. Extra paths
// that conflict with a rule don't fail the build; they are dropped or downgraded with a warning.
std::optional<ReferenceCommand> reference_build(const MinecraftLaunch& launch, LaunchOutcome& out) {
    auto instance = ref::canonicalize(launch.instance_path);
    if (!instance) {
        out.builder_error = "Instance path could not be canonicalized";
        return std::nullopt;
    }
    ReferenceCommand command;
    // Joined as text without looking at the disk, so a missing runtime passes the builder. It
    // surfaces later as a profile_error, when reference_compose canonicalizes the executable.
    command.executable = ref::join(ref::join(launch.jre_path, "bin"), "java");
    std::optional<std::string> game_home;
    if (launch.persistent_dir) game_home = ref::join(*launch.persistent_dir, "home");
    const std::string skins = ref::join(launch.assets_path, "skins");

    command.read_only = {launch.jre_path, launch.natives_path, launch.assets_path};
    // A runtime may have some of these folders as links to places elsewhere. A folder whose
    // canonical path is not inside jre_path gets a grant of its own, since the grant of jre_path
    // doesn't reach it. Names that can't be canonicalized are skipped.
    for (const char* name : {"bin", "conf", "demo", "include", "jmods", "legal", "lib", "man"}) {
        auto canonical = ref::canonicalize(ref::join(launch.jre_path, name));
        if (canonical && !ref::inside(*canonical, launch.jre_path))
            command.read_only.push_back(*canonical);
    }
    // Class path entries are taken without a check against the rules. A conflict therefore ends
    // the launch in reference_compose, unlike an extra path, which is dropped here with a warning.
    for (const auto& entry : launch.classpath) command.read_only.push_back(entry);

    command.read_write = {*instance, skins};
    if (launch.persistent_dir) command.read_write.push_back(*launch.persistent_dir);

    command.rules = reference_rules(launch);
    if (launch.launcher_files_dir) {
        // A rule set of its own, holding just this one rule, so that a "read-only" answer below
        // can come from the launcher files folder and from nothing else. With the full rules a
        // different block could give the same answer.
        std::vector<ref::RuleEntry> launcher_files;
        ref::add_rule(launcher_files, {K::HardBlockWrite, *launch.launcher_files_dir});
        // The folders the game writes to by itself. They are tested in this order, and the first
        // overlap supplies the path in the error text.
        std::vector<std::string> own = {*instance, skins};
        if (launch.persistent_dir) own.push_back(*launch.persistent_dir);
        for (const auto& path : own) {
            if (ref::check(launcher_files, path) == "read-only") {
                out.builder_error = "launcher_files_dir must not overlap with " + utf8_lossy(path) +
                                    ", since the game can write to it";
                return std::nullopt;
            }
        }
        // Added after the overlap check and after all other rules, so it is the last one in the
        // compared list. The extra paths below are checked with it in place.
        command.rules.push_back({K::HardBlockWrite, *launch.launcher_files_dir});
    }

    std::vector<ref::RuleEntry> rules;
    for (const auto& rule : command.rules) ref::add_rule(rules, rule);
    for (const auto& path : launch.extra_read_only_paths) {
        std::string outcome = ref::check(rules, path);
        // A refused path is answered with "error: " and the message. The prefix has seven
        // characters, so substr(7) leaves the message alone.
        if (outcome.starts_with("error: "))
            out.builder_logs.push_back(kMinecraftWarn + std::string("ignoring read-only path: ") +
                                       outcome.substr(7));
        else
            command.read_only.push_back(path);
    }
    for (const auto& path : launch.extra_read_write_paths) {
        // There are three results here: an error drops the path, "read-write" grants it as asked,
        // and anything else grants reading and logs a warning.
        std::string outcome = ref::check(rules, path);
        if (outcome.starts_with("error: ")) {
            out.builder_logs.push_back(kMinecraftWarn + std::string("ignoring read-write path: ") +
                                       outcome.substr(7));
        } else if (outcome == "read-write") {
            command.read_write.push_back(path);
        } else {
            out.builder_logs.push_back(
                kMinecraftWarn + std::string("only granting read access to ") + utf8_lossy(path));
            command.read_only.push_back(path);
        }
    }
    // Sorted stably, unlike in reference_compose. Entries that compare equal but are spelled
    // differently keep the order they were pushed in, so the order of the pushes above can show in
    // the result.
    ref::sort_unique(command.read_only, /*stable=*/true);
    ref::sort_unique(command.read_write, /*stable=*/true);
    // The canonical instance path, not the one the launch gave. With instance_path set to
    // "links/up/instance" the two differ.
    command.working_directory = *instance;

    out.ensure_dirs_exist.push_back(skins);
    if (game_home) out.ensure_dirs_exist.push_back(*game_home);
    out.read_only = command.read_only;
    out.read_write = command.read_write;
    for (const auto& rule : command.rules) out.rules.push_back(debug_text(rule));
    out.working_directory = command.working_directory;
    return command;
}

// Builds the expected profile from the builder's command: Java rules first, then the rule checks
// for each path, then the path rules of the text. The command is taken by value because the launch
// folder is added to it. The first failing step sets profile_error and leaves the text and
// parameters empty.
void reference_compose(ReferenceCommand command, const std::string& launch_dir,
                       const std::string& user_temp, const std::string& user_cache,
                       LaunchOutcome& out) {
    // engine_launch adds the same folder at the same point, after the builder's lists were
    // recorded. That is why it doesn't appear in the compared read_write list.
    command.read_write.push_back(launch_dir);
    std::string text(profile::kPreamble);
    // HOME has to be set here, because a std::string can't be made from a null pointer; the
    // fixture sees to that. It takes index 0, so the first path parameter is named PATH_1.
    Params params = {{"HOME", std::getenv("HOME")}};
    // Appends a rule to the text and its path to the parameters. The name is taken from the size
    // before the parameter is added: with HOME alone in the list the size is 1 and the name
    // PATH_1, the next one is PATH_2. Calling it in another order renumbers the parameters and
    // changes the text.
    auto rule = [&](std::string_view head, std::string path) {
        std::string name = "PATH_" + std::to_string(params.size());
        text += std::string(head) + "(param \"" + name + "\")" + std::string(profile::kRuleEnd);
        params.emplace_back(name, std::move(path));
    };
    // The builder's command asks for the Java rules and no network.
    rule(profile::kJavaPerfDataHead, ref::join(user_temp, "hsperfdata_"));
    // The cache folder is canonicalized and has to exist, while the temp folder above is used as
    // given. errno is read right after the failure, before another call can change it.
    auto cache = ref::canonicalize(user_cache);
    if (!cache) {
        out.profile_error = "resolving macOS user cache directory: " + os_error_text(errno);
        return;
    }
    rule(profile::kJavaCacheHead, ref::join(*cache, "net.java.openjdk.java"));

    std::vector<std::string> read_only = command.read_only;
    std::vector<std::string> read_write = command.read_write;
    auto executable = ref::canonicalize(command.executable);
    if (!executable) {
        out.profile_error =
            "executable file " + command.executable + " doesn't exist: " + os_error_text(errno);
        return;
    }
    // The program and its working folder have to be readable even if no list names them.
    read_only.push_back(*executable);
    read_only.push_back(command.working_directory);
    ref::sort_unique(read_only, /*stable=*/false);
    std::vector<std::string> granted_read_only;
    for (auto& p : read_only) ref::set_insert(granted_read_only, p);
    ref::sort_unique(read_write, /*stable=*/false);

    // The rules are resolved again here and not carried over from reference_build. Folders made
    // between the two steps can change where a rule leads, and the engine has to give the same
    // answer whether or not it reuses its earlier work.
    std::vector<ref::RuleEntry> entries;
    for (const auto& r : command.rules) ref::add_rule(entries, r);
    for (const auto& p : std::vector<std::string>(granted_read_only)) {
        // A path that can't be resolved gets neither a check nor a rule, but it stays in the
        // granted list.
        if (!ref::resolve(p)) continue;
        std::string outcome = ref::check(entries, p);
        // At this stage a blocked path ends the whole profile. The builder has already dropped
        // blocked extra paths, so what still fails here is for instance a class path entry.
        if (outcome.starts_with("error: ")) {
            out.profile_error = outcome.substr(7);
            return;
        }
        // Every accepted path becomes a rule itself, so the paths checked after it are judged with
        // it in place. The order of the list therefore affects the result.
        ref::add_rule(entries, {K::UnblockRead, p});
    }
    std::vector<std::string> granted_writable;
    for (auto& p : read_write) {
        // Unresolvable writable paths stay writable without a check. They may still be left out of
        // the text, since path_rule skips what it can't canonicalize.
        if (!ref::resolve(p)) {
            granted_writable.push_back(p);
            continue;
        }
        std::string outcome = ref::check(entries, p);
        if (outcome.starts_with("error: ")) {
            out.profile_error = outcome.substr(7);
            return;
        }
        bool writable = outcome == "read-write";
        // The rule grants just what the check allowed. An Unblock for a path that is to be read
        // only would open it for writing to the checks that follow.
        ref::add_rule(entries, {writable ? K::Unblock : K::UnblockRead, p});
        if (writable) {
            granted_writable.push_back(p);
        } else {
            out.policy_logs.push_back(
                kBackendWarn + std::string("only giving the sandbox read access to ") + p +
                ", since it is, or contains, a path that must not be written to");
            granted_read_only.push_back(p);
        }
    }
    std::vector<std::string> granted;
    std::vector<std::string> writable;
    // Writable paths go into the granted set before the read-only ones, which by now include the
    // downgraded paths. The insertion order is visible in the outcome, so both steps have to keep
    // their places.
    ref::sort_unique(granted_writable, /*stable=*/false);
    for (const auto& p : granted_writable) {
        ref::set_insert(granted, p);
        ref::set_insert(writable, p);
    }
    ref::sort_unique(granted_read_only, /*stable=*/false);
    for (const auto& p : granted_read_only) ref::set_insert(granted, p);
    out.granted = granted;
    out.writable = writable;
    // Holds the command's rules followed by the unblock rules added above, in the order of adding.
    for (const auto& e : entries)
        out.access_rules.push_back(entry_text(e.rule, e.canonical, e.literal));

    // Writes nothing for a path that can't be canonicalized, so a missing folder takes up no
    // parameter number. Folders and other paths get different rule heads.
    auto path_rule = [&](const std::string& p, std::string_view folder, std::string_view other) {
        auto canonical = ref::canonicalize(p);
        if (!canonical) return;
        rule(ref::names_folder(*canonical) ? folder : other, *canonical);
    };
    for (const auto& p : granted) {
        // A path covered by a writable one needs no read rule of its own; the read-write rule
        // written below already includes it.
        if (!ref::set_covers(writable, p))
            path_rule(p, profile::kReadOnlyFolderHead, profile::kReadOnlyOtherHead);
    }
    for (const auto& p : writable)
        path_rule(p, profile::kReadWriteFolderHead, profile::kReadWriteOtherHead);
    text += profile::kClosingSection;
    out.profile_text = std::move(text);
    out.parameters = std::move(params);
}

// ---- The engine's own steps, in the order of the spawn path ----

// How the engine's launch went besides its outputs.
struct EngineRun {
    bool make_ensured_folders = false;  // between the builder and the profile, as the spawn path
    // Appended to the command after the builder returned, so the rules the builder resolved don't
    // contain it.
    std::optional<PathAccess> rule_added_after_builder;
    bool built = false;
    bool rules_handed_on = false;  // the builder's command carried its resolved rules
};

// Runs the engine's builder, profile and policy steps and collects what they give. Failures are
// stored as texts and not asserted, because a launch that should fail is a valid case and its
// message is compared too.
LaunchOutcome engine_launch(MinecraftLaunch launch, const std::string& launch_dir,
                            const std::string& user_temp, EngineRun& run) {
    // The capture has to be installed before the builder runs. The lines are taken twice, once
    // after the builder and once after the policy, so each warning is credited to the step that
    // logged it.
    auto& logs = testing::LogCapture::install();
    LaunchOutcome out;
    auto runtime = Runtime::current_thread();
    auto command = minecraft_command_builder(std::move(launch), *runtime);
    out.builder_logs = logs.take();
    if (!command) {
        out.builder_error = command.error().text();
        return out;
    }
    run.built = true;
    run.rules_handed_on = static_cast<bool>(command->resolved_rules);
    if (run.make_ensured_folders) {
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return an outcome.
        for (const auto& dir : command->ensure_dirs_exist) EXPECT_TRUE(create_dir_all(dir)) << dir;
    }
    out.ensure_dirs_exist = command->ensure_dirs_exist;
    out.read_only = command->read_only_paths;
    out.read_write = command->read_write_paths;
    for (const auto& rule : command->path_rules) out.rules.push_back(debug_text(rule));
    out.working_directory = command->working_directory.value_or("");
    // Done after the rule texts were recorded. The reference adds its copy after reference_build
    // has recorded its own, so neither list shows the rule and its effect appears in the access
    // rules and the profile.
    if (run.rule_added_after_builder) command->path_rules.push_back(*run.rule_added_after_builder);

    command->read_write_paths.push_back(launch_dir);
    // Comes before the policy, as in reference_compose, so that when both steps would fail the
    // same error is reported.
    auto profile = begin_profile(*command, user_temp);
    if (!profile) {
        out.profile_error = profile.error().text();
        return out;
    }
    auto policy = path_write_policy(*command);
    // Taken before the error check, because warnings logged ahead of a failure are part of the
    // expected outcome.
    out.policy_logs = logs.take();
    if (!policy) {
        out.profile_error = policy.error().text();
        return out;
    }
    out.granted = policy->granted_paths.paths();
    out.writable = policy->writable_paths.paths();
    for (const auto& e : policy->access_rules.entries())
        out.access_rules.push_back(entry_text(e.rule, e.canonical, e.literal));
    finish_profile(*profile, *policy);
    out.profile_text = profile->profile_text;
    out.parameters = profile->parameters;
    return out;
}

// ---- The launches ----

class LaunchPathsDifferentialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(::getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
        // Relative paths in the tests, such as "links/up/instance", "relative/rule" and the
        // "relative" entry in PATH, are resolved from the tree's root.
        ASSERT_EQ(::chdir(tree.root().c_str()), 0);
        if (const char* v = std::getenv("HOME")) saved_home_ = v;
        if (const char* v = std::getenv("PATH")) saved_path_ = v;
        ::setenv("HOME", tree.at("links/home").c_str(), 1);
        ::setenv("PATH",
                 ("/usr/bin::relative:/:" + tree.at("links/abs") + ":" + tree.at("links/dangling") +
                  ":" + tree.at("links/up") + ":" + tree.at("real/missing/bin") + ":" +
                  tree.at("HOME") + ":" + tree.at("links/loop-a") + ":" + tree.at("locked/inner"))
                     .c_str(),
                 1);
        // The temp folder comes first, the cache folder second. The cache goes through a link and
        // both end in a slash; reference_compose is given the same cache path.
        platform::set_darwin_user_dirs(tree.at("real/sub") + "/", tree.at("links/rel-sub") + "/");
    }
    void TearDown() override {
        platform::set_darwin_user_dirs("/tmp/", "/var/tmp/");
        ::setenv("HOME", saved_home_.c_str(), 1);
        ::setenv("PATH", saved_path_.c_str(), 1);
        // Leaves the tree before the tree member is destroyed, which happens after TearDown.
        ASSERT_EQ(::chdir(saved_cwd_), 0);
    }

    MinecraftLaunch base_launch() const {
        MinecraftLaunch launch;
        launch.jre_path = tree.at("jre");
        launch.natives_path = tree.at("natives");
        launch.assets_path = tree.at("assets");
        launch.instance_path = tree.at("instance");
        launch.main_class = "tarn.sandbox.Unused";
        return launch;
    }

    // A launch whose extra paths and rules are every tricky path of the tree.
    MinecraftLaunch everything_launch() const {
        MinecraftLaunch launch = base_launch();
        launch.persistent_dir = tree.at("real/missing/persist");
        launch.launcher_files_dir = tree.at("launcher");
        std::vector<std::string> paths = tree.tricky_paths();
        // Indices 0, 3, 6 and so on are asked for as writable, the rest as read-only, so both
        // lists get a mix of the tree's paths.
        for (size_t i = 0; i < paths.size(); ++i) {
            (i % 3 == 0 ? launch.extra_read_write_paths : launch.extra_read_only_paths)
                .push_back(paths[i]);
        }
        // Asked for as writable although it is below launcher_files_dir, which gets a
        // HardBlockWrite rule.
        launch.extra_read_write_paths.push_back(tree.at("launcher/inside"));
        // Equal to the working folder and to the per-launch folder in all but their text.
        for (const char* same : {"instance/", "instance//", "/instance", "./instance"})
            launch.extra_read_only_paths.push_back(tree.root() + "/" + same);
        for (const char* same : {"real/sub/", "real//sub", "real/./sub"})
            launch.extra_read_write_paths.push_back(tree.root() + "/" + same);
        launch.extra_read_write_paths.push_back(tree.at("links/abs/sub"));
        launch.extra_read_only_paths.push_back(tree.at("links/abs/sub"));
        launch.extra_path_rules = {
            {K::HardBlockWrite, tree.at("links/rel-sub")},
            {K::UnblockRead, tree.at("home/.ssh/id")},
            {K::SoftBlockWrite, tree.at("REAL/Mixed")},
            {K::HardBlock, tree.at("links/dangling/x")},
            {K::SoftBlock, tree.at("links/dangling/../sub")},
            // Below a link only in the way it is written: it holds links/abs by that text alone.
            {K::HardBlock, tree.at("links/abs/away/.config")},
            // The persistent folder holds it: the profile's policy lets the folder be read only.
            {K::HardBlockWrite, tree.at("real/missing/persist/keep")},
            {K::HardBlockWrite, "relative/rule"},
            {K::Unblock, tree.at("links/ssh")},
            {K::HardBlock, tree.at("links/loop-a/secret")},
            {K::HardBlockWrite, tree.at("locked/inner")},
            {K::Unblock, "/"},
            {K::SoftBlockWrite, tree.at("links/root")},
        };
        return launch;
    }

    // Both sides build, then (when `run` asks) the ensured folders are made, then both compose.
    void expect_engine_matches_reference(const MinecraftLaunch& launch, EngineRun& run) {
        LaunchOutcome expected;
        // The reference builds first and the engine runs as a whole after it. When the run makes
        // the ensured folders, they appear between the two reference steps, so both builders see
        // the tree without them and both policies see it with them.
        auto command = reference_build(launch, expected);
        LaunchOutcome got = engine_launch(launch, tree.at("real/sub"), tree.at("real/sub"), run);
        // If the build is expected to fail, expected holds just the builder's error and there is
        // nothing to compose.
        if (command) {
            if (run.rule_added_after_builder)
                command->rules.push_back(*run.rule_added_after_builder);
            reference_compose(*command, tree.at("real/sub"), tree.at("real/sub"),
                              tree.at("links/rel-sub") + "/", expected);
        }
        EXPECT_EQ(got, expected);
    }
    void expect_engine_matches_reference(const MinecraftLaunch& launch) {
        EngineRun run;
        expect_engine_matches_reference(launch, run);
    }

    testing::PathFixture tree;

  private:
    char saved_cwd_[4096];
    std::string saved_home_;
    std::string saved_path_;
};

// change edits a launch that already holds every tricky path and rule, so a case states just what
// differs from everything_launch.
struct LaunchCase {
    std::string name;
    std::function<void(MinecraftLaunch&, const testing::PathFixture&)> change;
};

std::vector<LaunchCase> launch_cases() {
    return {
        {"every tricky path as extra paths and rules", [](MinecraftLaunch&, auto&) {}},
        {"instance through links and a relative path",
         [](MinecraftLaunch& l, auto&) { l.instance_path = "links/up/instance"; }},
        {"missing instance", [](MinecraftLaunch& l, auto& t) { l.instance_path = t.at("nope"); }},
        {"launcher files folder holds the skins folder",
         [](MinecraftLaunch& l, auto& t) { l.launcher_files_dir = t.at("links/up/assets"); }},
        {"launcher files folder is the instance",
         [](MinecraftLaunch& l, auto& t) { l.launcher_files_dir = t.at("INSTANCE"); }},
        {"runtime through a link with links inside",
         [](MinecraftLaunch& l, auto& t) { l.jre_path = t.at("links/jre"); }},
        {"missing runtime", [](MinecraftLaunch& l, auto& t) { l.jre_path = t.at("no-jre"); }},
        {"runtime below a file",
         [](MinecraftLaunch& l, auto& t) { l.jre_path = t.at("real/file/jre"); }},
        {"runtime through a link loop",
         [](MinecraftLaunch& l, auto& t) { l.jre_path = t.at("links/loop-a"); }},
        {"runtime behind one link too many",
         [](MinecraftLaunch& l, auto& t) { l.jre_path = t.at("links/chain-0"); }},
        {"runtime in a locked folder",
         [](MinecraftLaunch& l, auto& t) { l.jre_path = t.at("locked/inner"); }},
        {"runtime with an over-long name",
         [](MinecraftLaunch& l, auto& t) { l.jre_path = t.at(std::string(300, 'j')); }},
        {"class path entry that holds a blocked folder",
         [](MinecraftLaunch& l, auto& t) {
             // The entries skip the builder's checks, so a conflict with a home rule is expected
             // in profile_error and not in the builder's log.
             l.classpath = {t.at("links/home"), t.at("real")};
         }},
        // "Real" sorts before every other folder of the tree, so these paths come first in their
        // lists and in the path sets made of them.
        {"the same folder written two ways, the odd form first",
         [](MinecraftLaunch& l, auto& t) {
             // The same folder is asked for once as read-only and once as writable, with different
             // text. This shows which spelling survives in the sets; the next case swaps the two.
             l.extra_read_only_paths = {t.at("Real/sub")};
             l.extra_read_write_paths = {t.at("Real/sub//")};
         }},
        {"the same folder written two ways, the plain form first",
         [](MinecraftLaunch& l, auto& t) {
             l.extra_read_only_paths = {t.at("Real/sub//")};
             l.extra_read_write_paths = {t.at("Real/sub")};
         }},
        {"paths not in plain form first in their lists and later",
         [](MinecraftLaunch& l, auto& t) {
             l.extra_read_only_paths = {t.root() + "//Real/./sub/", t.at("Real/sub/x"),
                                        t.at("real//Mixed/."), t.at("./instance"),
                                        t.at("assets//")};
             l.extra_read_write_paths = {t.at("Real/./sub//x/"), t.at("Real/sub/x/y"),
                                         t.at("real/Mixed//f/"), t.at("real/./Mixed")};
             l.classpath = {t.at("Real/./sub/x"), t.at("Real/sub")};
         }},
        {"class path entries in any order, some twice",
         [](MinecraftLaunch& l, auto& t) {
             // "real/a-b" and "real/a/b" tell two sort orders apart: by bytes "-" comes before
             // "/", so "a-b" is first, while by path components "a" comes before "a-b". The other
             // entries repeat a path in another spelling.
             l.classpath = {t.at("real/sub"),         t.at("real//sub/"), t.at("links/abs/x.jar"),
                            t.at("real/a-b"),         t.at("real/a/b"),   t.at("real/file"),
                            t.at("real/../real/file")};
         }},
    };
}

TEST_F(LaunchPathsDifferentialTest, EveryOutputMatchesTheStraightforwardResolution) {
    for (const auto& c : launch_cases()) {
        SCOPED_TRACE(c.name);
        MinecraftLaunch launch = everything_launch();
        c.change(launch, tree);
        expect_engine_matches_reference(launch);
    }
}

TEST_F(LaunchPathsDifferentialTest, EveryOutputMatchesWithoutRootsOverride) {
    // Folders that may not be searched now answer with EACCES, on both sides.
    bool ran = testing::without_permission_override([&] {
        for (const auto& c : launch_cases()) {
            SCOPED_TRACE(c.name);
            MinecraftLaunch launch = everything_launch();
            c.change(launch, tree);
            expect_engine_matches_reference(launch);
        }
    });
    // Fails the test if the helper reports that the body didn't run, which would otherwise pass
    // without a single comparison.
    EXPECT_TRUE(ran);
}

TEST_F(LaunchPathsDifferentialTest, EveryOutputMatchesWhenTheBuilderHandsItsRulesOn) {
    // With the folders that must exist already there, the policy goes on from the builder's look.
    MinecraftLaunch sample = everything_launch();
    // These two are what the builder lists in ensure_dirs_exist for this launch, and no case
    // changes the paths they come from.
    ASSERT_TRUE(create_dir_all(tree.at("assets/skins")));
    ASSERT_TRUE(create_dir_all(*sample.persistent_dir + "/home"));
    for (const auto& c : launch_cases()) {
        SCOPED_TRACE(c.name);
        MinecraftLaunch launch = everything_launch();
        c.change(launch, tree);
        EngineRun run;
        expect_engine_matches_reference(launch, run);
        // Cases whose build fails have no command, so both values are false there; a successful
        // build has to hand its rules on.
        EXPECT_EQ(run.rules_handed_on, run.built);
    }
}

TEST_F(LaunchPathsDifferentialTest, ARuleAddedAfterTheBuilderIsResolvedWithTheOthers) {
    ASSERT_TRUE(create_dir_all(tree.at("assets/skins")));
    MinecraftLaunch launch = everything_launch();
    // Without a persistent folder, the skins folder made above is the one folder that has to
    // exist.
    launch.persistent_dir.reset();
    EngineRun run;
    run.rule_added_after_builder = PathAccess{K::HardBlockWrite, tree.at("links/rel/Mixed")};
    expect_engine_matches_reference(launch, run);
    // Makes sure the added rule really met a command with resolved rules. Without them the policy
    // would resolve everything anew and the comparison would prove nothing about the reuse.
    EXPECT_TRUE(run.rules_handed_on);
}

TEST_F(LaunchPathsDifferentialTest, EveryOutputMatchesWhenTheEnsuredFoldersAreMadeOnTheWay) {
    // The builder sees the persistent folder missing; a rule that leaves its home folder by ".."
    // resolves only once the spawn path has made it.
    const auto cases = launch_cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        MinecraftLaunch launch = everything_launch();
        cases[i].change(launch, tree);
        // Each case gets a folder of its own, such as real/made-0/persist and real/made-1/persist.
        // A shared one would exist from the second case on, and the builder would no longer see it
        // missing.
        launch.persistent_dir = tree.at("real/made-" + std::to_string(i) + "/persist");
        launch.extra_path_rules.push_back(
            {K::HardBlock, *launch.persistent_dir + "/home/../secret"});
        EngineRun run;
        run.make_ensured_folders = true;
        expect_engine_matches_reference(launch, run);
        // The rules must not be reused here, since the folders made after the builder can change
        // what they resolve to. It also holds for failed builds, which leave the flag at false.
        EXPECT_FALSE(run.rules_handed_on);
    }
}

}  // namespace
}  // namespace norrow
