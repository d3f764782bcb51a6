/*
 * Forks real children and checks that the status filled in by wait_pid decodes to an exit code or
 * to a signal number, with the other one empty. One test reaps children that end by themselves;
 * the other holds a child on a pipe, so that polling it, letting it go, reaping it and asking
 * again happen in a fixed order.
 */
#include "base/child_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>

namespace tarn::base {
namespace {

// A child that ends by itself: with `code`, or by `signal` when it is nonzero.
pid_t start_child(int code, int signal) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // With the default action these signals end the child here, so _exit is reached just by
        // the rows with signal 0.
        if (signal != 0) ::raise(signal);
        ::_exit(code);
    }
    return pid;
}

TEST(ChildWaitTest, StatusTellsAnExitFromTheSignalThatEndedTheProcess) {
    struct Case {
        int code;
        int signal;
        std::optional<int> exit_status;
        std::optional<int> terminating_signal;
    };
    const Case cases[] = {
        {0, 0, 0, std::nullopt},
        {3, 0, 3, std::nullopt},
        {255, 0, 255, std::nullopt},
        {0, SIGKILL, std::nullopt, SIGKILL},
        {0, SIGTERM, std::nullopt, SIGTERM},
    };
    for (const Case& c : cases) {
        const pid_t pid = start_child(c.code, c.signal);
        ASSERT_GT(pid, 0);
        int status = -1;
        ASSERT_EQ(wait_pid(pid, status, 0), pid);
        EXPECT_EQ(exit_status_of(status), c.exit_status) << c.code << " " << c.signal;
        EXPECT_EQ(terminating_signal_of(status), c.terminating_signal) << c.code << " " << c.signal;
    }
}

TEST(ChildWaitTest, PollingARunningChildYieldsZeroAndAStrangerFails) {
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        char byte;
        ::close(gate[1]);
        (void)!::read(gate[0], &byte, 1);
        ::_exit(0);
    }
    ::close(gate[0]);
    int status = -1;
    // The child sits in read as long as this process holds the write end; closing that end gives
    // it end of file, so the blocking wait can return.
    EXPECT_EQ(wait_pid(pid, status, WNOHANG), 0);
    ::close(gate[1]);
    EXPECT_EQ(wait_pid(pid, status, 0), pid);
    EXPECT_EQ(exit_status_of(status), 0);
    // The wait above has already reaped this pid.
    EXPECT_EQ(wait_pid(pid, status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace tarn::base
