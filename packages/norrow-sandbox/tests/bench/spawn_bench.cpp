// The whole launch cycle through libtarn_game_sandbox's exported functions, side by side with a
// bare posix_spawn of the same program: tarn_sandbox_spawn, tarn_sandbox_child_try_wait every 50 µs
// until the exit is seen, tarn_sandbox_child_free. The kinds run interleaved, one of each per
// round, so a drift of the machine touches all of them alike; the table gives medians of each phase
// and the ratio of each whole cycle to the bare one.
//
// Usage: spawn_bench [rounds] [library]   (defaults: 200, the library of this build)

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tarn_game_sandbox.h"

extern char** environ;

namespace {

constexpr const char* kProgram = "/bin/true";
constexpr long kPollNanoseconds = 50'000;
const std::vector<int> kGrantedCounts = {0, 100, 1000};

uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

void pause_between_polls() {
    timespec pause{0, kPollNanoseconds};
    nanosleep(&pause, nullptr);
}

// One cycle split in three: the start call, from its return until the exit is seen, the release.
struct Cycle {
    double start_us = 0;
    double exit_us = 0;
    double free_us = 0;
    double total() const { return start_us + exit_us + free_us; }
};

struct Library {
    decltype(&tarn_sandbox_init) init;
    decltype(&tarn_sandbox_spawn) spawn;
    decltype(&tarn_sandbox_last_error) last_error;
    decltype(&tarn_sandbox_child_try_wait) child_try_wait;
    decltype(&tarn_sandbox_child_free) child_free;

    static Library load(const char* path) {
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) fail(dlerror());
        Library lib{};
        bind(handle, "tarn_sandbox_init", lib.init);
        bind(handle, "tarn_sandbox_spawn", lib.spawn);
        bind(handle, "tarn_sandbox_last_error", lib.last_error);
        bind(handle, "tarn_sandbox_child_try_wait", lib.child_try_wait);
        bind(handle, "tarn_sandbox_child_free", lib.child_free);
        return lib;
    }

    std::string error() const {
        std::string text(last_error(nullptr, 0), '\0');
        last_error(text.data(), text.size() + 1);
        return text;
    }

    [[noreturn]] static void fail(const std::string& why) {
        std::fprintf(stderr, "spawn_bench: %s\n", why.c_str());
        std::exit(1);
    }

  private:
    template <class F>
    static void bind(void* handle, const char* name, F& out) {
        out = reinterpret_cast<F>(dlsym(handle, name));
        if (out == nullptr) fail(std::string("missing symbol ") + name);
    }
};

// The game folders a request needs and 1,000 existing folders to grant, removed at the end.
class Fixture {
  public:
    Fixture() {
        char pattern[] = "/tmp/norrow-spawn-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) Library::fail("mkdtemp failed");
        root_ = pattern;
        for (const char* dir : {"instance", "jre", "natives", "assets"}) {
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
        auto dir = [&](const char* name) { return (root_ / name).string(); };
        return std::string("{\"executable\":\"") + kProgram + "\",\"args\":[],\"instancePath\":\"" +
               dir("instance") + "\",\"jrePath\":\"" + dir("jre") + "\",\"nativesPath\":\"" +
               dir("natives") + "\",\"assetsPath\":\"" + dir("assets") + "\",\"readOnlyPaths\":[" +
               paths +
               "],\"allowNetwork\":false,\"appContainerName\":\"bench\","
               "\"appContainerDescription\":\"bench\"}";
    }

  private:
    std::filesystem::path root_;
    std::vector<std::string> granted_;
};

Cycle bare_cycle() {
    char* argv[] = {const_cast<char*>(kProgram), nullptr};
    Cycle cycle;
    uint64_t start = now_ns();
    pid_t pid = 0;
    if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0)
        Library::fail("posix_spawn failed");
    uint64_t started = now_ns();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) pause_between_polls();
    uint64_t exited = now_ns();
    if (status != 0) Library::fail("bare child failed");
    cycle.start_us = static_cast<double>(started - start) / 1000;
    cycle.exit_us = static_cast<double>(exited - started) / 1000;
    return cycle;
}

Cycle launch_cycle(const Library& lib, const std::string& request) {
    Cycle cycle;
    uint64_t start = now_ns();
    GameChild* child = nullptr;
    if (lib.spawn(request.c_str(), &child) != 0) Library::fail("spawn failed: " + lib.error());
    uint64_t started = now_ns();
    int32_t code = -2;
    int32_t polled = 0;
    while ((polled = lib.child_try_wait(child, &code)) == 0) pause_between_polls();
    uint64_t exited = now_ns();
    if (polled != 1 || code != 0) Library::fail("launched child failed: " + lib.error());
    lib.child_free(child);
    uint64_t freed = now_ns();
    cycle.start_us = static_cast<double>(started - start) / 1000;
    cycle.exit_us = static_cast<double>(exited - started) / 1000;
    cycle.free_us = static_cast<double>(freed - exited) / 1000;
    return cycle;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Series {
    std::string name;
    std::function<Cycle()> run;
    std::vector<Cycle> cycles;

    double median_of(double Cycle::*phase) const {
        std::vector<double> v;
        for (const Cycle& c : cycles) v.push_back(c.*phase);
        return median(std::move(v));
    }
    double median_total() const {
        std::vector<double> v;
        for (const Cycle& c : cycles) v.push_back(c.total());
        return median(std::move(v));
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    const char* library = argc > 2 ? argv[2] : TARN_SANDBOX_LIBRARY_PATH;
    const Library lib = Library::load(library);
    if (lib.init("/nonexistent/tarn-sandbox-helper") != 0) Library::fail("init: " + lib.error());
    const Fixture fixture;

    std::vector<Series> series;
    series.push_back({"bare posix_spawn", bare_cycle, {}});
    for (int granted : kGrantedCounts) {
        series.push_back(
            {"launch, " + std::to_string(granted) + " granted paths",
             [&lib, request = fixture.request(granted)] { return launch_cycle(lib, request); },
             {}});
    }

    for (Series& s : series) s.run();  // warm-up: first use makes the runtime, threads, caches
    for (int round = 0; round < rounds; ++round) {
        // The kinds take turns at going first, so none always follows the same one.
        for (size_t i = 0; i < series.size(); ++i) {
            Series& s = series[(i + static_cast<size_t>(round)) % series.size()];
            s.cycles.push_back(s.run());
        }
    }

    const double bare = series.front().median_total();
    std::printf("%d rounds, %s polled every %ld us; medians in microseconds\n", rounds, kProgram,
                kPollNanoseconds / 1000);
    std::printf("%-28s %10s %10s %10s %10s %8s\n", "kind", "start", "exit seen", "free", "cycle",
                "ratio");
    for (const Series& s : series) {
        double total = s.median_total();
        std::printf("%-28s %10.1f %10.1f %10.1f %10.1f %7.2fx\n", s.name.c_str(),
                    s.median_of(&Cycle::start_us), s.median_of(&Cycle::exit_us),
                    s.median_of(&Cycle::free_us), total, total / bare);
    }
    const double with_0 = series[1].median_total();
    const double with_1000 = series.back().median_total();
    std::printf("per granted path (1000 vs 0): %.2f us\n", (with_1000 - with_0) / 1000);
    return 0;
}
