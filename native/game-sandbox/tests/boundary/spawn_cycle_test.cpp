// Many launches through the exported functions, each polled to its exit and freed: every launch's
// folder is there while its handle lives and gone once it is freed, and no descriptor and no child
// (not even a zombie) is left behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "sandbox_library.h"
#include "support/process_probes.h"

namespace tarn::testing {
namespace {

using norrow::testing::own_children;
using norrow::testing::own_descriptors;

const SandboxLibrary& lib() { return SandboxLibrary::get(); }

// Starts one game, reads its per-launch folder from the Java option it was given, polls it to its
// exit and frees it; returns the folder and whether it existed while the handle lived.
std::pair<std::string, bool> one_cycle(const GameFixture& game) {
    GameChild* child = nullptr;
    if (lib().spawn(game.request("[]").c_str(), &child) != TARN_SANDBOX_OK)
        return {"spawn: " + lib().error(), false};
    std::smatch found;
    const std::string out = read_all(lib(), child, TARN_SANDBOX_STREAM_STDOUT);
    read_all(lib(), child, TARN_SANDBOX_STREAM_STDERR);
    std::regex_search(out, found, std::regex("arg 1: -Djava.io.tmpdir=(/[^\n]*)\n"));
    std::string folder = found.size() > 1 ? found[1].str() : "no folder in: " + out;
    bool there = std::filesystem::is_directory(folder);
    int32_t code = wait_exit(lib(), child);
    lib().child_free(child);
    return {folder, there && code == 0};
}

TEST(SpawnCycleTest, TwoHundredLaunchesLeaveNoFolderDescriptorOrChild) {
    GameFixture game;
    ASSERT_EQ(lib().init("/opt/tarn/helper"), TARN_SANDBOX_OK);
    ASSERT_TRUE(one_cycle(game).second);  // the first launch starts the library's threads

    const std::set<int> descriptors = own_descriptors();
    const std::set<pid_t> children = own_children();
    for (int i = 0; i < 200; ++i) {
        auto [folder, ran] = one_cycle(game);
        ASSERT_TRUE(ran) << "launch " << i << ": " << folder;
        ASSERT_FALSE(std::filesystem::exists(folder)) << "launch " << i << ": " << folder;
    }
    EXPECT_EQ(own_descriptors(), descriptors);
    EXPECT_EQ(own_children(), children);
}

}  // namespace
}  // namespace tarn::testing
