#include "base/retry_after_signal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace tarn::base {
namespace {

// A call that plays back one outcome per call: a result, or -1 with the errno given.
struct ScriptedCall {
    struct Outcome {
        long result;
        int error;
    };
    std::vector<Outcome> outcomes;
    size_t calls = 0;
    long operator()(int argument) {
        EXPECT_EQ(argument, 7);
        const Outcome& next = outcomes.at(calls++);
        errno = next.error;
        return next.result;
    }
};

TEST(RetryAfterSignalTest, RetriesOnlyWhileTheCallFailsWithEintr) {
    struct Case {
        std::vector<ScriptedCall::Outcome> outcomes;
        long result;
        int error;  // errno after the last call
        size_t calls;
    };
    const Case cases[] = {
        {{{5, 0}}, 5, 0, 1},
        {{{-1, EINTR}, {-1, EINTR}, {3, 0}}, 3, 0, 3},
        {{{-1, EINTR}, {-1, EBADF}, {3, 0}}, -1, EBADF, 2},
        {{{-1, EAGAIN}}, -1, EAGAIN, 1},
        {{{-2, EINTR}}, -2, EINTR, 1},  // only -1 means failure
    };
    for (const Case& c : cases) {
        ScriptedCall call{c.outcomes};
        EXPECT_EQ(retry_after_signal(call, 7), c.result);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(call.calls, c.calls);
    }
}

}  // namespace
}  // namespace tarn::base
