// Unloading the library: once every handle is freed, dlclose leaves the host running although the
// library's own threads go on (the reaper of a released child, an idle pool thread, the spawner,
// the shared runtime's worker). Each run is a host process of its own with a fresh copy of the
// library.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "library_host.h"

namespace tarn::testing {
namespace {

std::string unloaded(unsigned linger_ms) {
    return "dlclose 0\nstill running after " + std::to_string(linger_ms) + " ms\n";
}

// The child ends 200 ms after its release, while the host lingers; its reaper then returns.
TEST(LibraryLifetimeTest, UnloadWhileAReleasedChildStillRuns) {
    HostRun run = run_library_host({"unload-running-child", "600"});
    EXPECT_EQ(run.output, unloaded(600));
    EXPECT_TRUE(run.exited_normally()) << "wait status " << run.status;
}

// The pool thread that waited is still finishing its task or idling when the library goes; the
// window is short, so the unload is repeated.
TEST(LibraryLifetimeTest, UnloadRightAfterAWaitedChildHundredTimes) {
    for (int i = 0; i < 100; ++i) {
        HostRun run = run_library_host({"unload-waited-child", "20"});
        ASSERT_EQ(run.output, "wait 1, exited 1 code 0: (none)\n" + unloaded(20)) << "run " << i;
        ASSERT_TRUE(run.exited_normally()) << "run " << i << ", wait status " << run.status;
    }
}

// After a kill on the launcher's road the shared runtime's worker and the spawner thread run on
// after the unload; the host lingers past the pool's keep-alive of ten seconds too, in case any
// step of the launch left a pool thread idling.
TEST(LibraryLifetimeTest, UnloadAfterAKilledGameOutlivedByTheLaunchersThreads) {
    HostRun run = run_library_host({"unload-after-killed-game", "10500", TARN_FAKE_JAVA_PATH});
    EXPECT_EQ(run.output, "kill 1\ngame ended -1\n" + unloaded(10500));
    EXPECT_TRUE(run.exited_normally()) << "wait status " << run.status;
}

}  // namespace
}  // namespace tarn::testing
