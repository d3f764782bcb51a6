/*
 * Turns a JSON launch request into a running child process and a result code. spawn_request checks
 * the arguments, parses the text, obtains the shared environment and runtime, and then runs
 * spawn_future under a process-wide lock. The lock covers the helper state and the elevated-time
 * counter, which are set before the launch and read back after it. Failures leave their text as
 * the thread's last error, and the timings go to the thread's statistics.
 */
#include "lib/spawn.h"

#include <charconv>
#include <mutex>

#include "lib/helper_contract.h"
#include "lib/last_error.h"
#include "lib/log_collector.h"
#include "lib/shared_state.h"
#include "lib/spawn_stats.h"
#include "minecraft/command_builder.h"
#include "minecraft/minecraft_launch.h"
#include "platform/clock.h"
#include "tarn_game_sandbox.h"

namespace tarn {
namespace {

// The builder needs a main class; the request's own arguments carry the real one.
constexpr char kUnusedMainClass[] = "tarn.sandbox.Unused";

// One mutex for the whole process, because the helper state and elevated-time counter it protects
// describe a single launch at a time.
std::mutex& spawn_lock() {
    static std::mutex lock;
    return lock;
}

// Moves the lists, the persistent directory and the environment out of the request, so those are
// spent afterwards. The arguments, executable, container texts and private paths stay untouched
// for spawn_future to move into the command later.
norrow::MinecraftLaunch launch_from_request(SpawnRequest& request) {
    norrow::MinecraftLaunch launch;
    launch.jre_path = request.jre_path;
    launch.natives_path = request.natives_path;
    launch.assets_path = request.assets_path;
    launch.instance_path = request.instance_path;
    launch.extra_read_only_paths = std::move(request.read_only_paths);
    launch.extra_read_write_paths = std::move(request.read_write_paths);
    launch.persistent_dir = std::move(request.persistent_dir);
    launch.main_class = kUnusedMainClass;
    launch.environment = std::move(request.environment);
    launch.allow_network = request.allow_network;
    launch.child_stdin = norrow::StdioMode::Null;
    // Both outputs must be pipes, since spawn_request takes their descriptors from the child and
    // gives them to the GameChild.
    launch.child_stdout = norrow::StdioMode::Piped;
    launch.child_stderr = norrow::StdioMode::Piped;
    return launch;
}

// The builder's Java options before "-cp", then the request's complete argument list.
std::vector<std::string> launch_arguments(const std::vector<std::string>& built,
                                          std::vector<std::string> requested) {
    // The builder's placeholder main class is not among the options kept, so the request's
    // arguments have to bring their own class path and main class.
    std::vector<std::string> args = norrow::leading_jvm_options(built);
    args.insert(args.end(), std::make_move_iterator(requested.begin()),
                std::make_move_iterator(requested.end()));
    return args;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "(0x" followed by exactly eight hexadecimal digits.
std::optional<int64_t> hresult_in(std::string_view message) {
    // Looks at the first "(0x" only; seven or nine digits after it give no value. "(0x80070005)"
    // yields 2147942405: going through uint32_t keeps a code with its top bit set positive.
    size_t at = message.find("(0x");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = message.substr(at + 3);
    size_t digits = 0;
    while (digits < rest.size() && is_hex_digit(rest[digits])) ++digits;
    if (digits != 8) return std::nullopt;
    uint32_t value = 0;
    std::from_chars(rest.data(), rest.data() + 8, value, 16);
    return static_cast<int64_t>(value);
}

// "os error " followed by a signed decimal number; 0 when the text after it is no number.
std::optional<int64_t> os_error_number_in(std::string_view message) {
    constexpr std::string_view marker = "os error ";
    size_t at = message.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = message.substr(at + marker.size());
    // Measures an optional minus sign and the digits after it. "os error 13)" gives a length of 2
    // and the value 13, while a lone "-" or a number too large for int64_t fails in from_chars and
    // gives 0.
    size_t len = 0;
    if (len < rest.size() && (rest[len] == '-' || (rest[len] >= '0' && rest[len] <= '9'))) ++len;
    if (len > 0) {
        while (len < rest.size() && rest[len] >= '0' && rest[len] <= '9') ++len;
    }
    int64_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + len, value);
    if (len == 0 || ec != std::errc() || end != rest.data() + len) return 0;
    return value;
}

}  // namespace

int64_t os_error_code(const norrow::Error& error, std::string_view message) {
    // The error's own number wins over anything found in the text, and a hexadecimal code wins
    // over an "os error" number. A message holding both "(0x80070005)" and "os error 5" therefore
    // reports 2147942405.
    if (auto os = error.os_errno()) return *os;
    if (auto hresult = hresult_in(message)) return *hresult;
    if (auto number = os_error_number_in(message)) return *number;
    return 0;
}

norrow::Result<norrow::SandboxChild> spawn_future(SpawnRequest request, uint64_t& prepare_ms,
                                                  uint64_t& spawn_ms, norrow::SandboxEnv& env,
                                                  norrow::Runtime& runtime) {
    const uint64_t prepare_start = norrow::platform::uptime_raw_nanoseconds();
    auto command = norrow::minecraft_command_builder(launch_from_request(request), runtime);
    if (command) {
        // These fields replace or add to what the builder produced, so they must be set after it
        // has run and before the command is moved into env.spawn.
        command->args = launch_arguments(command->args, std::move(request.args));
        command->executable = std::move(request.executable);
        command->app_container_name = std::move(request.app_container_name);
        command->app_container_description = std::move(request.app_container_description);
        command->private_paths = std::move(request.private_paths);
        command->private_capability_name = std::move(request.private_capability_name);
    }
    // Written before the failure check, so a failed build still reports its time. spawn_ms is not
    // touched in that case and keeps the 0 that spawn_request gave it.
    prepare_ms = elapsed_ms(prepare_start, norrow::platform::uptime_raw_nanoseconds());
    if (!command) {
        return norrow::fail(
            std::move(command.error()).context("building the Minecraft sandbox command"));
    }

    const uint64_t spawn_start = norrow::platform::uptime_raw_nanoseconds();
    auto child = env.spawn(std::move(*command), runtime);
    spawn_ms = elapsed_ms(spawn_start, norrow::platform::uptime_raw_nanoseconds());
    if (!child)
        return norrow::fail(std::move(child.error()).context("spawning the sandboxed game"));
    return child;
}

int32_t spawn_request(const char* request_json, GameChild** out_child) {
    if (!out_child) {
        set_last_error("`out_child` must not be null");
        return TARN_SANDBOX_BAD_ARGUMENT;
    }
    *out_child = nullptr;
    SpawnStats& stats = thread_spawn_stats();
    // Clearing here keeps a request refused further down from showing the numbers of the thread's
    // previous launch. A null out_child returns earlier and leaves them as they were.
    stats = SpawnStats{};

    auto text = c_str_arg("request_json", request_json);
    if (!text) {
        set_last_error(text.error().text());
        return TARN_SANDBOX_BAD_ARGUMENT;
    }
    auto request = spawn_request_visitor(*text);
    if (!request) {
        set_last_error(std::move(request.error()).context("parsing the spawn request").text());
        return TARN_SANDBOX_BAD_ARGUMENT;
    }
    const SharedEnvironment& env = shared_environment();
    if (auto* failure = std::get_if<std::string>(&env)) {
        set_last_error(*failure);
        return TARN_SANDBOX_ENV_UNAVAILABLE;
    }
    const SharedRuntime& runtime = shared_runtime();
    if (auto* failure = std::get_if<std::string>(&runtime)) {
        set_last_error("creating sandbox runtime: " + *failure);
        return TARN_SANDBOX_ENV_UNAVAILABLE;
    }

    // Held until the function returns, so the helper flags, result path and counter belong to this
    // launch alone. Parsing and the shared objects are dealt with before it.
    std::lock_guard one_launch_at_a_time(spawn_lock());
    HelperState& helper = helper_state();
    if (request->allow_elevation) {
        create_helper_result_file(helper);
    } else {
        // Drops a result path that an earlier launch with elevation may have left.
        helper.set_result_path(std::nullopt);
    }
    // The flags and the counter have to be in place before spawn_future, because what they hold
    // afterwards is taken as this launch's outcome.
    helper.allow_elevation = request->allow_elevation;
    helper.elevation_refused = false;
    elevated_ms_counter() = 0;

    uint64_t prepare_ms = 0;
    uint64_t spawn_ms = 0;
    auto child =
        spawn_future(std::move(*request), prepare_ms, spawn_ms, *std::get<norrow::SharedEnv>(env),
                     *std::get<std::shared_ptr<norrow::Runtime>>(runtime));

    // Withdraws the permission whether or not the launch succeeded, so it does not outlast this
    // request. The exchanges below read and reset in one step.
    helper.allow_elevation.exchange(false);
    const bool refused = helper.elevation_refused.exchange(false);
    const uint64_t elevated_ms = elevated_ms_counter().exchange(0);
    const std::optional<std::string> helper_text = take_helper_text(helper);

    stats.prepare_ms = prepare_ms;
    stats.spawn_ms = spawn_ms;
    stats.elevated_ms = elevated_ms;
    if (!child) {
        // The helper's text is joined in first, so both code lookups work on the same message that
        // becomes the last error.
        std::string message = with_helper_text(child.error().text(), helper_text);
        stats.error_code = os_error_code(child.error(), message);
        int32_t code = failed_launch_code(refused, child.error(), message);
        set_last_error(std::move(message));
        return code;
    }

    // The descriptors and the pid are taken out beforehand because the order in which constructor
    // arguments are evaluated is unspecified, and one of them moves the child away. The GameChild
    // then passes to the caller through out_child.
    base::UniqueFd out = std::move(child->stdout_fd);
    base::UniqueFd err = std::move(child->stderr_fd);
    const int32_t pid = child->pid();
    *out_child = new GameChild(std::move(out), std::move(err), std::move(*child), pid);
    return TARN_SANDBOX_OK;
}

}  // namespace tarn
