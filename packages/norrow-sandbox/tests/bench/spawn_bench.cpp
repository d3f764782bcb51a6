// The whole launch cycle through libtarn_game_sandbox's exported functions, side by side with a
// bare posix_spawn of the same program: tarn_sandbox_spawn, tarn_sandbox_child_try_wait every 50 us
// until the exit is seen, tarn_sandbox_child_free; the bare run polls waitpid(WNOHANG) the same
// way. The kinds run interleaved, one of each per round, so a drift of the machine touches all
// alike; the table gives the medians of each phase and the ratio of each cycle to the bare one.
//
// The launch always hands the program one argument ("-Djava.io.tmpdir=..."), and /bin/true with
// exactly one argument sets up its locale to look for --help, which costs it about half a
// millisecond; so the bare run the ratios are taken against gets one argument too. The bare run
// without arguments is shown as well.
//
// Two costs of a launch are also timed alone, each round, in this process: the path work of the
// same launch with the engine's own functions (the Minecraft command builder, the write policy, the
// profile composition), and the per-launch folder made and removed in the same parent folder.
// "rest" is the cycle without the path work, paired round by round. "faults" counts the page faults
// this process takes during a cycle (its children's are their own): after a fork every page the
// parent writes faults once, and is copied while the child still shares it.
//
// Usage: spawn_bench [rounds] [library]   (defaults: 200, the library of this build)

#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/macos/path_write_policy.h"
#include "backend/macos/seatbelt_profile.h"
#include "minecraft/command_builder.h"
#include "support/library_functions.h"
#include "util/runtime.h"

extern char** environ;

namespace {

constexpr const char* kProgram = "/bin/true";
constexpr const char* kUserTempDir = "/tmp";  // where the library makes its per-launch folders
constexpr long kPollNanoseconds = 50'000;
const std::vector<int> kGrantedCounts = {0, 100, 1000};

uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

double us_between(uint64_t from, uint64_t to) { return static_cast<double>(to - from) / 1000; }

long minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void pause_between_polls() {
    timespec pause{0, kPollNanoseconds};
    nanosleep(&pause, nullptr);
}

// Thrown to main, so the fixture's folders are removed on the way out.
struct BenchFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& why) { throw BenchFailure(why); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Library : norrow::testing::GameSandboxFunctions {
    static Library load(const char* path) {
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) fail(dlerror());
        Library lib{};
        if (auto missing = norrow::testing::bind_functions(handle, lib)) {
            fail("missing symbol " + *missing);
        }
        return lib;
    }

    std::string error() const { return norrow::testing::caller_buffer_text(last_error); }
};

