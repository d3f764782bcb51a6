#include "model/sandbox_child.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gated_process.h"

namespace norrow {
namespace {

using namespace std::chrono_literals;
using testing::describe;
using testing::eventually;
using testing::GatedProcess;
using testing::kExitedWith7;

// WTERMSIG has a meaning only when WIFSIGNALED holds, so the order of the two checks matters.
bool killed_by_sigkill(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

class SandboxChildTest : public ::testing::Test {
  protected:
    // Passing exit_status makes a child that counts as ended whatever its process is doing. The
    // hook captures the fixture, which outlives the children because they are locals of the test
    // body.
    SandboxChild sandboxed(pid_t pid, std::optional<int> exit_status = std::nullopt) {
        SandboxedProcess process;
        process.pid = pid;
        process.exit_status = exit_status;
        SandboxChild child(std::move(process));
        child.exit_hooks.push_back([this] { ++hook_runs; });
        return child;
    }
    // std::get throws if the child holds the other kind of process, so this is for children made
    // by sandboxed() only.
    static SandboxedProcess& state(SandboxChild& child) {
        return std::get<SandboxedProcess>(child.process());
    }

    std::shared_ptr<Runtime> runtime = Runtime::current_thread();
    int hook_runs = 0;
};

TEST_F(SandboxChildTest, WaitReturnsTheStatusOnceReapedAndRunsHooksOnce) {
    GatedProcess process(7);
    SandboxChild child = sandboxed(process.pid());
    EXPECT_EQ(child.pid(), process.pid());
    process.open_gate();

    Result<int> first = wait_child(child, *runtime);
    ASSERT_TRUE(first) << first.error().text();
    // Statuses are raw wait values: exit code 7 is 7 << 8, or 1792.
    EXPECT_EQ(*first, kExitedWith7);
    EXPECT_EQ(hook_runs, 1);
    // The status is stored in the process and the finished task is cleared, which lets the second
    // wait answer without a system call.
    EXPECT_EQ(state(child).exit_status, kExitedWith7);
    EXPECT_FALSE(state(child).wait_task);

    // Another waitpid would fail: the process is gone.
    Result<int> second = wait_child(child, *runtime);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(*second, kExitedWith7);
    EXPECT_EQ(hook_runs, 1);
}

TEST_F(SandboxChildTest, TryWaitOnARunningChildReportsRunningAndRunsNoHook) {
    GatedProcess process(7);
    SandboxChild child = sandboxed(process.pid());
    Result<std::optional<int>> polled = try_wait_child(child);
    ASSERT_TRUE(polled) << polled.error().text();
    EXPECT_EQ(*polled, std::nullopt);
    EXPECT_EQ(hook_runs, 0);

    process.open_gate();
    // The exit follows the opened gate at some later moment, so the poll is repeated until it
    // carries a status.
    ASSERT_TRUE(eventually([&] {
        auto r = try_wait_child(child);
        return r && r->has_value();
    }));
    EXPECT_EQ(state(child).exit_status, kExitedWith7);
    EXPECT_EQ(hook_runs, 1);
}

TEST_F(SandboxChildTest, KillWithAKnownStatusSendsNothingButRunsTheHooks) {
    GatedProcess process(7);
    SandboxChild child = sandboxed(process.pid(), 0);
    Status killed = kill_child(child);
    ASSERT_TRUE(killed) << killed.error().text();
    EXPECT_EQ(hook_runs, 1);
    EXPECT_TRUE(GatedProcess::running(process.pid()));

    ASSERT_TRUE(kill_child(child));
    EXPECT_EQ(hook_runs, 1);
    EXPECT_TRUE(GatedProcess::running(process.pid()));
}

TEST_F(SandboxChildTest, KillSignalsARunningChildWithoutReapingIt) {
    GatedProcess process(7);
    SandboxChild child = sandboxed(process.pid());
    ASSERT_TRUE(kill_child(child));
    EXPECT_EQ(hook_runs, 1);
    EXPECT_EQ(state(child).exit_status, std::nullopt);
    ASSERT_TRUE(eventually([&] { return GatedProcess::unreaped_zombie(process.pid()); }));

    Result<int> status = wait_child(child, *runtime);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_TRUE(killed_by_sigkill(*status)) << *status;
    EXPECT_EQ(hook_runs, 1);
}

TEST_F(SandboxChildTest, KillCollectsAWaitTaskThatHasFinished) {
    GatedProcess process(7);
    SandboxChild child = sandboxed(process.pid());
    Result<std::optional<int>> waited = wait_child_for(child, *runtime, 10ms);
    ASSERT_TRUE(waited) << waited.error().text();
    EXPECT_EQ(*waited, std::nullopt);
    ASSERT_TRUE(state(child).wait_task);
    EXPECT_EQ(hook_runs, 0);

    process.open_gate();
    ASSERT_TRUE(eventually([&] { return task_finished(*state(child).wait_task); }));
    ASSERT_TRUE(kill_child(child));
    EXPECT_FALSE(state(child).wait_task);
    EXPECT_EQ(state(child).exit_status, kExitedWith7);  // a normal exit, not SIGKILL
    EXPECT_EQ(hook_runs, 1);
}

// The pending task owns the only chance to reap, so a poll has to look at the task and not call
// waitpid itself.
TEST_F(SandboxChildTest, TryWaitAfterACancelledWaitDefersToThePendingTask) {
    GatedProcess process(7);
    SandboxChild child = sandboxed(process.pid());
    ASSERT_EQ(describe(wait_child_for(child, *runtime, 10ms)), "running");

    Result<std::optional<int>> polled = try_wait_child(child);
    ASSERT_TRUE(polled) << polled.error().text();
    EXPECT_EQ(*polled, std::nullopt);
    EXPECT_TRUE(state(child).wait_task);

    process.open_gate();
    std::optional<int> status;
    ASSERT_TRUE(eventually([&] {
        Result<std::optional<int>> r = try_wait_child(child);
        if (!r) ADD_FAILURE() << r.error().text();  // a second waitpid would see ECHILD here
        status = r ? *r : std::nullopt;
        // Stops at the first error too, instead of repeating it until the ten seconds are up.
        return !r || status;
    }));
    EXPECT_EQ(status, kExitedWith7);
    EXPECT_FALSE(state(child).wait_task);
    EXPECT_EQ(hook_runs, 1);
}

// Two waits run out in a row and the third still gets the status. Were each to start its own
// waitpid, one would take the status and the others would fail.
TEST_F(SandboxChildTest, ALaterWaitAwaitsThePendingTask) {
    GatedProcess process(7);
    SandboxChild child = sandboxed(process.pid());
    ASSERT_EQ(describe(wait_child_for(child, *runtime, 10ms)), "running");
    ASSERT_EQ(describe(wait_child_for(child, *runtime, 10ms)), "running");
    EXPECT_EQ(hook_runs, 0);
    process.open_gate();
    Result<int> status = wait_child(child, *runtime);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, kExitedWith7);
    EXPECT_EQ(hook_runs, 1);
}

TEST_F(SandboxChildTest, HooksRunExactlyOnceWhicheverOperationReports) {
    GatedProcess process(7);
    SandboxChild child = sandboxed(process.pid());
    ASSERT_EQ(describe(try_wait_child(child)), "running");
    EXPECT_EQ(hook_runs, 0);
    ASSERT_TRUE(kill_child(child));
    EXPECT_EQ(hook_runs, 1);
    Result<int> status = wait_child(child, *runtime);
    ASSERT_TRUE(status);
    EXPECT_TRUE(killed_by_sigkill(*status));
    EXPECT_EQ(describe(try_wait_child(child)), "status " + std::to_string(*status));
    ASSERT_TRUE(kill_child(child));
    { SandboxChild released = std::move(child); }
    EXPECT_EQ(hook_runs, 1);
}

// The child already has the counting hook, so the list ends up as 1, the counter, 2, 3. The
// process is still running at release, which does not hold the hooks back.
TEST_F(SandboxChildTest, HooksRunInOrderAtReleaseWhenNoOperationRanThem) {
    std::vector<int> order;
    GatedProcess process(7);
    {
        SandboxChild child = sandboxed(process.pid());
        child.exit_hooks.push_back([&] { order.push_back(2); });
        child.exit_hooks.push_back([&] { order.push_back(3); });
        child.exit_hooks.insert(child.exit_hooks.begin(), [&] { order.push_back(1); });
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(hook_runs, 1);
}

// SIGPIPE is ignored so that writing to the closed pipe returns EPIPE instead of ending the test
// program.
TEST_F(SandboxChildTest, ReleaseRunsHooksThenClosesPipesAndRemovesTheFolderButLeavesTheProcess) {
    ::signal(SIGPIPE, SIG_IGN);
    std::string folder = "/tmp/norrow-child-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    // A file inside makes the folder non-empty, so a plain rmdir would not be enough to remove it.
    std::ofstream(folder + "/hsperfdata") << "x";
    // The process is forked before the pipe exists, so it can never hold the pipe's read end.
    GatedProcess process(7);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The test keeps the write end and the child gets the only read end, so a write shows whether
    // the child's end is still open.
    tarn::base::UniqueFd writer(fds[1]);

    bool folder_there_during_hook = false;
    bool pipe_open_during_hook = false;
    {
        SandboxChild child = sandboxed(process.pid());
        state(child).temp_dir = TempDir(folder);
        child.stdout_fd = tarn::base::UniqueFd(fds[0]);
        // Probes both resources from inside the hook: hooks may still use the folder and the
        // pipes, so those must be released afterwards.
        child.exit_hooks.push_back([&] {
            folder_there_during_hook = ::access(folder.c_str(), F_OK) == 0;
            pipe_open_during_hook = ::write(writer.get(), "x", 1) == 1;
        });
        // A pending wait task is dropped, not awaited.
        ASSERT_EQ(describe(wait_child_for(child, *runtime, 1ms)), "running");
    }
    EXPECT_TRUE(folder_there_during_hook);
    EXPECT_TRUE(pipe_open_during_hook);
    EXPECT_EQ(hook_runs, 1);
    struct stat st;
    EXPECT_EQ(::stat(folder.c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    // With no reader left the write must fail. errno is read straight after, before another call
    // can change it.
    EXPECT_EQ(::write(writer.get(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_TRUE(GatedProcess::running(process.pid()));
    process.open_gate();
}

TEST_F(SandboxChildTest, MoveAssignmentReleasesTheOverwrittenChild) {
    GatedProcess a(7);
    GatedProcess b(7);
    SandboxChild child = sandboxed(a.pid());
    int second_runs = 0;
    SandboxChild other = sandboxed(b.pid());
    other.exit_hooks = {[&] { ++second_runs; }};
    child = std::move(other);
    EXPECT_EQ(hook_runs, 1);
    EXPECT_EQ(second_runs, 0);
    EXPECT_EQ(child.pid(), b.pid());
    ASSERT_TRUE(kill_child(child));
    EXPECT_EQ(second_runs, 1);
}

TEST_F(SandboxChildTest, SystemErrorsAreReturnedWithoutContext) {
    // INT_MAX lies beyond every process id: no child of ours, and no process at all.
    SandboxChild not_ours = sandboxed(INT_MAX);
    Result<int> waited = wait_child(not_ours, *runtime);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().text(), "No child processes (os error 10)");
    EXPECT_EQ(waited.error().os_errno(), ECHILD);
    EXPECT_EQ(hook_runs, 0);  // hooks stay after a failed wait
    EXPECT_EQ(state(not_ours).exit_status, std::nullopt);
    EXPECT_FALSE(state(not_ours).wait_task);

    Result<std::optional<int>> polled = try_wait_child(not_ours);
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error().text(), "No child processes (os error 10)");
    EXPECT_EQ(hook_runs, 0);

    SandboxChild gone = sandboxed(INT_MAX);
    Status killed = kill_child(gone);
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error().text(), "No such process (os error 3)");
    EXPECT_EQ(hook_runs, 1);  // hooks run after a failed kill too
}

TEST_F(SandboxChildTest, AFailedWaitTaskIsCollectedAsItsError) {
    SandboxChild not_ours = sandboxed(INT_MAX);
    // The task fails at once; collecting it leaves the child without a status.
    ASSERT_TRUE(eventually([&] {
        auto r = wait_child_for(not_ours, *runtime, 10ms);
        return !r;
    }));
    // The failed task must be cleared, or the child would go on pointing at a task whose result
    // was already taken.
    EXPECT_FALSE(state(not_ours).wait_task);
    EXPECT_EQ(state(not_ours).exit_status, std::nullopt);
    EXPECT_EQ(hook_runs, 0);
}

}  // namespace
}  // namespace norrow
