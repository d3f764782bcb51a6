// A host that ignores SIGCHLD: the system reaps the children itself, so no exit code reaches the
// library. Once a check has found a child gone, every check and wait reports "No child processes",
// and a kill succeeds without signalling the pid again, which may already be another program's.
// The host records every kill the library sends.

#include <gtest/gtest.h>

#include <string>

#include "library_host.h"

namespace tarn::testing {
namespace {

constexpr char kGone[] = "No child processes (os error 10)";

// What the host prints for one engine environment; a child without sandbox adds its own contexts.
std::string engine_transcript(const std::string& env, bool unsandboxed) {
    const std::string check =
        "checking sandboxed child status: " +
        std::string(unsandboxed ? "checking unsandboxed child status: " : "") + kGone;
    const std::string wait = "waiting for sandboxed child: " +
                             std::string(unsandboxed ? "waiting for unsandboxed child: " : "") +
                             kGone;
    const std::string lines[] = {
        "try_wait 1, exited 0 success 0 has_code 0 code 0",
        "kill 1, signals to the pid 1: (none)",
        "try_wait 0: " + check,
        "try_wait 0: " + check,
        "wait 0: " + wait,
        "id 0",
        "kill 1, signals to the pid 1: (none)",
    };
    std::string out;
    for (const std::string& l : lines) out += env + ": " + l + "\n";
    return out;
}

TEST(IgnoredSigchldTest, AGoneChildIsReportedAlikeAndNeverSignalledAgain) {
    HostRun run = run_library_host({"ignored-sigchld", "0", TARN_FAKE_JAVA_PATH});
    EXPECT_EQ(run.output, std::string("launcher: try_wait 0\n"
                                      "launcher: kill 1, signals to the pid 1\n"
                                      "launcher: try_wait -1: ") +
                              kGone + "\nlauncher: try_wait -1: " + kGone +
                              "\nlauncher: kill 1, signals to the pid 1\n" +
                              engine_transcript("platform", false) +
                              engine_transcript("no-sandbox", true));
    EXPECT_TRUE(run.exited_normally()) << "wait status " << run.status;
}

}  // namespace
}  // namespace tarn::testing