// The game folders a request needs and 1,000 existing folders to grant, removed at the end.
class Fixture {
  public:
    Fixture() {
        char pattern[] = "/tmp/norrow-spawn-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) fail("mkdtemp failed");
        root_ = pattern;
        for (const char* dir : {"instance", "jre", "natives", "assets", "launch"}) {
            std::filesystem::create_directory(root_ / dir);
        }
        for (int i = 0; i < kGrantedCounts.back(); ++i) {
            granted_.push_back((root_ / ("granted-" + std::to_string(i))).string());
            std::filesystem::create_directory(granted_.back());
        }
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string request(int granted) const {
        std::string paths;
        for (int i = 0; i < granted; ++i) paths += (i ? ",\"" : "\"") + granted_[i] + "\"";
        return std::string("{\"executable\":\"") + kProgram + "\",\"args\":[],\"instancePath\":\"" +
               dir("instance") + "\",\"jrePath\":\"" + dir("jre") + "\",\"nativesPath\":\"" +
               dir("natives") + "\",\"assetsPath\":\"" + dir("assets") + "\",\"readOnlyPaths\":[" +
               paths +
               "],\"allowNetwork\":false,\"appContainerName\":\"bench\","
               "\"appContainerDescription\":\"bench\"}";
    }

    // The launch the library makes of request(granted).
    norrow::MinecraftLaunch launch(int granted) const {
        norrow::MinecraftLaunch launch;
        launch.jre_path = dir("jre");
        launch.natives_path = dir("natives");
        launch.assets_path = dir("assets");
        launch.instance_path = dir("instance");
        launch.extra_read_only_paths.assign(granted_.begin(), granted_.begin() + granted);
        launch.main_class = "tarn.sandbox.Unused";
        launch.child_stdout = norrow::StdioMode::Piped;
        launch.child_stderr = norrow::StdioMode::Piped;
        return launch;
    }

    // Stands in for the per-launch folder, which the launch grants read-write.
    std::string launch_dir() const { return dir("launch"); }

  private:
    std::string dir(const char* name) const { return (root_ / name).string(); }

    std::filesystem::path root_;
    std::vector<std::string> granted_;
};

// One cycle split in three: the start call, from its return until the exit is seen, the release.
// A launch also carries the two costs timed alone in the same round.
struct Cycle {
    double start_us = 0;
    double exit_us = 0;
    double free_us = 0;
    double builder_us = 0;
    double policy_us = 0;
    double profile_us = 0;
    double folder_us = 0;
    double faults = 0;
    double total() const { return start_us + exit_us + free_us; }
    double path_work() const { return builder_us + policy_us + profile_us; }
    double rest() const { return total() - path_work(); }
};

Cycle bare_cycle(const std::vector<std::string>& args) {
    std::vector<char*> argv = {const_cast<char*>(kProgram)};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    Cycle cycle;
    const long faults_before = minor_faults();
    uint64_t start = now_ns();
    pid_t pid = 0;
    if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv.data(), environ) != 0)
        fail("posix_spawn failed");
    uint64_t started = now_ns();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) pause_between_polls();
    uint64_t exited = now_ns();
    if (status != 0) fail("bare child failed");
    cycle.start_us = us_between(start, started);
    cycle.exit_us = us_between(started, exited);
    cycle.faults = static_cast<double>(minor_faults() - faults_before);
    return cycle;
}

Cycle launch_cycle(const Library& lib, const std::string& request) {
    Cycle cycle;
    const long faults_before = minor_faults();
    uint64_t start = now_ns();
    GameChild* child = nullptr;
    if (lib.spawn(request.c_str(), &child) != TARN_SANDBOX_OK) fail("spawn failed: " + lib.error());
    uint64_t started = now_ns();
    int32_t code = -2;
    int32_t polled = 0;
    while ((polled = lib.child_try_wait(child, &code)) == 0) pause_between_polls();
    uint64_t exited = now_ns();
    if (polled != 1 || code != 0) fail("launched child failed: " + lib.error());
    lib.child_free(child);
    uint64_t freed = now_ns();
    cycle.start_us = us_between(start, started);
    cycle.exit_us = us_between(started, exited);
    cycle.free_us = us_between(exited, freed);
    cycle.faults = static_cast<double>(minor_faults() - faults_before);
    return cycle;
}

// The path work of the same launch with the engine's functions, as the library runs them.
void time_path_work(const Fixture& fixture, int granted, Cycle& cycle) {
    static auto runtime = norrow::Runtime::current_thread();
    uint64_t start = now_ns();
    auto command = norrow::minecraft_command_builder(fixture.launch(granted), *runtime);
    uint64_t built = now_ns();
    if (!command) fail("builder: " + command.error().text());
    command->executable = kProgram;  // the request's program replaces the builder's
    command->read_write_paths.push_back(fixture.launch_dir());
    auto profile = norrow::begin_profile(*command, kUserTempDir);
    if (!profile) fail("profile: " + profile.error().text());
    uint64_t begun = now_ns();
    auto policy = norrow::path_write_policy(*command);
    uint64_t checked = now_ns();
    if (!policy) fail("policy: " + policy.error().text());
    norrow::finish_profile(*profile, *policy);
    auto strings = norrow::profile_to_c_strings(std::move(*profile));
    uint64_t composed = now_ns();
    if (!strings) fail("profile: " + strings.error().text());
    cycle.builder_us = us_between(start, built);
    cycle.policy_us = us_between(begun, checked);
    cycle.profile_us = us_between(built, begun) + us_between(checked, composed);
}

// An empty folder made and removed where the library makes its per-launch folders.
void time_folder(Cycle& cycle) {
    std::string path =
        std::string(kUserTempDir) + "/norrow-spawn-bench-folder-" + std::to_string(::getpid());
    uint64_t start = now_ns();
    if (::mkdir(path.c_str(), 0777) != 0) fail("mkdir " + path);
    ::rmdir(path.c_str());
    cycle.folder_us = us_between(start, now_ns());
}

