// The argument checks of window mode, run as a process: what is refused shows "invalid" and
// writes nothing; what passes enters the preparing state.
#include <gtest/gtest.h>

#include <thread>

#include "tests/window/support/window_support.h"

namespace tarn::window_test {
namespace {

// Has the form the accepted cases pass: 64 lower-case hex digits. The refused digest cases change
// one property each: length (63 or 65), letter case, or a single letter outside a to f.
const std::string digest(64, 'a');
// The blank and the brackets are deliberate: the accepted cases use this path, so they also show
// that such characters in a launcher path are not refused.
const std::string launcherApp = "/Applications/Tarn (Gannet).app";

// A staging layout, so that a result that should not be written would show up.
struct Staging {
    // Must stay the first member: the paths below are computed from it in declaration order. Its
    // destructor removes the whole tree.
    TempFolder folder{"tarn-window-args-"};
    fs::path staging = folder.path() / ".tarn/update/staging";
    fs::path package = staging / "tarn.pkg";
    fs::path image = staging / "mac-delta-1/Tarn.app";

    // writeFile creates missing parent folders, so the staging and mac-delta-1 folders come into
    // being here. The image's JSON file lies beside Tarn.app, not inside it.
    Staging() {
        writeFile(package, "package");
        writeFile(staging / "mac-delta-1/mac-app-image.json", "{}");
        fs::create_directories(image / "Contents");
    }
};

// Member order matters in both directions. The socket lives in the fixture's folder, so the folder
// must exist first; on destruction the updater is killed and reaped before the socket is closed
// and the folder removed.
struct UpdaterRun {
    Staging fixture;
    ControlListener control{fixture.folder.path() / "control.sock"};
    std::optional<Process> updater;

