/*
 * Checks what agent settings add to a Minecraft launch: a cached archive, JVM arguments with the
 * secret and the port, and two hooks. The settings are passed on as shared ownership. The builder
 * gives one share to a spawn hook, which stores the child's path policy in the registry, and one
 * to an exit hook. Once the last share is gone the settings leave the registry, the live count
 * drops and the notifier wakes, so the tests follow the use counts step by step.
 */
#include "minecraft/agent_auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "launch_fixture.h"
#include "minecraft/agent_jar_cache.h"
#include "minecraft/command_builder.h"

namespace norrow::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The digest part is the SHA-1 of no bytes at all, in line with the cached file that reads back
// empty below.
constexpr const char* kEmptyArchiveName =
    "NorrowSandboxAgent-da39a3ee5e6b4b0d3255bfef95601890afd80709.jar";

// Holds the state that agent settings share with the service that made them. The tests keep their
// own shares of it, so they can still look at the registry, the count and the notifier after the
// settings are gone.
struct Service {
    std::shared_ptr<AgentRegistry> registry = std::make_shared<AgentRegistry>();
    std::shared_ptr<AgentNotifier> notifier = std::make_shared<AgentNotifier>();
    // Starts at 1 to count the one settings object that each test makes; settings() doesn't raise
    // it.
    std::shared_ptr<std::atomic<uint32_t>> live_count = std::make_shared<std::atomic<uint32_t>>(1);

    // Settings registered under their secret and label, as the service makes them.
    std::shared_ptr<SandboxAgentAuth> settings(const std::string& label, const std::string& secret,
                                               uint16_t port, bool registered = true) {
        auto auth = std::make_shared<SandboxAgentAuth>();
        auth->label = std::make_shared<const std::string>(label);
        auth->secret = std::make_shared<const std::string>(secret);
        auth->registry = registry;
        auth->notifier = notifier;
        auth->live_count = live_count;
        auth->port = port;
        if (registered) {
            // Both maps change under one lock, so a reader that takes it can't find the secret
            // without its label.
            std::lock_guard guard(registry->lock);
            registry->by_secret[secret].service_handle = std::make_shared<int>(7);
            registry->by_label[label] = std::make_shared<int>(8);
        }
        return auth;
    }
};

// Makes a child without a running process. Its policy lies in shared pointers, so the tests can
// tell from use_count() who still holds it.
SandboxChild child_with_policy() {
    SandboxChild child{SandboxedProcess{}};
    child.path_policy =
        ChildPathPolicy{std::make_shared<GrantedPaths>(), std::make_shared<PathRuleSet>()};
    return child;
}

class AgentLaunchTest : public LaunchFixture {
  protected:
    // The launch is moved in, so the share of the settings it carried doesn't stay behind in the
    // test. The use counts checked below depend on that.
    Result<SandboxCommand> build(MinecraftLaunch launch) {
        return minecraft_command_builder(std::move(launch), *runtime_);
    }
    std::shared_ptr<Runtime> runtime_ = Runtime::current_thread();
    Service service;
};

