/*
 * Checks how a launch description becomes a sandbox command, and how a finished argument list is
 * cut down to its leading JVM options. Most tests take a launch from the shared fixture, change a
 * few fields, pass it to the builder and compare the resulting fields, order included. Expected
 * texts may hold "{root}", which is swapped for the fixture folder just before comparing because
 * that folder is not known when the tables are written. Some tests also create folders and links
 * on disk before building, since the result depends on what those paths resolve to.
 */
#include "minecraft/command_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "launch_fixture.h"

namespace norrow::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Gives the tests a one-argument build call and a way to write expected paths relative to the
// fixture folder. The folder tree and base_launch() come from LaunchFixture.
class CommandBuilderTest : public LaunchFixture {
  protected:
    // Takes the launch by value and moves it on, so a test that passes std::move(launch) must not
    // read that launch afterwards. A second build needs a fresh base_launch().
    Result<SandboxCommand> build(MinecraftLaunch launch) {
        return minecraft_command_builder(std::move(launch), *runtime_);
    }
    // Replaces "{root}" by the fixture folder.
    std::string at_root(std::string text) const {
        // Each search starts again at the front of the text, so the loop ends only because the
        // fixture folder's own path does not contain "{root}".
        for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}")) {
            // 6 is the length of "{root}"; changing the placeholder means changing this number as
            // well.
            text.replace(at, 6, root);
        }
        return text;
    }
    // Expands each entry and keeps the order, which matters because callers compare whole vectors.
    // Callers name the vector type for literal lists: a bare pair of string literals could also
    // construct a std::string from two pointers, making the overload ambiguous.
    std::vector<std::string> at_root(const std::vector<std::string>& texts) const {
        std::vector<std::string> out;
        for (const auto& text : texts) out.push_back(at_root(text));
        return out;
    }

  private:
    // Held by the fixture object so that the runtime lent to the builder by reference stays alive
    // through the builds of a test.
    std::shared_ptr<Runtime> runtime_ = Runtime::current_thread();
};

// One row of the argument table. setup edits a fresh base launch and receives root as a parameter,
// so the lambdas need no captures; args is the complete expected list, with "{root}" still
// unexpanded.
struct ArgumentCase {
    std::string name;
    std::function<void(MinecraftLaunch&, const std::string& root)> setup;
    std::vector<std::string> args;
};

