// Running tools with a time limit, and AppleScripts through the stand-in runner.
#include "src/core/commands.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/apple_script.h"
#include "tests/support/fixtures.h"

namespace tarn::updater {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

// Every test gets its own temporary folder, so leftovers of a run are visible.
class RunCommandTest : public ::testing::Test {
  protected:
    // Points TMPDIR at the test's own folder, so a run that takes its temporary place from the
    // environment leaves its files where leftStderrFiles can see them.
    void SetUp() override {
        const char* previous = std::getenv("TMPDIR");
        // The value is copied into a string before setenv runs, because the pointer from getenv
        // may no longer be valid once the variable changes. An unset variable becomes nullopt,
        // which keeps it apart from one set to empty text.
        saved = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("TMPDIR", temporary.path().c_str(), 1);
    }
    void TearDown() override {
        // An unset TMPDIR has to be unset again. Setting it to empty text instead would give later
        // tests in this process a different environment.
        if (saved) {
            ::setenv("TMPDIR", saved->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    // Looks at the top level of the temporary folder for names with the standard error prefix.
    // Other files that a test puts there, such as "pids" or "trapped", do not count as leftovers.
    bool leftStderrFiles() const {
        for (const auto& entry : fs::directory_iterator(temporary.path())) {
            if (entry.path().filename().string().starts_with("tarn-updater-stderr.")) return true;
        }
        return false;
    }
    // Gives the bare message of an ImageUpdateError, so that tests can compare it without the
    // printed wrapper, and the description of any other error. The result must hold an error, so
    // callers assert the failure first.
    static std::string message(const Result<>& result) {
        const ImageUpdateError* own = asImageUpdateError(result.error());
        return own != nullptr ? own->message : describe(result.error());
    }
    // Lives until the fixture is destroyed, which is after TearDown has pointed TMPDIR elsewhere.
    TempFolder temporary;
    std::optional<std::string> saved;
};

TEST_F(RunCommandTest, SuccessLeavesNothingBehind) {
    EXPECT_TRUE(runCommand("/bin/sh", {"-c", "echo out; echo err >&2; exit 0"}));
    EXPECT_FALSE(leftStderrFiles());
}

// Covers two cuts in a row: standard error is first limited to its last 4096 bytes, then the
// reduced text to its last 240 characters.
TEST_F(RunCommandTest, FailureCarriesTheReducedTailOfStandardError) {
    // 10,000 bytes in records of ten ("e0042/xyz\n"); paths become <path>.
    auto result =
        runCommand("/bin/sh", {"-c",
                               "i=0; while [ $i -lt 1000 ]; do printf 'e%04d/xyz\\n' $i >&2; "
                               "i=$((i+1)); done; exit 3"});
    ASSERT_FALSE(result);
    // The last 4096 bytes hold records 0591..0999 and the tail "0/xyz\n" of record 0590.
    std::string expected;
    // 4096 bytes are 409 whole records of ten and six bytes more, so the first whole record is
    // 1000 - 409 = 591. Each newline becomes the space before the next record, and the last
    // newline leaves nothing.
    for (int i = 591; i < 1000; ++i) {
        char record[16];
        std::snprintf(record, sizeof record, " e%04d<path>", i);
        expected += record;
    }
    expected = "0<path>" + expected;
    // Each piece such as " e0980<path>" has 12 characters, so 240 characters are exactly 20
    // pieces, records 0980 to 0999. The text then starts with a space, which stays because the cut
    // comes after the trimming; the message has two spaces after its colon.
    expected = expected.substr(expected.size() - 240);
    EXPECT_EQ(message(result), "Update command sh failed (exit 3): " + expected);
    EXPECT_FALSE(leftStderrFiles());
}

TEST_F(RunCommandTest, SilentFailureHasNothingAfterTheParenthesis) {
    auto result = runCommand("/bin/sh", {"-c", "exit 3"});
    ASSERT_FALSE(result);
    EXPECT_EQ(message(result), "Update command sh failed (exit 3)");
    EXPECT_FALSE(leftStderrFiles());
}

TEST_F(RunCommandTest, ALostExitStatusIsAFailureNeverASuccess) {
    // With SIGCHLD ignored the kernel reaps the tool itself and its status is gone.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &previous);
    auto result = runCommand("/bin/sh", {"-c", "exit 0"});
    // The old disposition returns before the first assertion. A failing ASSERT leaves the test at
    // once, and an ignored SIGCHLD would then spoil the exit statuses of the tests that follow.
    sigaction(SIGCHLD, &previous, nullptr);
    ASSERT_FALSE(result);
    // The tool ended with 0, but that cannot be known here, so -1 takes the place of the status.
    EXPECT_EQ(message(result), "Update command sh failed (exit -1)");
}

// The shell ignores SIGTERM and loops for ever, so it can be ended only by a signal that cannot be
// ignored. The limit of 1 second and the wait of 5 seconds make 6.
TEST_F(RunCommandTest, ToolIgnoringTerminateIsKilledFiveSecondsAfterTheLimit) {
    auto start = std::chrono::steady_clock::now();
    auto result = runCommand("/bin/sh", {"-c", "trap '' TERM; while :; do sleep 0.1; done"},
                             std::chrono::seconds(1));
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(result);
    EXPECT_EQ(message(result), "Update command sh timed out");
    // The lower bound shows that the full wait was given, with 0.1 seconds of tolerance. The upper
    // bound leaves 3 seconds for a busy machine.
    EXPECT_GE(elapsed, 5.9);
    EXPECT_LT(elapsed, 9.0);
    EXPECT_FALSE(leftStderrFiles());
}

TEST_F(RunCommandTest, ToolEndingOnTerminateIsNotWaitedFor) {
    auto start = std::chrono::steady_clock::now();
    auto result = runCommand("/bin/sleep", {"30"}, std::chrono::milliseconds(300));
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(result);
    EXPECT_EQ(message(result), "Update command sleep timed out");
    // Well above the limit of 0.3 seconds but below the five seconds granted to a tool that
    // ignores SIGTERM, so a run that sat out that wait would fail here.
    EXPECT_LT(elapsed, 4.0);
    EXPECT_FALSE(leftStderrFiles());
}

// At the time limit the signal reaches the tool's whole process group: a shell waiting for its
// child gets to run its traps, and whatever it leaves behind is ended with it.
TEST_F(RunCommandTest, AShellWaitingForItsChildRunsItsTrapsAtTheTimeLimit) {
    const fs::path trapped = temporary / "trapped";
    // The argument after the script becomes $0 inside it, so the path reaches the shell without
    // being quoted into the script text.
    auto result = runCommand(
        "/bin/sh",
        {"-c", "trap 'echo trapped > \"$0\"; exit 75' TERM; /bin/sleep 30", trapped.string()},
        std::chrono::milliseconds(500));
    ASSERT_FALSE(result);
    // The trap ends the shell with status 75, yet the message tells of the time limit: a timeout
    // takes precedence over the exit status.
    EXPECT_EQ(message(result), "Update command sh timed out");
    // A shell runs a trap only after its foreground child has ended. The file therefore shows that
    // the sleep of 30 seconds was ended too, not just the shell signalled.
    EXPECT_EQ(testing::readFile(trapped), "trapped\n");
}

TEST_F(RunCommandTest, NothingOfTheToolOutlivesTheTimeLimit) {
    const fs::path pids = temporary / "pids";
    // One child ignores SIGTERM and would live on once the shell is gone.
    auto result = runCommand(
        "/bin/sh",
        {"-c", "(trap '' TERM; exec /bin/sleep 30) & echo $! > \"$0\"; trap 'exit 75' TERM; wait",
         pids.string()},
        std::chrono::milliseconds(500));
    ASSERT_FALSE(result);
    EXPECT_EQ(message(result), "Update command sh timed out");
    const std::string child = testing::readFile(pids);
    // Without a process number the path below would be "/proc/" itself, which exists, and the
    // failure would wrongly blame the child.
    ASSERT_FALSE(child.empty());
    const fs::path proc = "/proc/" + child.substr(0, child.find('\n'));
    // A killed process keeps its /proc entry until its parent has reaped it, so the check allows
    // up to 200 times 10 ms, two seconds, for that.
    for (int waited = 0; waited < 200 && fs::exists(proc); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(fs::exists(proc)) << "the child that ignored SIGTERM lives on";
}

TEST_F(RunCommandTest, LaunchFailureIsThePlatformError) {
    auto result = runCommand((temporary.path() / "no-such-tool").string(), {});
    ASSERT_FALSE(result);
    ASSERT_TRUE(isPosixError(result.error())) << describe(result.error());
    // A tool that could not be started has no exit status, so the error carries the system's code
    // instead of an "Update command" message. The assertion before makes std::get valid, which
    // would throw for another kind of error.
    EXPECT_EQ(std::get<SystemError>(result.error()).code, ENOENT);
    EXPECT_FALSE(leftStderrFiles());
}

TEST_F(RunCommandTest, InvalidUtf8IsRepaired) {
    // The shell's printf turns the octal escape into the byte 0xFF, which cannot occur in UTF-8.
    // It comes back as U+FFFD, the three bytes EF BF BD, and the text around it stays.
    auto result = runCommand("/bin/sh", {"-c", "printf 'bad \\377 byte' >&2; exit 1"});
    ASSERT_FALSE(result);
    EXPECT_EQ(message(result), "Update command sh failed (exit 1): bad \xef\xbf\xbd byte");
}

class AppleScriptRunTest : public ::testing::Test {
  protected:
    // The prompt's answer sits in the process environment, so it is removed after each test;
    // otherwise an "approve" would carry over to the next one.
    void TearDown() override { ::unsetenv(mac::adminPromptVariable); }
};

// The exit status of the shell becomes the error number, and its standard error becomes the
// message without the newline that echo adds.
TEST_F(AppleScriptRunTest, ShellFailureIsAnErrorWithStatusAndErrorOutput) {
    auto script = mac::AppleScript::compile("do shell script \"echo oops >&2; exit 65\"");
    ASSERT_TRUE(script);
    auto outcome = script->execute();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().number, 65);
    EXPECT_EQ(outcome.error().message, "oops");
}

TEST_F(AppleScriptRunTest, PromptAnswerDecidesAdministratorRuns) {
    TempFolder folder;
    // The command creates this file, so its existence tells whether the command really ran,
    // whatever the result says.
    fs::path witness = folder / "ran";
    std::string source = "do shell script \"touch '" + witness.string() +
                         "'\" with administrator privileges with prompt \"Allow?\"";
    ::setenv(mac::adminPromptVariable, "cancel", 1);
    PrivilegedScriptResult cancelled = runPrivilegedAppleScript(source);
    EXPECT_FALSE(cancelled.succeeded);
    // -128 is AppleScript's number for a cancelled dialog, which sets a refusal by the user apart
    // from a failed command.
    EXPECT_EQ(cancelled.errorNumber, std::optional<int>(-128));
    EXPECT_FALSE(fs::exists(witness));

    ::setenv(mac::adminPromptVariable, "approve", 1);
    PrivilegedScriptResult approved = runPrivilegedAppleScript(source);
    EXPECT_TRUE(approved.succeeded);
    EXPECT_EQ(approved.errorNumber, std::nullopt);
    EXPECT_EQ(approved.errorMessage, std::nullopt);
    EXPECT_TRUE(fs::exists(witness));
}

TEST_F(AppleScriptRunTest, PrivilegedFailureCarriesNumberAndMessage) {
    ::setenv(mac::adminPromptVariable, "approve", 1);
    PrivilegedScriptResult failed = runPrivilegedAppleScript(
        "do shell script \"echo 'no such file' >&2; exit 1\" with administrator privileges");
    EXPECT_FALSE(failed.succeeded);
    EXPECT_EQ(failed.errorNumber, std::optional<int>(1));
    EXPECT_EQ(failed.errorMessage, std::optional<std::string>("no such file"));

    // The tell block is not closed, so this text is no valid script. The failure arrives through
    // the same fields as that of a command, with a negative number instead of an exit status.
    PrivilegedScriptResult broken = runPrivilegedAppleScript("tell application \"Finder\"");
    EXPECT_FALSE(broken.succeeded);
    EXPECT_EQ(broken.errorNumber, std::optional<int>(-2741));
}

}  // namespace
}  // namespace tarn::updater
