// What a launch spends on paths: the Minecraft command builder and the profile composition of the
// spawn path (begin, path policy, rules, C strings) for 0, 100 and 1000 granted read-only folders,
// with the file-system lookups of one launch and its user and system time as counters; the
// resolution of a missing path by its depth; and check_path against the rule set of a launch with
// 1000 granted folders, alone and through a launch's view. After the table it prints the cost of
// one extra granted path.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "backend/macos/path_write_policy.h"
#include "backend/macos/seatbelt_profile.h"
#include "backend/pathset/path.h"
#include "backend/pathset/path_snapshot.h"
#include "minecraft/command_builder.h"
#include "platform/confstr.h"
#include "syscall_counter.h"
#include "util/runtime.h"
#include "util/temp_dir.h"

namespace norrow {
namespace {

void make_dir(const std::string& path) { ::mkdir(path.c_str(), 0755); }

// A launch's folders under a fresh folder, with HOME and PATH pointed at it, and 1000 folders the
// caller may grant.
struct LaunchTree {
    LaunchTree() {
        std::string pattern = "/tmp/norrow-launch-paths-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        owner = TempDir(canonicalize(pattern).value_or(pattern));
        root = owner.path();
        for (const char* dir : {"/home", "/home/Library", "/home/.config", "/jre", "/jre/bin",
                                "/jre/lib", "/natives", "/assets", "/assets/skins", "/instance",
                                "/user-temp", "/user-cache", "/launch", "/granted"}) {
            make_dir(root + dir);
        }
        ::close(::creat((root + "/jre/bin/java").c_str(), 0755));
        for (int i = 0; i < 1000; ++i) make_dir(granted(i));
        ::setenv("HOME", (root + "/home").c_str(), 1);
        ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", 1);
        platform::set_darwin_user_dirs(root + "/user-temp/", root + "/user-cache/");
    }
    std::string granted(int i) const { return root + "/granted/folder-" + std::to_string(i); }

    MinecraftLaunch launch(int granted_paths) const {
        MinecraftLaunch launch;
        launch.jre_path = root + "/jre";
        launch.natives_path = root + "/natives";
        launch.assets_path = root + "/assets";
        launch.instance_path = root + "/instance";
        launch.main_class = "tarn.sandbox.Unused";
        for (int i = 0; i < granted_paths; ++i) launch.extra_read_only_paths.push_back(granted(i));
        launch.child_stdin = StdioMode::Null;
        launch.child_stdout = StdioMode::Piped;
        launch.child_stderr = StdioMode::Piped;
        return launch;
    }

    TempDir owner;
    std::string root;
};

const LaunchTree& tree() {
    static LaunchTree instance;
    return instance;
}

// The builder, then the composition steps of the spawn path in their order; the per-launch
// folder stands in for the one the spawn path makes.
bool launch_path_work(const MinecraftLaunch& launch, Runtime& runtime, benchmark::State& state) {
    auto command = minecraft_command_builder(launch, runtime);
    if (!command) {
        state.SkipWithError(command.error().text().c_str());
        return false;
    }
    command->read_write_paths.push_back(tree().root + "/launch");
    auto profile = begin_profile(*command, tree().root + "/user-temp");
    if (!profile) {
        state.SkipWithError(profile.error().text().c_str());
        return false;
    }
    auto policy = path_write_policy(*command);
    if (!policy) {
        state.SkipWithError(policy.error().text().c_str());
        return false;
    }
    finish_profile(*profile, *policy);
    auto strings = profile_to_c_strings(std::move(*profile));
    benchmark::DoNotOptimize(strings);
    return true;
}

// Microseconds of user and of system time the process has used.
std::pair<double, double> cpu_times() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
    };
    return {us(usage.ru_utime), us(usage.ru_stime)};
}