TEST_F(CommandBuilderTest, JavaArgumentsFollowTheFixedOrder) {
    // The rows pin positions as well as content. In "minimal" the class path is empty, yet "-cp"
    // is still followed by an empty argument; without it, Java would take the main class name as
    // the class path.
    const std::vector<ArgumentCase> cases = {
        {"minimal",
         [](MinecraftLaunch&, const std::string&) {},
         {"-Djava.library.path={root}/natives", "-cp", "", "net.minecraft.client.main.Main"}},
        {"class path, jvm and game arguments",
         [](MinecraftLaunch& l, const std::string& root) {
             // Caller JVM arguments come first, ahead of the library path option that the builder
             // adds.
             l.jvm_args = {"-Xmx2G", "-XX:+UseG1GC"};
             // The two jars keep their given order and are joined with ":" into one argument.
             l.classpath = {root + "/libs/a.jar", root + "/libs/b.jar"};
             // Game arguments follow the main class, where Java hands them to the program instead
             // of reading them as its own options.
             l.game_args = {"--username", "Steve"};
         },
         {"-Xmx2G", "-XX:+UseG1GC", "-Djava.library.path={root}/natives", "-cp",
          "{root}/libs/a.jar:{root}/libs/b.jar", "net.minecraft.client.main.Main", "--username",
          "Steve"}},
        {"persistent folder",
         [](MinecraftLaunch& l, const std::string& root) { l.persistent_dir = root + "/keep"; },
         {"-Djava.library.path={root}/natives", "-Duser.home={root}/keep/home", "-cp", "",
          "net.minecraft.client.main.Main"}},
        {"java agent",
         [](MinecraftLaunch& l, const std::string& root) { l.java_agent = root + "/agent.jar"; },
         {"-Djava.library.path={root}/natives", "-javaagent:{root}/agent.jar", "-cp", "",
          "net.minecraft.client.main.Main"}},
        {"logging configuration",
         [](MinecraftLaunch& l, const std::string& root) {
             // The file path takes the place of ${path}, giving one finished option between the
             // library path and "-cp".
             l.logging_config =
                 LoggingConfig{root + "/log4j2.xml", "-Dlog4j.configurationFile=${path}"};
         },
         {"-Djava.library.path={root}/natives", "-Dlog4j.configurationFile={root}/log4j2.xml",
          "-cp", "", "net.minecraft.client.main.Main"}},
        {"only the first placeholder is replaced",
         [](MinecraftLaunch& l, const std::string& root) {
             // With log.xml as the file, "x=${path};y=${path}" becomes
             // "x={root}/log.xml;y=${path}": the second placeholder survives literally.
             l.logging_config = LoggingConfig{root + "/log.xml", "x=${path};y=${path}"};
         },
         {"-Djava.library.path={root}/natives", "x={root}/log.xml;y=${path}", "-cp", "",
          "net.minecraft.client.main.Main"}},
        {"everything",
         [](MinecraftLaunch& l, const std::string& root) {
             // Setting every optional part at once fixes their relative order: library path, home
             // folder, agent, logging, then class path. The single-option rows cannot show that.
             l.jvm_args = {"-Xss1M"};
             l.classpath = {root + "/c.jar"};
             l.persistent_dir = root + "/keep";
             l.java_agent = root + "/agent.jar";
             l.logging_config = LoggingConfig{root + "/log.xml", "-Dlog=${path}"};
             l.game_args = {"--demo"};
         },
         {"-Xss1M", "-Djava.library.path={root}/natives", "-Duser.home={root}/keep/home",
          "-javaagent:{root}/agent.jar", "-Dlog={root}/log.xml", "-cp", "{root}/c.jar",
          "net.minecraft.client.main.Main", "--demo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MinecraftLaunch launch = base_launch();
        c.setup(launch, root);
        auto command = build(std::move(launch));
        // A failed assertion leaves the whole test, so later rows do not run; the trace names the
        // row that stopped it.
        ASSERT_TRUE(command) << command.error().text();
        EXPECT_EQ(command->args, at_root(c.args));
    }
}

// One row of the failure table: an edit that makes the launch unacceptable, and the single message
// expected from it.
struct FailureCase {
    std::string name;
    std::function<void(MinecraftLaunch&, const std::string& root)> setup;
    std::string error;
};

TEST_F(CommandBuilderTest, FailuresCarryTheirExactText) {
    const std::vector<FailureCase> cases = {
        {"missing instance",
         [](MinecraftLaunch& l, const std::string& root) { l.instance_path = root + "/gone"; },
         "Instance path could not be canonicalized"},
        {"logging argument without placeholder",
         [](MinecraftLaunch& l, const std::string& root) {
             // "$path" without braces does not count as a placeholder, so the argument is refused
             // instead of being passed on unchanged.
             l.logging_config = LoggingConfig{root + "/log.xml", "-Dlog=$path"};
         },
         "logging configuration argument must contain a `${path}` placeholder"},
        {"class path entry holding the separator",
         [](MinecraftLaunch& l, const std::string& root) { l.classpath = {root + "/a:b"}; },
         "path segment contains separator `:`"},
        {"launcher files folder is the instance folder",
         [](MinecraftLaunch& l, const std::string& root) {
             // Equality counts as overlap. The next rows cover the other two relations: a launcher
             // folder inside a writable folder, and one that contains it. When the launcher folder
             // is root itself, it contains both the instance and assets/skins, and the error names
             // the instance.
             l.launcher_files_dir = root + "/instance";
         },
         "launcher_files_dir must not overlap with {root}/instance, since the game can write to "
         "it"},
        {"launcher files folder inside the instance folder",
         [](MinecraftLaunch& l, const std::string& root) {
             l.launcher_files_dir = root + "/instance/launcher";
         },
         "launcher_files_dir must not overlap with {root}/instance, since the game can write to "
         "it"},
        {"launcher files folder holding the assets",
         [](MinecraftLaunch& l, const std::string& root) { l.launcher_files_dir = root; },
         "launcher_files_dir must not overlap with {root}/instance, since the game can write to "
         "it"},
        {"launcher files folder holding only the assets",
         [](MinecraftLaunch& l, const std::string& root) {
             // The assets folder is granted read-only, but its skins subfolder is writable. A
             // launcher folder at assets therefore contains a writable path, and the message names
             // assets/skins, not assets.
             l.launcher_files_dir = root + "/assets";
         },
         "launcher_files_dir must not overlap with {root}/assets/skins, since the game can write "
         "to "
         "it"},
        {"launcher files folder inside the persistent folder",
         [](MinecraftLaunch& l, const std::string& root) {
             // The message names the persistent folder itself, not its home subfolder, because the
             // whole folder is writable to the game.
             l.persistent_dir = root + "/keep";
             l.launcher_files_dir = root + "/keep/launcher";
         },
         "launcher_files_dir must not overlap with {root}/keep, since the game can write to it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MinecraftLaunch launch = base_launch();
        c.setup(launch, root);
        auto command = build(std::move(launch));
        // Must come before error() is read, since a successful result holds no error.
        ASSERT_FALSE(command);
        // Comparing the whole chain with a one-element vector also proves that no outer context
        // was wrapped around the message.
        EXPECT_EQ(command.error().chain(), std::vector<std::string>{at_root(c.error)});
    }
}

TEST_F(CommandBuilderTest, CommandCarriesIdentitySwitchesAndStreams) {
    MinecraftLaunch launch = base_launch();
    launch.allow_network = true;
    // Standard input gets a different mode from the two outputs, so mixing it up with either of
    // them would show below.
    launch.child_stdin = StdioMode::Null;
    launch.child_stdout = StdioMode::Piped;
    launch.child_stderr = StdioMode::Piped;
    auto command = build(std::move(launch));
    ASSERT_TRUE(command) << command.error().text();

    EXPECT_EQ(command->executable, jre + "/bin/java");
    EXPECT_EQ(command->working_directory, instance);
    EXPECT_THAT(command->registry_keys,
                ElementsAre("Software\\WhirlwindFX\\SignalRgb\\effects\\selected"));
    EXPECT_EQ(command->app_container_name, "NorrowMinecraftSandbox");
    EXPECT_EQ(command->app_container_description,
              "Sandbox for Minecraft instances created by `norrow-sandbox`");
    EXPECT_TRUE(command->allow_network);
    // This test sets neither of these two switches on the launch, yet both are expected to be on.
    EXPECT_TRUE(command->jvm_temp_dir);
    EXPECT_TRUE(command->reserved_switch);
    EXPECT_EQ(command->child_stdin, StdioMode::Null);
    EXPECT_EQ(command->child_stdout, StdioMode::Piped);
    EXPECT_EQ(command->child_stderr, StdioMode::Piped);
    EXPECT_TRUE(command->spawn_hooks.empty());
    EXPECT_TRUE(command->exit_hooks.empty());
    EXPECT_FALSE(command->private_capability_name);
    EXPECT_TRUE(command->private_paths.empty());

    // Network access is not touched on this launch, so the expected false shows that it has to be
    // asked for.
    MinecraftLaunch offline = base_launch();
    auto second = build(std::move(offline));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->allow_network);
}

TEST_F(CommandBuilderTest, EnvironmentKeepsCallerEntriesButTheThreeFixedOnesWin) {
    MinecraftLaunch launch = base_launch();
    launch.persistent_dir = root + "/keep";
    // The first three names collide with values the builder sets itself, and the last does not, so
    // it must come through unchanged.
    launch.environment = {{"JAVA_HOME", "/elsewhere"},
                          {"INSIDE_NORROW_SANDBOX", "0"},
                          {"HOME", "/Users/someone"},
                          {"MESA_GL_VERSION_OVERRIDE", "3.3"}};
    auto command = build(std::move(launch));
    ASSERT_TRUE(command) << command.error().text();

    // The maps are compared whole, so an unexpected extra variable fails the test just as a wrong
    // value does.
    EXPECT_EQ(command->extra_environment, (std::map<std::string, std::string>{
                                              {"HOME", root + "/keep/home"},
                                              {"INSIDE_NORROW_SANDBOX", "1"},
                                              {"JAVA_HOME", jre},
                                              {"MESA_GL_VERSION_OVERRIDE", "3.3"},
                                          }));
    // These are names only, without values, kept apart from the map above; the matcher checks
    // their order and number too.
    EXPECT_THAT(
        command->passthrough_environment,
        ElementsAre("LANG", "LANGUAGE", "LC_ADDRESS", "LC_ALL", "LC_COLLATE", "LC_CTYPE",
                    "LC_IDENTIFICATION", "LC_MEASUREMENT", "LC_MESSAGES", "LC_MONETARY", "LC_NAME",
                    "LC_NUMERIC", "LC_PAPER", "LC_TELEPHONE", "LC_TIME", "PATH"));

    // HOME is replaced only when a persistent folder is given. Without one, the caller's value
    // stays, while the other two fixed variables still win.
    MinecraftLaunch without_persistent = base_launch();
    without_persistent.environment = {{"HOME", "/Users/someone"}};
    auto plain = build(std::move(without_persistent));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->extra_environment, (std::map<std::string, std::string>{
                                            {"HOME", "/Users/someone"},
                                            {"INSIDE_NORROW_SANDBOX", "1"},
                                            {"JAVA_HOME", jre},
                                        }));
    // The user.home option and the HOME override belong together: with no persistent folder,
    // neither may appear.
    for (const auto& arg : plain->args) EXPECT_FALSE(arg.starts_with("-Duser.home="));
}

TEST_F(CommandBuilderTest, PathListsAreSortedWithoutDuplicates) {
    MinecraftLaunch launch = base_launch();
    launch.persistent_dir = root + "/keep";
    // natives is already readable as the library folder, so naming it here and again among the
    // extra paths gives three sources for one expected entry.
    launch.classpath = {root + "/libs/b.jar", root + "/libs/a.jar", natives};
    launch.java_agent = root + "/agent.jar";
    launch.logging_config = LoggingConfig{root + "/log.xml", "-Dlog=${path}"};
    // "/extra" and "/extra/" differ as text but must merge into one entry, written without the
    // trailing slash.
    launch.extra_read_only_paths = {natives, root + "/extra", root + "/extra/"};
    launch.extra_read_write_paths = {instance, root + "/scratch"};
    auto command = build(std::move(launch));
    ASSERT_TRUE(command) << command.error().text();

    // The class path was given as b.jar, a.jar but is listed here as a.jar, b.jar: access lists
    // are sorted, unlike the "-cp" argument, which keeps the caller's order.
    EXPECT_EQ(command->read_only_paths,
              at_root(std::vector<std::string>{
                  "{root}/agent.jar", "{root}/assets", "{root}/extra", "{root}/jre",
                  "{root}/libs/a.jar", "{root}/libs/b.jar", "{root}/log.xml", "{root}/natives"}));
    EXPECT_EQ(command->read_write_paths,
              at_root(std::vector<std::string>{"{root}/assets/skins", "{root}/instance",
                                               "{root}/keep", "{root}/scratch"}));
    // The home subfolder must exist before launch, but the writable list above needs only its
    // parent, {root}/keep.
    EXPECT_EQ(command->ensure_dirs_exist,
              at_root(std::vector<std::string>{"{root}/assets/skins", "{root}/keep/home"}));
}

TEST_F(CommandBuilderTest, InstanceReachedThroughALinkBecomesItsTarget) {
    // The first argument is the target, the second the link to create.
    make_link(instance, root + "/instance-link");
    MinecraftLaunch launch = base_launch();
    launch.instance_path = root + "/instance-link";
    auto command = build(std::move(launch));
    ASSERT_TRUE(command) << command.error().text();

    // The instance path is resolved, so neither the working directory nor the writable list
    // mentions the link.
    EXPECT_EQ(command->working_directory, instance);
    EXPECT_THAT(command->read_write_paths, ElementsAre(assets + "/skins", instance));
}

TEST_F(CommandBuilderTest, RuntimeFolderLinkedOutOfTheRuntimeIsReadable) {
    // "lib" leads out of the runtime, "conf" leads back into it, "legal" is a dangling link.
    make_dir(root + "/shared-lib");
    // rmdir removes only an empty folder, and the name must be free before a link can be made
    // there; the assertion stops the test if either step would go wrong.
    ASSERT_EQ(::rmdir((jre + "/lib").c_str()), 0);
    make_link(root + "/shared-lib", jre + "/lib");
    make_dir(jre + "/share");
    make_link(jre + "/share", jre + "/conf");
    make_link(root + "/nowhere", jre + "/legal");

    auto command = build(base_launch());
    ASSERT_TRUE(command) << command.error().text();
    // Of the three links, only lib adds an entry. The target of conf is already covered by the
    // runtime folder, and the dangling legal link neither adds a path nor makes the build fail.
    EXPECT_THAT(command->read_only_paths, ElementsAre(assets, jre, natives, root + "/shared-lib"));
}

TEST_F(CommandBuilderTest, RuntimeGivenThroughALinkAddsItsResolvedFolders) {
    make_link(jre, root + "/jre-link");
    MinecraftLaunch launch = base_launch();
    launch.jre_path = root + "/jre-link";
    auto command = build(std::move(launch));
    ASSERT_TRUE(command) << command.error().text();

    // Unlike the instance path, the runtime path is kept as given, here and in JAVA_HOME.
    EXPECT_EQ(command->executable, root + "/jre-link/bin/java");
    EXPECT_EQ(command->extra_environment.at("JAVA_HOME"), root + "/jre-link");
    // Seen from jre-link, the real bin and lib lie outside the runtime folder, so both are added
    // beside the link. The order is by path component: "jre" sorts before "jre-link", so jre/bin
    // comes first. Plain byte order would put jre-link ahead, because "-" is lower than "/".
    EXPECT_THAT(command->read_only_paths,
                ElementsAre(assets, jre + "/bin", jre + "/lib", root + "/jre-link", natives));
}

// One row for the option filter: the full argument list and the entries that must remain, in their
// original order.
struct LeadingCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> kept;
};