    // A failed ASSERT leaves this helper, not the calling test. The test then stops at its own
    // check, because waitFor() returns empty at once when there is no connection.
    void start(const std::vector<std::string>& arguments) {
        updater.emplace(updaterExecutable(TARN_UPDATER_BUNDLE), arguments,
                        std::map<std::string, std::string>{
                            {"TARN_UPDATER_CONTROL", control.socketPath().string()}},
                        fixture.folder.path(), "updater");
        // Nothing can be read or sent before this succeeds. On failure the message carries what
        // the updater wrote to stderr.
        ASSERT_TRUE(control.accept(10s)) << updater->errors();
    }
};

// The fields follow the order in which windowState() fills them: status, progress, retry, retry
// title, open, open title, close. Status and titles are text keys, not the wording on screen.
const WindowState rejectedState{"invalid", "still", "hidden", "retry", "hidden", "open", "enabled"};
// Close is disabled here but enabled in the rejected state; the two tests below check the matching
// behaviour by sending "close".
const WindowState preparingState{"preparing", "animating", "hidden",  "retry",
                                 "hidden",    "open",      "disabled"};

// Placeholders in a case's arguments: PKG, IMG (payload paths of the fixture), PID (a running
// stand-in launcher's process id).
std::vector<std::string> resolve(const std::vector<std::string>& pattern, const Staging& fixture,
                                 pid_t pid) {
    std::vector<std::string> args;
    for (const std::string& arg : pattern) {
        // A placeholder must be the whole argument; it is not replaced inside a longer string.
        if (arg == "PKG") {
            args.push_back(fixture.package.string());
        } else if (arg == "PKG-UPPER") {
            // The fixture writes tarn.pkg only, so on a case-sensitive file system this path names
            // no file. The case is about the spelling of the extension.
            args.push_back((fixture.staging / "tarn.PKG").string());
        } else if (arg == "IMG") {
            args.push_back(fixture.image.string());
        } else if (arg == "PID") {
            args.push_back(std::to_string(pid));
        } else {
            // Other arguments pass through unchanged, so the empty string of PidEmpty reaches the
            // updater as a real, empty argument rather than being dropped.
            args.push_back(arg);
        }
    }
    return args;
}

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> args;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of a dump of the object's bytes.
void PrintTo(const ArgumentsCase& c, std::ostream* out) { *out << c.name; }

using RejectedCase = ArgumentsCase;
using AcceptedCase = ArgumentsCase;

class WindowArgumentsRejected : public ::testing::TestWithParam<RejectedCase> {};

// Starts the updater with one bad argument list, checks the first state it reports, then checks
// that it stays idle until it is told to close.
TEST_P(WindowArgumentsRejected, ShowsInvalidWritesNothingAndStaysUntilClosed) {
    UpdaterRun run;
    // A live process id keeps PID valid, so a refusal comes from what the case varies. Declared
    // after run, the launcher is destroyed first, while the folder with its output files still
    // exists.
    Process launcher(TARN_LAUNCHER_STAND_IN, {"never"}, {}, run.fixture.folder.path(), "launcher");
    ASSERT_TRUE(launcher.waitForOutputLine("ready", 10s));
    run.start(resolve(GetParam().args, run.fixture, launcher.pid()));

    auto state = run.control.waitFor([](const json& e) { return e["event"] == "state"; }, 10s);
    ASSERT_TRUE(state);
    EXPECT_EQ(windowState(*state), rejectedState);
    EXPECT_EQ((*state)["window"], "shown");

    // Nothing happens after the refusal: no further state, no result, no log line.
    EXPECT_FALSE(run.control.next(1500ms));
    // next() also returns empty when the connection ends. This check tells a silent updater from
    // one that has exited; a timeout of zero looks once without waiting.
    EXPECT_FALSE(run.updater->wait(0ms));
    EXPECT_EQ(resultFile(run.fixture.staging), "<none>");
    EXPECT_FALSE(fs::exists(run.fixture.staging / "mac-delta-1/mac-delta-failed"));
    EXPECT_EQ(run.updater->errors(), "");

    // A refusal is not reported through the exit status: after the close the updater ends with 0.
    run.control.send("close");
    EXPECT_TRUE(run.control.waitForEnd(10s));
    EXPECT_EQ(run.updater->wait(10s), std::optional<int>(0));
}

// The full package form has five arguments: package, digest, process id, launcher, version. The
// image form puts "--app-image" and a path in the first two places. Most cases spoil one place of
// a full form: 2147483648 is one above the largest signed 32-bit value, and 63 times "a" plus "g"
// keeps the length of 64 so that the letter alone is wrong. Case names become test names, so they
// must be unique and hold letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowArgumentsRejected,
    ::testing::Values(
        RejectedCase{"NoArguments", {}},
        RejectedCase{"FourArguments", {"PKG", digest, "PID", launcherApp}},
        RejectedCase{"SixArguments", {"PKG", digest, "PID", launcherApp, "0.2.0.394", "x"}},
        RejectedCase{"ImageFormWithFourArguments", {"--app-image", "IMG", "PID", launcherApp}},
        RejectedCase{"RelativePackage", {"tarn.pkg", digest, "PID", launcherApp, "0.2.0.394"}},
        RejectedCase{"PackageWithoutPkgExtension",
                     {"/tmp/tarn.zip", digest, "PID", launcherApp, "0.2.0.394"}},
        RejectedCase{"DigestInUpperCase",
                     {"PKG", std::string(64, 'A'), "PID", launcherApp, "0.2.0.394"}},
        RejectedCase{"DigestOf63Digits",
                     {"PKG", std::string(63, 'a'), "PID", launcherApp, "0.2.0.394"}},
        RejectedCase{"DigestOf65Digits",
                     {"PKG", std::string(65, 'a'), "PID", launcherApp, "0.2.0.394"}},
        RejectedCase{"DigestWithNonHexLetter",
                     {"PKG", std::string(63, 'a') + "g", "PID", launcherApp, "0.2.0.394"}},
        RejectedCase{"PidOne", {"PKG", digest, "1", launcherApp, "0.2.0.394"}},
        RejectedCase{"PidZero", {"PKG", digest, "0", launcherApp, "0.2.0.394"}},
        RejectedCase{"PidNegative", {"PKG", digest, "-5", launcherApp, "0.2.0.394"}},
        RejectedCase{"PidEmpty", {"PKG", digest, "", launcherApp, "0.2.0.394"}},
        RejectedCase{"PidWithLeadingBlank", {"PKG", digest, " 42", launcherApp, "0.2.0.394"}},
        RejectedCase{"PidAboveInt32", {"PKG", digest, "2147483648", launcherApp, "0.2.0.394"}},
        RejectedCase{"PidWithTrailingLetter", {"PKG", digest, "42x", launcherApp, "0.2.0.394"}},
        RejectedCase{"LauncherWithUpperCaseApp",
                     {"PKG", digest, "PID", "/Applications/Tarn.APP", "0.2.0.394"}},
        RejectedCase{"LauncherWithSlashAfterApp",
                     {"PKG", digest, "PID", "/Applications/Tarn.app/", "0.2.0.394"}},
        RejectedCase{"RelativeLauncher", {"PKG", digest, "PID", "Tarn.app", "0.2.0.394"}},
        RejectedCase{"VersionWithEmptyNumber", {"PKG", digest, "PID", launcherApp, "0.2..394"}},
        RejectedCase{"VersionWithCommand",
                     {"PKG", digest, "PID", launcherApp, "0.2.0.394;touch bad"}},
        RejectedCase{"ImageWithUpperCaseApp",
                     {"--app-image", "/tmp/Tarn.APP", "PID", launcherApp, "0.2.0.394"}},
        RejectedCase{"ImageWithSlashAfterApp",
                     {"--app-image", "/tmp/Tarn.app/", "PID", launcherApp, "0.2.0.394"}},
        RejectedCase{"RelativeImage", {"--app-image", "Tarn.app", "PID", launcherApp, "0.2.0.394"}},
        RejectedCase{"ImageWithBadVersion", {"--app-image", "IMG", "PID", launcherApp, "1.2"}},
        RejectedCase{"ImageWithPidOne", {"--app-image", "IMG", "1", launcherApp, "0.2.0.394"}}),
    [](const ::testing::TestParamInfo<RejectedCase>& info) { return info.param.name; });

class WindowArgumentsAccepted : public ::testing::TestWithParam<AcceptedCase> {};

// The launcher never quits here, so the job stays in its wait; a quit request is refused.
TEST_P(WindowArgumentsAccepted, EntersPreparingAndRefusesToQuit) {
    UpdaterRun run;
    Process launcher(TARN_LAUNCHER_STAND_IN, {"never"}, {}, run.fixture.folder.path(), "launcher");
    ASSERT_TRUE(launcher.waitForOutputLine("ready", 10s));
    run.start(resolve(GetParam().args, run.fixture, launcher.pid()));

    auto state = run.control.waitFor([](const json& e) { return e["event"] == "state"; }, 10s);
    ASSERT_TRUE(state);
    EXPECT_EQ(windowState(*state), preparingState);

    run.control.send("quit");
    // Events that do not match are passed over but stay in history(), which the check of the first
    // event below relies on.
    auto answer = run.control.waitFor([](const json& e) { return e["event"] == "terminate"; }, 5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["reply"], "cancel");
    run.control.send("close");
    auto closed = run.control.waitFor([](const json& e) { return e["event"] == "close"; }, 5s);
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["closed"], false);
    // The refused quit and close must not end the process a moment later either.
    EXPECT_FALSE(run.updater->wait(500ms));
    // waitFor() skips events, so the state found above need not have been the first one. This pins
    // that the very first event was already the preparing state.
    EXPECT_EQ(windowState(run.control.history().front()), preparingState);
    // The job waits for a launcher that never quits, so the updater has to be killed. Process
    // reports death by signal as 128 plus the number, here 128 + 9 = 137.
    run.updater->kill(SIGKILL);
    EXPECT_EQ(run.updater->wait(10s), std::optional<int>(128 + SIGKILL));
}

// The last case marks the lower bound for versions: "1.2.3" passes, while "1.2" is among the
// refused ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowArgumentsAccepted,
    ::testing::Values(
        AcceptedCase{"PackageForm", {"PKG", digest, "PID", launcherApp, "0.2.0.394"}},
        AcceptedCase{"PackageExtensionInCapitals",
                     {"PKG-UPPER", digest, "PID", launcherApp, "0.2.0.394"}},
        AcceptedCase{"ImageForm", {"--app-image", "IMG", "PID", launcherApp, "0.2.0.394"}},
        AcceptedCase{"ThreeNumberVersion", {"PKG", digest, "PID", launcherApp, "1.2.3"}}),
    [](const ::testing::TestParamInfo<AcceptedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarn::window_test
