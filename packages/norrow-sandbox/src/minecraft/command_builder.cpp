/*
 * Turns a Minecraft launch into a complete SandboxCommand: program, arguments, environment,
 * readable and writable paths, and path rules. The builder owns the launch and moves its parts out
 * step by step, so a field must be read before the step that empties it. It looks at the file
 * system through two views, one for the instance folder and the runtime, the other created after
 * the agent archive is cached. The second view goes along with the command only if the folders
 * that must exist are already there. A separate function reads the JVM options back out of an
 * argument list.
 */
#include "minecraft/command_builder.h"

#include <algorithm>
#include <array>
#include <memory>

#include "backend/pathset/path.h"
#include "backend/pathset/path_snapshot.h"
#include "minecraft/agent_auth.h"
#include "minecraft/agent_step.h"
#include "minecraft/path_policy.h"

namespace norrow {
namespace {

constexpr std::string_view kNativesOption = "-Djava.library.path=";
constexpr std::string_view kUserHomeOption = "-Duser.home=";
constexpr std::string_view kJavaAgentOption = "-javaagent:";
constexpr std::string_view kClassPathOption = "-cp";
constexpr std::string_view kPathPlaceholder = "${path}";

// The game keeps the user's language and search path; everything else of the launcher's environment
// stays outside.
constexpr std::array<std::string_view, 16> kPassthroughEnvironment = {
    "PATH",           "LANG",        "LANGUAGE",     "LC_ALL",
    "LC_ADDRESS",     "LC_COLLATE",  "LC_CTYPE",     "LC_IDENTIFICATION",
    "LC_MEASUREMENT", "LC_MESSAGES", "LC_MONETARY",  "LC_NAME",
    "LC_NUMERIC",     "LC_PAPER",    "LC_TELEPHONE", "LC_TIME"};

std::string prefixed(std::string_view prefix, std::string_view value) {
    std::string arg(prefix);
    arg += value;
    return arg;
}

// Replaces the first placeholder only: "-Dlog=${path}" with the file "/a/log.xml" becomes
// "-Dlog=/a/log.xml". An argument without a placeholder is refused, since the configuration file
// would then never reach the game.
Result<std::string> logging_argument(const LoggingConfig& config) {
    auto at = config.argument.find(kPathPlaceholder);
    if (at == std::string::npos) {
        return fail("logging configuration argument must contain a `${path}` placeholder");
    }
    std::string arg = config.argument;
    arg.replace(at, kPathPlaceholder.size(), config.file);
    return arg;
}

// Joins with Java's separator on this platform: "a.jar" and "b.jar" give "a.jar:b.jar". An entry
// that holds a colon itself is refused because Java would read it as two entries. An empty list
// gives an empty text.
Result<std::string> class_path_text(const std::vector<std::string>& entries) {
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].find(':') != std::string::npos) {
            return fail("path segment contains separator `:`");
        }
        if (i > 0) text += ':';
        text += entries[i];
    }
    return text;
}

std::set<std::string> passthrough_environment() {
    std::vector<std::string> names(kPassthroughEnvironment.begin(), kPassthroughEnvironment.end());
    std::sort(names.begin(), names.end());
    return std::set<std::string>(names.begin(), names.end());
}

// True for an empty list, and stops at the first missing path. The view remembers these answers
// too, so a missing folder seen here makes it unfit to hand on.
bool all_exist(const std::vector<std::string>& paths, PathSnapshot& view) {
    return std::all_of(paths.begin(), paths.end(),
                       [&](const std::string& path) { return view.canonical(path).has_value(); });
}

// The fixed variables are assigned last and so replace values of the same name from the launch.
// HOME is the exception: without a game home, the launch's own value, if it has one, stays.
std::map<std::string, std::string> game_environment(std::map<std::string, std::string> environment,
                                                    const std::string& jre_path,
                                                    const std::optional<std::string>& game_home) {
    environment["INSIDE_NORROW_SANDBOX"] = "1";
    environment["JAVA_HOME"] = jre_path;
    if (game_home) environment["HOME"] = *game_home;
    return environment;
}

}  // namespace