// Works on plain strings, so it needs neither the fixture nor a folder on disk.
TEST(LeadingJvmOptionsTest, KeepsOptionsBeforeTheClassPathWithoutNativesAndAgents) {
    // In the first row -Dz=1 is lost because it stands after "-cp"; when there is no "-cp", the
    // list is filtered to its end. The user.home option is kept, although the builder adds it.
    // Matching is on prefixes: "x-javaagent:/a" does not start with the agent option, and
    // "-Djava.library.path" lacks the "=", so both stay. Bytes that are not valid UTF-8 must come
    // back unchanged.
    const std::vector<LeadingCase> cases = {
        {"cut at -cp",
         {"-Xmx2G", "-Djava.library.path=/n", "-javaagent:/a.jar", "-cp", "x", "-Dz=1"},
         {"-Xmx2G"}},
        {"no -cp",
         {"-Djava.library.path=/n", "-Da=1", "-javaagent:/b.jar", "-Db=2"},
         {"-Da=1", "-Db=2"}},
        {"home folder only",
         {"-Djava.library.path=/n", "-Duser.home=/p/home", "-cp", "", "Main"},
         {"-Duser.home=/p/home"}},
        {"invalid utf-8 kept as bytes", {"-Dx=\xff\xfe", "-cp"}, {"-Dx=\xff\xfe"}},
        {"prefix must start the argument",
         {"x-javaagent:/a", "-Djava.library.path"},
         {"x-javaagent:/a", "-Djava.library.path"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(leading_jvm_options(c.args), c.kept);
    }
}

}  // namespace
}  // namespace norrow::testing