void BM_LaunchPathWork(benchmark::State& state) {
    MinecraftLaunch launch = tree().launch(static_cast<int>(state.range(0)));
    auto runtime = Runtime::current_thread();
    bench::SyscallCounts before = bench::syscall_counts();
    auto [user_before, system_before] = cpu_times();
    for (auto _ : state) {
        if (!launch_path_work(launch, *runtime, state)) return;
    }
    auto [user_after, system_after] = cpu_times();
    bench::SyscallCounts after = bench::syscall_counts();
    auto per_launch = [&](auto a, auto b) {
        return static_cast<double>(b - a) / static_cast<double>(state.iterations());
    };
    // The split shows what the file system's answers cost against the engine's own work.
    state.counters["user_us"] = per_launch(user_before, user_after);
    state.counters["system_us"] = per_launch(system_before, system_after);
    state.counters["readlink"] = per_launch(before.readlink, after.readlink);
    state.counters["readlinkat"] = per_launch(before.readlinkat, after.readlinkat);
    state.counters["faccessat"] = per_launch(before.faccessat, after.faccessat);
    state.counters["stat"] = per_launch(before.stat, after.stat);
    state.counters["lstat"] = per_launch(before.lstat, after.lstat);
    state.counters["fstatat"] = per_launch(before.fstatat, after.fstatat);
    state.counters["open"] = per_launch(before.open, after.open);
    state.counters["realpath"] = per_launch(before.realpath, after.realpath);
}
BENCHMARK(BM_LaunchPathWork)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A path whose first half exists and whose second half does not, `depth` components in all.
void BM_ResolveMissingPath(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    std::string path = tree().root + "/deep";
    make_dir(path);
    for (int i = 0; i < depth / 2; ++i) {
        path += "/d" + std::to_string(i);
        make_dir(path);
    }
    for (int i = depth / 2; i < depth; ++i) path += "/m" + std::to_string(i);
    bench::SyscallCounts before = bench::syscall_counts();
    for (auto _ : state) benchmark::DoNotOptimize(resolve_path(path));
    bench::SyscallCounts after = bench::syscall_counts();
    state.counters["readlink"] = static_cast<double>(after.readlink - before.readlink) /
                                 static_cast<double>(state.iterations());
    state.counters["readlinkat"] = static_cast<double>(after.readlinkat - before.readlinkat) /
                                   static_cast<double>(state.iterations());
    state.counters["realpath"] = static_cast<double>(after.realpath - before.realpath) /
                                 static_cast<double>(state.iterations());
    state.counters["per_component"] = benchmark::Counter(
        static_cast<double>(depth),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResolveMissingPath)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128);

// The rules of a launch with 1000 granted folders, as the spawn path's policy leaves them: the
// command's rules plus one unblock entry per folder.
struct LaunchRules {
    LaunchRules() {
        auto runtime = Runtime::current_thread();
        auto command = minecraft_command_builder(tree().launch(1000), *runtime);
        if (!command) return;
        auto made = path_write_policy(*command);
        if (made) policy = std::move(*made);
    }
    std::optional<PathPolicy> policy;
};

// One path checked on its own: the check resolves it through a view of its own.
void BM_CheckPathAgainstLaunchRules(benchmark::State& state) {
    LaunchRules rules;
    if (!rules.policy) {
        state.SkipWithError("the launch could not be composed");
        return;
    }
    std::string request = tree().granted(500) + "/saves/world";
    for (auto _ : state) benchmark::DoNotOptimize(check_path(rules.policy->access_rules, request));
    state.counters["rules"] = static_cast<double>(rules.policy->access_rules.entries().size());
}
BENCHMARK(BM_CheckPathAgainstLaunchRules);

// Every granted folder's missing subfolder checked through one view, as a launch checks its
// paths: the time is per path.
void BM_CheckLaunchPathsAgainstLaunchRules(benchmark::State& state) {
    LaunchRules rules;
    if (!rules.policy) {
        state.SkipWithError("the launch could not be composed");
        return;
    }
    std::vector<std::string> requests;
    for (int i = 0; i < 1000; ++i) requests.push_back(tree().granted(i) + "/saves");
    for (auto _ : state) {
        PathSnapshot view;
        for (const auto& request : requests)
            benchmark::DoNotOptimize(check_path(rules.policy->access_rules, request, view));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(requests.size()));
    state.counters["per_path"] = benchmark::Counter(
        static_cast<double>(requests.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckLaunchPathsAgainstLaunchRules)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's median (or single-run) time per iteration for the per-path figures.
class PerPathReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                times[run.run_name.str()] = run.GetAdjustedCPUTime();
        }
    }
    std::map<std::string, double> times;
};

}  // namespace
}  // namespace norrow

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    norrow::tree();
    norrow::PerPathReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto none = reporter.times.find("BM_LaunchPathWork/0");
    for (int n : {100, 1000}) {
        auto some = reporter.times.find("BM_LaunchPathWork/" + std::to_string(n));
        if (none == reporter.times.end() || some == reporter.times.end()) continue;
        std::cout << "each extra granted path (0 to " << n
                  << " paths): " << (some->second - none->second) / n << " us\n";
    }
    benchmark::Shutdown();
    return 0;
}
