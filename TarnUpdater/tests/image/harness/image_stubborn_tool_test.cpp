// A tool of the helper copy that ignores the termination signals (the stand-in codesign, paused on
// its way out on the copy's check of the new image) when the update is ended: by the script's time
// limit, or by a termination signal to the script's process group. Once the update has ended no
// process of it is left: neither the copy nor its tool. Run as root.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "src/core/commands.h"
#include "src/identity/identity.h"
#include "src/scripts/image_install_script.h"
#include "tests/image/harness/image_harness_support.h"
#include "tests/support/updater_program.h"

namespace tarn::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing::harness;
using testing::eventually;
using testing::readFile;
using testing::TempDir;

// The paused tool would end on its own 30 s after it paused; what is ended with the update goes
// well before that.
constexpr auto goneWithin = 10s;

struct StubbornToolCase {
    const char* name;
    std::optional<int> signalToTheScript;  // none: the script's time limit ends it
    std::chrono::seconds timeLimit;        // long enough to reach the paused codesign
    std::string failure;
};

void PrintTo(const StubbornToolCase& stubborn, std::ostream* out) { *out << stubborn.name; }

std::optional<pid_t> parentOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("PPid:")) return static_cast<pid_t>(std::stol(line.substr(5)));
    }
    return std::nullopt;
}

class ImageAttackStubbornToolTest : public ::testing::TestWithParam<StubbornToolCase> {
  protected:
    void SetUp() override {
        ASSERT_EQ(::geteuid(), 0u) << "runs as the harness's root";
        ASSERT_TRUE(fs::is_directory("/private/tmp")) << "run inside the harness";
        ASSERT_NO_FATAL_FAILURE(useScratchKeychain(scratch_.path()));
        updater_ = signedUpdaterCopy(scratch_.path());
        makeLauncher(payload(), "1.2.394", teamName, "new resource");
        makeLauncher(installed, "1.2.393", teamName);
        before_ = treeState(installed);
        fs::create_directories(pauses());
    }

    void TearDown() override {
        for (const auto& entry : fs::directory_iterator(applications)) fs::remove_all(entry.path());
    }

    fs::path payload() const { return scratch_ / "staging/mac-delta-1/Tarn.app"; }
    fs::path pauses() const { return scratch_ / "pause"; }

    // The image install script for the update 1.2.393 to 1.2.394, run by root.
    std::string installScript() const {
        return imageInstallCommand(payload().native(), installed.native(), "0.2.0.394",
                                   updater_.native(), codeHash(updater_).value_or(""), "root");
    }

    // Every paused codesign goes on except the copy's check of new.app, which stays paused: its
    // pid, once it is there.
    std::optional<pid_t> copysPausedCodesign() {
        for (const auto& entry : fs::directory_iterator(pauses())) {
            if (entry.path().extension() != ".paused") continue;
            const pid_t pid = static_cast<pid_t>(std::stol(entry.path().stem().native()));
            if (!seen_.insert(pid).second) continue;
            std::istringstream lines(readFile(entry.path()));
            std::string last;
            for (std::string line; std::getline(lines, line);) last = line;
            if (last == "new.app") return pid;
            testing::writeFile(pauses() / (std::to_string(pid) + ".go"), "");
        }
        return std::nullopt;
    }

    TempDir scratch_;
    fs::path updater_;
    std::string before_;
    std::set<pid_t> seen_;
};

TEST_P(ImageAttackStubbornToolTest, NoProcessOfTheUpdateOutlivesIt) {
    const StubbornToolCase& stubborn = GetParam();
    ::setenv("TARN_TOOL_PAUSE", "codesign", 1);
    ::setenv("TARN_TOOL_PAUSE_DIR", pauses().c_str(), 1);
    ::setenv("TARN_TOOL_PAUSE_IGNORES_TERMINATION", "1", 1);
    Result<> outcome;
    std::thread update([&] {
        outcome = runCommand("/bin/sh", {"-c", installScript()}, stubborn.timeLimit);
    });
    std::optional<pid_t> paused;
    EXPECT_TRUE(eventually([&] { return (paused = copysPausedCodesign()).has_value(); }, 30s))
        << "the copy's codesign never paused";
    // The copy runs the codesign, the script runs the copy and leads the group of both.
    const pid_t codesign = paused.value_or(0);
    const pid_t copy = codesign > 0 ? parentOf(codesign).value_or(0) : 0;
    const pid_t script = copy > 0 ? parentOf(copy).value_or(0) : 0;
    const std::vector<std::string> copysWords =
        copy > 0 ? commandLineOf(copy) : std::vector<std::string>();
    if (script > 0 && stubborn.signalToTheScript) ::kill(-script, *stubborn.signalToTheScript);
    update.join();
    ::unsetenv("TARN_TOOL_PAUSE");
    ::unsetenv("TARN_TOOL_PAUSE_DIR");
    ::unsetenv("TARN_TOOL_PAUSE_IGNORES_TERMINATION");
    ASSERT_GT(codesign, 0);
    ASSERT_GT(copy, 0);
    ASSERT_GE(copysWords.size(), 2u);
    EXPECT_EQ(copysWords[1], "--replace-image");
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(isImageUpdateError(outcome.error(), stubborn.failure)) << describe(outcome.error());
    EXPECT_TRUE(eventually([&] { return processGone(copy); }, goneWithin))
        << "the helper copy outlived the update";
    EXPECT_TRUE(eventually([&] { return processGone(codesign); }, goneWithin))
        << "the copy's codesign, which ignores termination signals, outlived the update";
    if (!processGone(codesign)) ::kill(codesign, SIGKILL);
    EXPECT_EQ(stagingFolders(), "");
    EXPECT_EQ(treeState(installed), before_);
}

// The shell reports how the copy ended (killed by the signal it was sent) after the failure.
INSTANTIATE_TEST_SUITE_P(
    Ends, ImageAttackStubbornToolTest,
    ::testing::Values(
        StubbornToolCase{"TheScriptsTimeLimit", std::nullopt, 8s, "Update command sh timed out"},
        StubbornToolCase{"TerminateToTheScript", SIGTERM, 60s,
                         "Update command sh failed (exit 75): Terminated"},
        StubbornToolCase{"InterruptToTheScript", SIGINT, 60s, "Update command sh failed (exit 75)"},
        StubbornToolCase{"HangUpToTheScript", SIGHUP, 60s,
                         "Update command sh failed (exit 75): Hangup"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarn::updater
