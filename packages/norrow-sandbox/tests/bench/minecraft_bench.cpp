// One full build of a launch's sandbox command with 50 extra read-only and 50 extra read-write
// paths.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "backend/pathset/path.h"
#include "minecraft/command_builder.h"
#include "util/runtime.h"
#include "util/temp_dir.h"

namespace norrow {
namespace {

void make_dir(const std::string& path) { ::mkdir(path.c_str(), 0755); }

// Only the builder call is timed: the folders, the environment and the launch are set up once
// before the loop.
void BM_MinecraftCommandBuilder(benchmark::State& state) {
    std::string pattern = "/tmp/norrow-minecraft-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    // mkdtemp has written the real name into `pattern`; if it cannot be canonicalized, that name
    // is used as it is.
    TempDir owner(canonicalize(pattern).value_or(pattern));
    const std::string root = owner.path();
    // Parents come before their children, since mkdir makes one level at a time.
    for (const char* dir : {"/home", "/jre", "/jre/bin", "/jre/lib", "/natives", "/assets",
                            "/instance", "/ro", "/rw"}) {
        make_dir(root + dir);
    }
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);

    MinecraftLaunch launch;
    launch.jre_path = root + "/jre";
    launch.natives_path = root + "/natives";
    launch.assets_path = root + "/assets";
    launch.instance_path = root + "/instance";
    launch.main_class = "net.minecraft.client.main.Main";
    // The read-only folders are made, but the read-write ones are only named, so the builder gets
    // 50 existing and 50 missing paths.
    for (int i = 0; i < 50; ++i) {
        make_dir(root + "/ro/" + std::to_string(i));
        launch.extra_read_only_paths.push_back(root + "/ro/" + std::to_string(i));
        launch.extra_read_write_paths.push_back(root + "/rw/" + std::to_string(i));
    }
    // Neither these jars nor their folder are created; they only give the class path 30 entries.
    for (int i = 0; i < 30; ++i)
        launch.classpath.push_back(root + "/libs/" + std::to_string(i) + ".jar");

    // Made outside the loop so that its setup stays out of the figure.
    auto runtime = Runtime::current_thread();
    for (auto _ : state) {
        auto command = minecraft_command_builder(launch, *runtime);
        if (!command) {
            state.SkipWithError(command.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(command->args.data());
    }
}
BENCHMARK(BM_MinecraftCommandBuilder)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace norrow

BENCHMARK_MAIN();