TEST_F(AgentLaunchTest, AgentArchiveAndArgumentsComeRightBeforeTheClassPath) {
    MinecraftLaunch launch = base_launch();
    launch.classpath = {root + "/client.jar"};
    launch.launcher_files_dir = root + "/launcher/files";
    launch.jvm_args = {"-Xmx2G"};
    // The space in the secret shows that the value stays inside one argument and isn't split.
    launch.agent_auth = service.settings("profile-1", "s3cr3t value", 25565);
    auto command = build(std::move(launch));
    ASSERT_TRUE(command) << command.error().text();

    const std::string cache = root + "/launcher/files/" + kEmptyArchiveName;
    // The order matters to the JVM: options have to stand before the main class, and what follows
    // that class goes to the program. The archive is named twice, once as the agent and once at
    // the end of the class path.
    EXPECT_THAT(command->args,
                ElementsAreArray(std::vector<std::string>{
                    "-Xmx2G",
                    "-Djava.library.path=" + natives,
                    "-javaagent:" + cache,
                    "-Dnorrow.sandboxagent.secret=s3cr3t value",
                    "-Dnorrow.sandboxagent.port=25565",
                    "-Dnorrow.sandboxagent.transform.auth=true",
                    "-Dnorrow.sandboxagent.transform.openuri=true",
                    "-Drealms.environment=local",
                    "-Dminecraft.api.env=sandboxauth",
                    "-Dminecraft.api.discovery.host=http://127.0.0.1:25565/sandboxauth/discovery",
                    "-Dminecraft.api.session.host=http://127.0.0.1:25565/sandboxauth/session",
                    "-Dminecraft.api.services.host=http://127.0.0.1:25565/sandboxauth/services",
                    "-Dminecraft.api.profiles.host=https://api.mojang.com",
                    "-Dminecraft.api.account.host=https://api.mojang.com",
                    "-Dminecraft.api.auth.host=https://authserver.mojang.com",
                    "-cp",
                    root + "/client.jar:" + cache,
                    "net.minecraft.client.main.Main",
                }));
    EXPECT_EQ(read_file(cache), "");
    // The paths are sorted, which puts the archive under launcher/ between jre and natives.
    EXPECT_THAT(command->read_only_paths,
                ElementsAreArray({assets, root + "/client.jar", jre, cache, natives}));
    EXPECT_EQ(command->spawn_hooks.size(), 1u);
    EXPECT_EQ(command->exit_hooks.size(), 1u);
    EXPECT_EQ(command->path_rules.back().path, root + "/launcher/files");
}

TEST_F(AgentLaunchTest, AgentSettingsNeedTheLauncherFilesFolderBeforeAnyFileIsTouched) {
    MinecraftLaunch launch = base_launch();
    launch.agent_auth = service.settings("profile-1", "secret", 1);
    auto command = build(std::move(launch));
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error().chain(),
              std::vector<std::string>{"launcher_files_dir must be set to use the sandbox API"});
    // Walks the whole root folder, since an archive written before the check could have landed
    // anywhere in it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("NorrowSandboxAgent"));
    }
    // The failed build released its shares: the settings are gone from the registry.
    EXPECT_EQ(*service.live_count, 0u);
    EXPECT_TRUE(service.registry->by_secret.empty());
}

// The archive's path goes into the class path, where a colon separates entries. A folder named
// odd:files would split it into two wrong entries, so the build has to fail instead.
TEST_F(AgentLaunchTest, AgentArchiveNamedWithTheSeparatorFailsTheClassPath) {
    MinecraftLaunch launch = base_launch();
    launch.launcher_files_dir = root + "/odd:files";
    launch.agent_auth = service.settings("profile-1", "secret", 1);
    auto command = build(std::move(launch));
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error().text(), "path segment contains separator `:`");
}