struct Series {
    std::string name;
    std::function<Cycle()> run;
    std::optional<int> granted;  // launches only
    std::vector<Cycle> cycles;

    double median_of(double (Cycle::*measure)() const) const {
        std::vector<double> v;
        for (const Cycle& c : cycles) v.push_back((c.*measure)());
        return median(std::move(v));
    }
    double median_of(double Cycle::*phase) const {
        std::vector<double> v;
        for (const Cycle& c : cycles) v.push_back(c.*phase);
        return median(std::move(v));
    }
};

}  // namespace

int run(int rounds, const char* library) {
    const Library lib = Library::load(library);
    if (lib.init("/nonexistent/tarn-sandbox-helper") != TARN_SANDBOX_OK)
        fail("init: " + lib.error());
    const Fixture fixture;

    std::vector<Series> series;
    const std::vector<std::string> one_argument = {"-Djava.io.tmpdir=" + fixture.launch_dir()};
    series.push_back({"bare, one argument", [&] { return bare_cycle(one_argument); }, {}, {}});
    series.push_back({"bare, no argument", [] { return bare_cycle({}); }, {}, {}});
    for (int granted : kGrantedCounts) {
        series.push_back(
            {"launch, " + std::to_string(granted) + " granted paths",
             [&lib, request = fixture.request(granted)] { return launch_cycle(lib, request); },
             granted,
             {}});
    }

    for (Series& s : series) s.run();  // warm-up: first use makes the runtime, threads, caches
    for (int round = 0; round < rounds; ++round) {
        // The kinds take turns at going first, so none always follows the same one.
        for (size_t i = 0; i < series.size(); ++i) {
            Series& s = series[(i + static_cast<size_t>(round)) % series.size()];
            Cycle cycle = s.run();
            if (s.granted) {
                time_path_work(fixture, *s.granted, cycle);
                time_folder(cycle);
            }
            s.cycles.push_back(cycle);
        }
    }

    const double bare = series.front().median_of(&Cycle::total);
    std::printf("%d rounds of %s, polled every %ld us; medians in microseconds, ratios to \"%s\"\n",
                rounds, kProgram, kPollNanoseconds / 1000, series.front().name.c_str());
    std::printf("%-26s %9s %9s %9s %9s %7s %7s\n", "kind", "start", "exit seen", "free", "cycle",
                "ratio", "faults");
    for (const Series& s : series) {
        double total = s.median_of(&Cycle::total);
        std::printf("%-26s %9.1f %9.1f %9.1f %9.1f %6.2fx %7.0f\n", s.name.c_str(),
                    s.median_of(&Cycle::start_us), s.median_of(&Cycle::exit_us),
                    s.median_of(&Cycle::free_us), total, total / bare, s.median_of(&Cycle::faults));
    }
    const Series& first_launch = series[2];
    const Series& last_launch = series.back();
    std::printf("each granted path (1000 vs 0): %.2f us\n",
                (last_launch.median_of(&Cycle::total) - first_launch.median_of(&Cycle::total)) /
                    (*last_launch.granted - *first_launch.granted));

    std::printf("\ntimed alone in this process: the launch's path work, and its folder\n");
    std::printf("%-26s %9s %9s %9s %9s %9s %7s %9s\n", "kind", "builder", "policy", "profile",
                "paths", "rest", "ratio", "folder");
    for (const Series& s : series) {
        if (!s.granted) continue;
        double rest = s.median_of(&Cycle::rest);
        std::printf("%-26s %9.1f %9.1f %9.1f %9.1f %9.1f %6.2fx %9.1f\n", s.name.c_str(),
                    s.median_of(&Cycle::builder_us), s.median_of(&Cycle::policy_us),
                    s.median_of(&Cycle::profile_us), s.median_of(&Cycle::path_work), rest,
                    rest / bare, s.median_of(&Cycle::folder_us));
    }
    return 0;
}

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    const char* library = argc > 2 ? argv[2] : TARN_SANDBOX_LIBRARY_PATH;
    try {
        return run(rounds, library);
    } catch (const BenchFailure& failure) {
        std::fprintf(stderr, "spawn_bench: %s\n", failure.what());
        return 1;
    }
}
