#include "model/unsandboxed_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <thread>

#include "gated_process.h"
#include "model/sandbox_child.h"

namespace norrow {
namespace {

using namespace std::chrono_literals;
using testing::describe;
using testing::eventually;
using testing::GatedProcess;
using testing::kExitedWith7;

class UnsandboxedChildTest : public ::testing::Test {
  protected:
    SandboxChild unsandboxed(pid_t pid) {
        SandboxChild child{UnsandboxedProcess(pid)};
        child.exit_hooks.push_back([this] { ++hook_runs; });
        return child;
    }

    std::shared_ptr<Runtime> runtime = Runtime::current_thread();
    int hook_runs = 0;
};

// Polls and timed waits on a running child leave it untouched. After the reaping wait, further
// calls can answer only from the stored status, since the process is gone.
TEST_F(UnsandboxedChildTest, WaitAndPollReportTheStatusAndCacheIt) {
    GatedProcess process(7);
    SandboxChild child = unsandboxed(process.pid());
    EXPECT_EQ(child.pid(), process.pid());
    EXPECT_EQ(describe(try_wait_child(child)), "running");
    EXPECT_EQ(describe(wait_child_for(child, *runtime, 5ms)), "running");
    EXPECT_EQ(hook_runs, 0);

    process.open_gate();
    Result<int> status = wait_child(child, *runtime);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, kExitedWith7);
    EXPECT_EQ(hook_runs, 1);
    EXPECT_EQ(describe(try_wait_child(child)), "status " + std::to_string(kExitedWith7));
    EXPECT_EQ(describe(wait_child(child, *runtime)), "status " + std::to_string(kExitedWith7));
    EXPECT_EQ(hook_runs, 1);
}

TEST_F(UnsandboxedChildTest, KillEndsAndReapsARunningChild) {
    GatedProcess process(7);
    SandboxChild child = unsandboxed(process.pid());
    Status killed = kill_child(child);
    ASSERT_TRUE(killed) << killed.error().text();
    EXPECT_EQ(hook_runs, 1);
    EXPECT_TRUE(GatedProcess::reaped(process.pid()));
    Result<std::optional<int>> status = try_wait_child(child);
    ASSERT_TRUE(status && *status);
    EXPECT_TRUE(WIFSIGNALED(**status) && WTERMSIG(**status) == SIGKILL);
    // Once it has exited nothing more is sent.
    ASSERT_TRUE(kill_child(child));
}

TEST_F(UnsandboxedChildTest, FailuresCarryTheirContext) {
    SandboxChild not_ours = unsandboxed(INT_MAX);
    Result<int> waited = wait_child(not_ours, *runtime);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().text(),
              "waiting for unsandboxed child: No child processes (os error 10)");
    Result<std::optional<int>> polled = try_wait_child(not_ours);
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error().text(),
              "checking unsandboxed child status: No child processes (os error 10)");
    EXPECT_EQ(hook_runs, 0);
    // Gone, so there is nothing left to kill.
    Status killed = kill_child(not_ours);
    ASSERT_TRUE(killed) << killed.error().text();
    EXPECT_EQ(hook_runs, 1);
}

// Without a later reaping the process would stay a zombie for as long as the test program runs.
// The check is repeated because it happens at some point after the exit.
TEST(UnsandboxedProcessTest, ARunningChildIsReapedInTheBackgroundAfterRelease) {
    GatedProcess process(7);
    { UnsandboxedProcess released(process.pid()); }
    EXPECT_TRUE(GatedProcess::running(process.pid()));
    process.open_gate();
    EXPECT_TRUE(eventually([&] { return GatedProcess::reaped(process.pid()); }));
}

TEST(UnsandboxedProcessTest, AnEndedChildIsReapedAtRelease) {
    GatedProcess process(7);
    process.open_gate();
    // The process must have ended before the release, or the background path would be taken
    // instead.
    ASSERT_TRUE(eventually([&] { return GatedProcess::unreaped_zombie(process.pid()); }));
    { UnsandboxedProcess released(process.pid()); }
    // Checked once, without polling: the reaping has to be finished when the destructor returns.
    EXPECT_TRUE(GatedProcess::reaped(process.pid()));
}

// After the wait the process id no longer belongs to the child, so start_kill must succeed without
// sending a signal.
TEST(UnsandboxedProcessTest, StartKillAfterReapingHasNoEffect) {
    GatedProcess process(7);
    UnsandboxedProcess child(process.pid());
    process.open_gate();
    auto runtime = Runtime::current_thread();
    ASSERT_EQ(describe(child.wait(*runtime)), "status " + std::to_string(kExitedWith7));
    EXPECT_TRUE(child.start_kill());
    // A move carries the stored status and the id along, so the new owner answers without asking
    // the system.
    UnsandboxedProcess moved = std::move(child);
    EXPECT_EQ(describe(moved.try_wait()), "status " + std::to_string(kExitedWith7));
    EXPECT_EQ(moved.pid(), process.pid());
}

}  // namespace
}  // namespace norrow
