// The exported functions when no thread can be started (the user's process limit, or
// pthread_create failing with EAGAIN): every call reports it and returns; none ends the host.
// Each case runs in a host process of its own whose pthread_create fails on demand.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "library_host.h"

namespace tarn::testing {
namespace {

constexpr char kNoRuntime[] =
    "creating sandbox runtime: Resource temporarily unavailable (os error 11)";
constexpr char kZeroStats[] = "{\"prepareMs\":0,\"spawnMs\":0,\"elevatedMs\":0,\"errorCode\":0}";

struct ExhaustionCase {
    const char* scenario;
    std::string transcript;
};

void PrintTo(const ExhaustionCase& c, std::ostream* out) { *out << c.scenario; }

std::string line(const std::string& call) { return call + ": " + kNoRuntime + "\n"; }
std::string failed_spawn() { return line("spawn 1, child null") + "stats " + kZeroStats + "\n"; }

// The failed runtime is kept as text: init, spawn and kill report it, and go on reporting it once
// threads can be made again.
const std::string kLauncherAgain =
    "threads work again\n" + line("init 1") + failed_spawn() + line("kill 0");

// What the host prints for one environment in "kill-beside-a-blocked-wait".
std::string beside_a_blocked_wait(const std::string& env, const std::string& unsandboxed_context) {
    const std::string killed = "exited 1 success 0 has_code 0 code 0";
    const std::string lines[] = {
        "wait for A on a pool thread 1",
        "kill B 1: (none)",
        "B ended 1, " + killed,
        "wait C 0: waiting for sandboxed child: " + unsandboxed_context + "background task failed",
        "kill C 1: (none)",
        "wait A 1, " + killed,
    };
    std::string out;
    for (const std::string& l : lines) out += env + ": " + l + "\n";
    return out;
}

class ThreadExhaustionTest : public ::testing::TestWithParam<ExhaustionCase> {};

TEST_P(ThreadExhaustionTest, EveryCallReportsAndTheHostGoesOn) {
    HostRun run = run_library_host({GetParam().scenario, "0", TARN_FAKE_JAVA_PATH});
    EXPECT_EQ(run.output, GetParam().transcript);
    EXPECT_TRUE(run.exited_normally()) << "wait status " << run.status;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ThreadExhaustionTest,
    ::testing::Values(
        ExhaustionCase{"launcher-without-threads",
                       line("init 1") + failed_spawn() + line("kill 0") + kLauncherAgain},
        // A spawn without init makes the shared objects itself and keeps the same failure.
        ExhaustionCase{"spawn-without-threads",
                       failed_spawn() + line("init 1") + line("kill 0") + kLauncherAgain},
        // The engine's environments start no thread; the spawner thread and the pool report that
        // they could not start, and the next call that needs them starts them.
        ExhaustionCase{
            "engine-without-threads",
            "create_env 1: (none)\n"
            "create_noop_env 1: (none)\n"
            "platform spawn 0: spawning sandboxed child: starting the command spawner thread: "
            "Resource temporarily unavailable (os error 11)\n"
            "no-sandbox spawn 1: (none)\n"
            "wait 0, exited 0 code 0: waiting for sandboxed child: waiting for unsandboxed child: "
            "background task failed\n"
            "threads work again\n"
            "wait 1, exited 1 code 0: (none)\n"
            "platform spawn 1: (none)\n"
            "wait 1, exited 1 code 0: (none)\n"},
        // A job that gets no thread never waits for one that is busy: with a wait for child A
        // holding the pool's thread, a kill of child B is sent from the caller's thread, and a
        // wait for child C fails at once.
        ExhaustionCase{"kill-beside-a-blocked-wait",
                       beside_a_blocked_wait("platform", "") +
                           beside_a_blocked_wait("no-sandbox", "waiting for unsandboxed child: ")},
        ExhaustionCase{"launcher-kill-without-threads", "kill 1: \ntry_wait 1, code -1\n"}),
    [](const auto& info) {
        std::string name;
        for (char c : std::string(info.param.scenario)) {
            if (c != '-') name += c;
        }
        return name;
    });

}  // namespace
}  // namespace tarn::testing
