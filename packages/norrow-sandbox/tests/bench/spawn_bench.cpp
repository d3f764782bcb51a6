// A full launch through the macOS spawn path (job, profile for 100 granted paths, fork, exec, wait)
// against a bare fork+execve+wait of the same program; prints the ratio of the two. The launch with
// no granted paths of its own shows what the path policy adds.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "backend/macos/macos_env.h"

namespace {

constexpr const char* kProgram = "/usr/bin/true";
constexpr int kGrantedPaths = 100;

// Folders granted read-only by the benchmarked command, made fresh and removed at exit.
struct GrantedFolders {
    GrantedFolders() {
        std::string pattern = "/tmp/norrow-spawn-bench-XXXXXX";
        root = ::mkdtemp(pattern.data());
        for (int i = 0; i < kGrantedPaths; ++i) {
            paths.push_back(root + "/granted-" + std::to_string(i));
            std::filesystem::create_directory(paths.back());
        }
    }
    ~GrantedFolders() { std::filesystem::remove_all(root); }
    std::string root;
    std::vector<std::string> paths;
};

GrantedFolders& granted() {
    static GrantedFolders folders;
    return folders;
}

void BM_BareForkExecWait(benchmark::State& state) {
    char* argv[] = {const_cast<char*>(kProgram), nullptr};
    char* envp[] = {nullptr};
    for (auto _ : state) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execve(kProgram, argv, envp);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (status != 0) state.SkipWithError("bare child failed");
    }
}
BENCHMARK(BM_BareForkExecWait)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SandboxSpawnWait(benchmark::State& state) {
    auto env = norrow::create_default_env();
    auto runtime = norrow::Runtime::current_thread();
    if (!env) {
        state.SkipWithError(env.error().text().c_str());
        return;
    }
    for (auto _ : state) {
        norrow::SandboxCommand command;
        command.executable = kProgram;
        command.read_only_paths.assign(granted().paths.begin(),
                                       granted().paths.begin() + state.range(0));
        command.child_stdin = norrow::StdioMode::Null;
        command.child_stdout = norrow::StdioMode::Null;
        command.child_stderr = norrow::StdioMode::Null;
        auto child = (*env)->spawn(std::move(command), *runtime);
        if (!child) {
            state.SkipWithError(child.error().text().c_str());
            return;
        }
        auto status = norrow::wait_child(*child, *runtime);
        if (!status || *status != 0) state.SkipWithError("sandboxed child failed");
    }
}
BENCHMARK(BM_SandboxSpawnWait)->Arg(0)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Remembers each benchmark's real time per iteration so the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            // With repetitions, the median stands for the benchmark.
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                times[run.run_name.str()] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    granted();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto bare = reporter.times.find("BM_BareForkExecWait/real_time");
    for (const auto& [name, time] : reporter.times) {
        if (bare == reporter.times.end() || bare->second <= 0 || name == bare->first) continue;
        std::cout << name << " / bare fork+exec+wait: " << time / bare->second << "\n";
    }
    benchmark::Shutdown();
    return 0;
}