Result<SandboxCommand> minecraft_command_builder(MinecraftLaunch launch, Runtime& runtime) {
    // 1. The working folder; the cause is not part of the message.
    PathSnapshot launch_view;
    // The canonical form is what later becomes a writable path, takes part in the overlap check
    // and serves as the working directory, so all three name the same folder even if the launch
    // gave a symbolic link.
    auto instance = launch_view.canonical(launch.instance_path);
    if (!instance) return fail("Instance path could not be canonicalized");

    // 2-3. The program and the game's home folder.
    SandboxCommand command;
    command.executable = path_join(path_join(launch.jre_path, "bin"), "java");
    std::optional<std::string> game_home;
    // Without a persistent folder game_home stays empty, and the builder then sets neither
    // -Duser.home nor HOME. The two are set together so that Java and native code agree on the
    // home folder.
    if (launch.persistent_dir) game_home = path_join(*launch.persistent_dir, "home");

    // 4-5. The runtime, natives, assets and class path are readable.
    LaunchPaths paths;
    std::string skins = path_join(launch.assets_path, "skins");
    add_runtime_paths(paths, launch.jre_path, launch.natives_path, launch.assets_path, launch_view);
    // Its last look: the later steps see the file system through a view of their own.
    launch_view.release_descriptors();
    // Copied, not moved: the agent step still appends to launch.classpath, and step 8 joins it.
    for (const auto& entry : launch.classpath) paths.read_only_paths.push_back(entry);

    // 6. Java options.
    std::vector<std::string> args = std::move(launch.jvm_args);
    args.push_back(prefixed(kNativesOption, launch.natives_path));
    if (game_home) args.push_back(prefixed(kUserHomeOption, *game_home));
    if (launch.java_agent) {
        args.push_back(prefixed(kJavaAgentOption, *launch.java_agent));
        // The JVM opens this file from inside the sandbox, so naming it in an argument is not
        // enough; it must be readable as well. The same holds for the logging file and the agent
        // archive below.
        paths.read_only_paths.push_back(*launch.java_agent);
    }
    if (launch.logging_config) {
        auto arg = logging_argument(*launch.logging_config);
        if (!arg) return fail(std::move(arg.error()));
        paths.read_only_paths.push_back(launch.logging_config->file);
        args.push_back(std::move(*arg));
    }

    // 7. The sandbox agent.
    if (launch.agent_auth) {
        auto archive = cache_agent_archive(launch.launcher_files_dir, runtime);
        if (!archive) return fail(std::move(archive.error()));
        // Has to happen before class_path_text runs, or the archive would be missing from -cp. It
        // becomes the last class path entry, behind those of the launch.
        launch.classpath.push_back(*archive);
        paths.read_only_paths.push_back(*archive);
        args.push_back(prefixed(kJavaAgentOption, *archive));
        for (auto& arg : agent_arguments(*launch.agent_auth)) args.push_back(std::move(arg));
    }

    // 8. Class path, main class and the game's own arguments.
    auto class_path = class_path_text(launch.classpath);
    if (!class_path) return fail(std::move(class_path.error()));
    // Java takes options only ahead of the main class and passes everything after it to the
    // program, so nothing meant for the JVM may be added below this point.
    args.emplace_back(kClassPathOption);
    args.push_back(std::move(*class_path));
    args.push_back(std::move(launch.main_class));
    for (auto& arg : launch.game_args) args.push_back(std::move(arg));

    // 9-12. What the game may write, the rules, and the caller's extra paths, seen after the agent
    // step has written its files.
    auto resolved = std::make_unique<ResolvedRules>();
    // ResolvedRules lives on the heap because a PathSnapshot can be neither copied nor moved.
    // Handing it over moves just the pointer, so texts lent by the view stay valid.
    PathSnapshot& rules_view = resolved->view;
    add_own_writable_paths(paths, *instance, skins, game_home, launch.persistent_dir);
    paths.path_rules = minecraft_path_rules(launch.extra_path_rules, rules_view);
    if (launch.launcher_files_dir) {
        // These are the folders the game may write to, tested against the launcher's files folder
        // before its write block is added. The game home needs no entry of its own, as it lies
        // inside the persistent folder.
        std::vector<std::string> own_writable = {*instance, skins};
        if (launch.persistent_dir) own_writable.push_back(*launch.persistent_dir);
        if (auto checked =
                check_launcher_files_overlap(*launch.launcher_files_dir, own_writable, rules_view);
            !checked) {
            return fail(std::move(checked.error()));
        }
        paths.path_rules.push_back(
            PathAccess{PathAccessKind::HardBlockWrite, *launch.launcher_files_dir});
    }
    add_extra_paths(paths, std::move(launch.extra_read_only_paths),
                    std::move(launch.extra_read_write_paths), *resolved);
    // The spawn path makes the folders that must exist before it looks again; a view that saw one
    // of them missing would be out of date by then.
    if (all_exist(paths.ensure_dirs_exist, rules_view))
        command.resolved_rules = HandedRules(std::move(resolved));

    // 13. The agent's settings stay registered while the child lives.
    if (launch.agent_auth) {
        // Each hook gets its own share of the settings, which leave the registry when the last
        // share goes. Without the exit hook's share that could happen while the child is still
        // running.
        command.spawn_hooks.push_back(register_child_policy(launch.agent_auth));
        command.exit_hooks.push_back(release_agent_settings(launch.agent_auth));
    }

    // 14. Path lists.
    sort_unique_paths(paths.read_only_paths);
    // path_rules is left unsorted on purpose of its order: ResolvedRules::made_from compares rules
    // one by one in sequence, so a reordered list would no longer match.
    sort_unique_paths(paths.read_write_paths);

    // 15. The command.
    command.args = std::move(args);
    command.ensure_dirs_exist = std::move(paths.ensure_dirs_exist);
    command.read_only_paths = std::move(paths.read_only_paths);
    command.read_write_paths = std::move(paths.read_write_paths);
    command.path_rules = std::move(paths.path_rules);
    command.registry_keys.emplace_back(kSignalRgbRegistryKey);
    command.working_directory = *instance;
    command.passthrough_environment = passthrough_environment();
    command.extra_environment =
        game_environment(std::move(launch.environment), launch.jre_path, game_home);
    command.app_container_name = std::string(kAppContainerName);
    command.app_container_description = std::string(kAppContainerDescription);
    command.allow_network = launch.allow_network;
    command.jvm_temp_dir = true;
    command.reserved_switch = true;
    command.child_stdin = launch.child_stdin;
    command.child_stdout = launch.child_stdout;
    command.child_stderr = launch.child_stderr;
    return command;
}

// Keeps what stands before the first "-cp", leaving out the natives folder and Java agents. From
// "-Xmx2G", "-Djava.library.path=/n", "-Duser.home=/h", "-cp", "a.jar" it returns "-Xmx2G" and
// "-Duser.home=/h". A list without "-cp" is read to its end.
std::vector<std::string> leading_jvm_options(const std::vector<std::string>& args) {
    std::vector<std::string> kept;
    for (const auto& arg : args) {
        if (arg == kClassPathOption) break;
        // The prefixes are ASCII, which a lossy UTF-8 reading never changes, so the bytes decide.
        std::string_view text = arg;
        if (text.starts_with(kNativesOption) || text.starts_with(kJavaAgentOption)) continue;
        kept.push_back(arg);
    }
    return kept;
}

}  // namespace norrow