TEST_F(AgentLaunchTest, ChildRegistersItsPolicyAndTheLastShareReleasesTheSettings) {
    MinecraftLaunch launch = base_launch();
    launch.launcher_files_dir = root + "/launcher";
    launch.agent_auth = service.settings("profile-1", "secret-1", 4000);
    // A weak pointer lets the test count the shares without being one of them.
    std::weak_ptr<SandboxAgentAuth> watch = launch.agent_auth;
    auto command = build(std::move(launch));
    ASSERT_TRUE(command) << command.error().text();
    EXPECT_EQ(watch.use_count(), 2);  // one share per hook

    SandboxChild child = child_with_policy();
    command->spawn_hooks.front()(child);
    // The hook gives up its share when it has run, although the hook object itself still sits in
    // the command. From here on the exit hook alone keeps the settings alive.
    EXPECT_EQ(watch.use_count(), 1);
    {
        // The block limits the lock to these checks, so it is no longer held when the exit hook
        // empties both maps.
        std::lock_guard guard(service.registry->lock);
        const auto& entry = service.registry->by_secret.at("secret-1");
        EXPECT_TRUE(entry.started);
        ASSERT_TRUE(entry.path_policy);
        EXPECT_EQ(entry.path_policy->paths, child.path_policy->paths);
        EXPECT_EQ(entry.path_policy->access_rules, child.path_policy->access_rules);
    }
    // The registry shares the child's policy instead of copying it: one use is the child's, the
    // other the entry's.
    EXPECT_EQ(child.path_policy->paths.use_count(), 2);
    EXPECT_EQ(*service.live_count, 1u);

    // Drops the last share. That one step removes both registry entries, takes the count from 1 to
    // 0, wakes the notifier once and lets go of the policy, which brings its use count back to 1.
    command->exit_hooks.front()();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(service.registry->by_secret.empty());
    EXPECT_TRUE(service.registry->by_label.empty());
    EXPECT_EQ(*service.live_count, 0u);
    EXPECT_EQ(service.notifier->wakeups(), 1u);
    EXPECT_EQ(child.path_policy->paths.use_count(), 1);
}

TEST(AgentHookTest, RegisteringReplacesTheStoredPolicyOrClearsIt) {
    Service service;
    auto auth = service.settings("label", "secret", 1);
    auto old_policy =
        ChildPathPolicy{std::make_shared<GrantedPaths>(), std::make_shared<PathRuleSet>()};
    service.registry->by_secret.at("secret").path_policy = old_policy;

    SandboxChild child = child_with_policy();
    register_child_policy(auth)(child);
    // Only the local variable holds the old policy now, so the entry has let go of it and not
    // merely hidden it.
    EXPECT_EQ(old_policy.paths.use_count(), 1);
    EXPECT_EQ(service.registry->by_secret.at("secret").path_policy->paths,
              child.path_policy->paths);

    SandboxChild bare{SandboxedProcess{}};
    // A child without a policy must clear the stored one. Otherwise the entry would go on
    // describing the paths of an earlier child.
    register_child_policy(auth)(bare);
    EXPECT_FALSE(service.registry->by_secret.at("secret").path_policy);
    EXPECT_EQ(child.path_policy->paths.use_count(), 1);
    EXPECT_EQ(auth.use_count(), 1);
}

TEST(AgentHookTest, HookWithoutRegistryEntryStoresNothingAndReleasesItsShare) {
    Service service;
    auto auth = service.settings("label", "secret", 1, /*registered=*/false);
    {
        std::lock_guard guard(service.registry->lock);
        // The subscript creates an entry with default values. It shows that secrets are compared
        // exactly, including case, and that the hook leaves a foreign entry alone.
        service.registry->by_secret["Secret"];  // differs in one byte only
    }
    SandboxChild child = child_with_policy();
    SpawnHook hook = register_child_policy(auth);
    EXPECT_EQ(auth.use_count(), 2);
    hook(child);
    // The share is released even though there was nothing to register; a hook that kept it would
    // hold the settings alive beyond the exit.
    EXPECT_EQ(auth.use_count(), 1);
    EXPECT_FALSE(service.registry->by_secret.at("Secret").started);
    EXPECT_FALSE(service.registry->by_secret.at("Secret").path_policy);
    EXPECT_EQ(child.path_policy->paths.use_count(), 1);

    ExitHook release = release_agent_settings(auth);
    // Leaves the release hook as the sole owner. The count stays at 1 until that hook runs, which
    // shows that making the hook releases nothing.
    auth.reset();
    EXPECT_EQ(*service.live_count, 1u);
    release();
    EXPECT_EQ(*service.live_count, 0u);
    EXPECT_EQ(service.notifier->wakeups(), 1u);
    EXPECT_EQ(service.registry->by_secret.size(), 1u);  // only the entry of other settings stays
}

}  // namespace
}  // namespace norrow::testing
