// Window mode end to end, inside the harness, as the launcher starts the updater: a signed
// temporary copy of the updater, a stand-in launcher, a staging folder and /Applications.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/code_signature.h"
#include "tests/support/file_sha256.h"
#include "tests/window/support/window_support.h"

namespace tarn::window_test {
namespace {

using test_support::sha256Of;

// Both identities take this one value for the parenthesised part of their name and for their team
// field, so the two cannot drift apart.
const std::string team = "ABCDE12345";
const mac::SigningIdentity applicationIdentity{"Developer ID Application: Tarn Test (" + team + ")",
                                               team, mac::SignatureKind::DeveloperIDApplication};
// Packages are signed with this identity, while the launcher bundles and the updater copy use the
// application identity. Both have to be in the keychain before either kind is signed.
const mac::SigningIdentity installerIdentity{"Developer ID Installer: Tarn Test (" + team + ")",
                                             team, mac::SignatureKind::DeveloperIDInstaller};
const fs::path applications = "/Applications";
// The same bundle name is spelled out again in makePackage and in relaunchedInstalled, so a change
// here has to be made there too.
const fs::path installedLauncher = "/Applications/Tarn (Gannet).app";
const std::string launcherExecutable = "Tarn (Gannet)";
// Compared with bundle versions by more than equality: a bundle versioned 1.2.394 installs against
// this target, while 1.2.395 is refused in image form with "Unexpected update version".
const std::string targetVersion = "0.2.0.394";

// The arguments go into the XML unescaped, so they must hold no markup characters such as & or <.
std::string infoPlist(const std::string& identifier, const std::string& version,
                      const std::string& executable) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" +
           identifier + "</string><key>CFBundleShortVersionString</key><string>" + version +
           "</string><key>CFBundleExecutable</key><string>" + executable +
           "</string><key>CFBundlePackageType</key><string>APPL</string></dict></plist>\n";
}

// The short version in a bundle's Info.plist, read as text.
std::string versionIn(const fs::path& bundle) {
    std::string plist = readFile(bundle / "Contents/Info.plist");
    std::string key = "<key>CFBundleShortVersionString</key><string>";
    size_t at = plist.find(key);
    if (at == std::string::npos) return "<none>";
    at += key.size();
    // After the jump over the key, at is the first character of the value. For "1.2.394</string>"
    // the next '<' is 7 characters on, so the result is "1.2.394".
    return plist.substr(at, plist.find('<', at) - at);
}

// The values are positional. After the status key and the animation come the retry button's
// visibility and title, then the same pair for the open button. The last value is "disabled" in
// the states where work is under way and "enabled" in those that wait for the user.
const WindowState installingState{"installing", "animating", "hidden",  "retry",
                                  "hidden",     "open",      "disabled"};

// Each test builds a package or an image payload, takes the pid of a launcher, starts the updater
// with both and then follows its status events over the control socket. What the updater did is
// judged afterwards from the result file in staging, the two logs and the contents of
// /Applications.
class WindowEndToEnd : public ::testing::Test {
  protected:
    // Must stay the first member: the paths below are initialised from it in declaration order,
    // and it is destroyed after the processes and the listener that use it.
    TempFolder root{"tarn-window-e2e-"};
    fs::path keychain = root.path() / "keychain";
    fs::path staging = root.path() / "home/.tarn/update/staging";
    fs::path package = staging / "tarn.pkg";
    // Holds the payload bundle and, beside it, the image description and the marker that a failed
    // image install can leave.
    fs::path payloadFolder = staging / "mac-delta-1";
    fs::path payload = payloadFolder / "Tarn.app";
    fs::path launcherLog = root.path() / "launcher.log";
    fs::path openLog = root.path() / "open.log";
    fs::path copyFolder;
    fs::path updaterBundle;
    // Created in SetUp because its socket lies under root; the processes below are empty until a
    // test starts them.
    std::unique_ptr<ControlListener> control;
    std::optional<Process> updater;
    std::optional<Process> launcher;

    void SetUp() override {
        // Root could read the write-only lock file in CancelledPromptInImageForm, and the install
        // would then have no need of the administrator prompt that the test expects.
        ASSERT_NE(geteuid(), 0u) << "runs as the harness's test user";
        ASSERT_TRUE(fs::is_directory(applications));
        ASSERT_TRUE(mac::addSigningIdentity(keychain, applicationIdentity));
        ASSERT_TRUE(mac::addSigningIdentity(keychain, installerIdentity));
        fs::create_directories(staging);
        // The launcher starts the updater from a temporary copy, which the updater removes on quit.
        std::string pattern = (fs::temp_directory_path() / "tarn-updater-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the string has to be writable and
        // afterwards holds the path of the new folder.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Resolves links in the temporary path, such as /var, which leads to /private/var on
        // macOS.
        copyFolder = fs::canonical(pattern);
        updaterBundle = copyFolder / "Tarn Updater.app";
        fs::copy(TARN_UPDATER_BUNDLE, updaterBundle, fs::copy_options::recursive);
        // Signing comes after the copy, since a later change to the bundle would break the
        // signature. Tests that need an updater without a Developer ID copy the bundle again and
        // leave this step out.
        ASSERT_TRUE(mac::signCode(updaterBundle, applicationIdentity));
        // The listener must be in place before startUpdater, which hands its socket path to the
        // updater and then waits for the connection.
        control = std::make_unique<ControlListener>(root.path() / "control.sock");
    }

    // The processes are let go before the listener and the folders they use. Removal errors are
    // ignored, because the updater has often removed its copy folder already.
    void TearDown() override {
        updater.reset();
        launcher.reset();
        control.reset();
        std::error_code ignored;
        fs::remove_all(copyFolder, ignored);
        // Every entry in /Applications is deleted, whoever made it, so these tests belong only
        // where that folder is disposable. An app left behind would change what the next test
        // finds installed.
        for (const auto& entry : fs::directory_iterator(applications)) {
            fs::remove_all(entry.path(), ignored);
        }
    }

    // A signed launcher bundle whose executable is the stand-in launcher.
    void makeLauncher(const fs::path& bundle, const std::string& version) {
        writeFile(bundle / "Contents/Info.plist",
                  infoPlist("local.tarn.launcher", version, launcherExecutable));
        // The file name has to match CFBundleExecutable in the Info.plist above, so both come from
        // launcherExecutable.
        fs::path executable = bundle / "Contents/MacOS" / launcherExecutable;
        fs::create_directories(executable.parent_path());
        // Without an overwrite option copy_file throws if the executable exists, so a bundle path
        // can be made only once per test.
        fs::copy_file(TARN_LAUNCHER_STAND_IN, executable);
        fs::permissions(executable, fs::perms(0755));
        // Signing is last so that it covers the plist and the executable. A failed ASSERT leaves
        // only this helper: the test is marked as failed, but its caller goes on.
        ASSERT_TRUE(mac::signCode(bundle, applicationIdentity));
    }

    // The presence of the description decides how a failed install ends. With it the result says
    // fallback=full-package and a marker is written; without it the result says fallback=none and
    // there is no marker.
    void makeImagePayload(const std::string& version, bool withImageDescription) {
        makeLauncher(payload, version);
        if (withImageDescription) writeFile(payloadFolder / "mac-app-image.json", "{}");
    }

    // A Developer ID signed package that installs a launcher of version into /Applications.
    void makePackage(const std::string& version) {
        // This folder mirrors the target disk: with "/" as the install location,
        // package-root/Applications/X lands in /Applications/X.
        fs::path payloadRoot = root.path() / "package-root";
        makeLauncher(payloadRoot / "Applications/Tarn (Gannet).app", version);
        // The "1" is the version of the package itself and is independent of the launcher's
        // version. The keychain variable leads the signing step to the installer identity added in
        // SetUp.
        Process build(
            "/usr/bin/pkgbuild",
            {"--root", payloadRoot.string(), "--identifier", "local.tarn.launcher", "--version",
             "1", "--install-location", "/", "--sign", installerIdentity.name, package.string()},
            {{"TARN_TEST_KEYCHAIN", keychain.string()}}, root.path(), "pkgbuild");
        // The wait gives an empty optional on timeout, so comparing with optional(0) catches both
        // a hang and a failing exit status.
        ASSERT_EQ(build.wait(60s), std::optional<int>(0)) << build.errors();
    }

    // A launcher that has already quit (and been reaped) when the updater starts.
    pid_t goneLauncher() {
        // The launcher log is not passed to this process or to runningLauncher's, so launcherLog
        // holds only launches that come from the updater.
        launcher.emplace(TARN_LAUNCHER_STAND_IN, std::vector<std::string>{"exit"},
                         std::map<std::string, std::string>{}, root.path(), "launcher");
        // Until it is waited for, an exited child stays a zombie and its pid still exists, so the
        // updater could take it for a running launcher.
        EXPECT_EQ(launcher->wait(10s), std::optional<int>(0));
        return launcher->pid();
    }

    // The workspace knows only applications, so the running launcher is started from a bundle.
    pid_t runningLauncher(const std::string& mode) {
        fs::path executable = root.path() / "Running Tarn.app/Contents/MacOS" / launcherExecutable;
        fs::create_directories(executable.parent_path());
        fs::copy_file(TARN_LAUNCHER_STAND_IN, executable, fs::copy_options::overwrite_existing);
        fs::permissions(executable, fs::perms(0755));
        launcher.emplace(executable.string(), std::vector<std::string>{mode},
                         std::map<std::string, std::string>{}, root.path(), "launcher");
        EXPECT_TRUE(launcher->waitForOutputLine("ready", 10s));
        return launcher->pid();
    }

    // Tests replace the pid at index 2 and the launcher path at index 3 by position. With no
    // digest given, the package is hashed here and must already exist; a test without a package
    // has to pass its own digest.
    std::vector<std::string> packageArguments(pid_t pid, const std::string& digest = "") {
        return {package.string(), digest.empty() ? sha256Of(package) : digest, std::to_string(pid),
                installedLauncher.string(), targetVersion};
    }

    // The flag and the payload take the places of package and digest, so pid, launcher path and
    // version keep indexes 2 to 4 in both forms.
    std::vector<std::string> imageArguments(pid_t pid) {
        return {"--app-image", payload.string(), std::to_string(pid), installedLauncher.string(),
                targetVersion};
    }

    // The prompt value answers the administrator prompt: "approve" lets the install go on,
    // "cancel" turns it down. This returns once the updater has connected, so commands can be sent
    // straight away.
    void startUpdater(const std::vector<std::string>& arguments,
                      const std::string& prompt = "approve") {
        updater.emplace(updaterExecutable(updaterBundle), arguments,
                        std::map<std::string, std::string>{
                            {"TARN_UPDATER_CONTROL", control->socketPath().string()},
                            {"TARN_TEST_KEYCHAIN", keychain.string()},
                            {"TARN_OPEN_LOG", openLog.string()},
                            {"TARN_LAUNCHER_LOG", launcherLog.string()},
                            {"TARN_ADMIN_PROMPT", prompt}},
                        root.path(), "updater");
        ASSERT_TRUE(control->accept(10s)) << updater->errors();
    }

    // A timeout gives an empty optional, which equals no WindowState, so a missing status fails
    // the comparison instead of crashing the test.
    std::optional<WindowState> awaitStatus(const std::string& key,
                                           std::chrono::milliseconds timeout = 60s) {
        auto event = control->waitForStatus(key, timeout);
        if (!event) return std::nullopt;
        return windowState(*event);
    }

    // Waits for the window's own report of the click, so a test does not go on after a press that
    // had no effect.
    void press(const std::string& button) {
        control->send("press " + button);
        auto pressed = control->waitFor([](const json& e) { return e["event"] == "press"; }, 5s);
        ASSERT_TRUE(pressed);
        EXPECT_EQ((*pressed)["clicked"], true) << button;
    }

    // Only asks. The updater answers "cancel" while it is busy and stays open, and "now" when it
    // may end, after which expectQuit checks the exit. A missing answer becomes a readable text in
    // the failed comparison.
    std::string quit() {
        control->send("quit");
        auto answer = control->waitFor([](const json& e) { return e["event"] == "terminate"; }, 5s);
        return answer ? (*answer)["reply"].get<std::string>() : "<no answer>";
    }

    // The updater quits on its own: the channel ends and the process exits with status 0.
    void expectQuit() {
        EXPECT_TRUE(control->waitForEnd(30s));
        EXPECT_EQ(updater->wait(30s), std::optional<int>(0)) << updater->errors();
    }

    // An absent log means that no launcher was started. Tests compare the whole text, so a second
    // launch or one from another path fails as well.
    std::string launcherStarts() { return fs::exists(launcherLog) ? readFile(launcherLog) : ""; }
};

const std::string relaunchedInstalled =
    "started /Applications/Tarn (Gannet).app/Contents/MacOS/Tarn (Gannet)\n";

TEST_F(WindowEndToEnd, PackageFormInstallsAndRelaunchesTheInstalledLauncher) {
    makePackage("1.2.394");
    startUpdater(packageArguments(goneLauncher()));

    EXPECT_EQ(awaitStatus("installing"), installingState);
    EXPECT_EQ(awaitStatus("approve"), (WindowState{"approve", "animating", "hidden", "retry",
                                                   "hidden", "open", "disabled"}));
    EXPECT_EQ(awaitStatus("installed"), (WindowState{"installed", "animating", "hidden", "retry",
                                                     "hidden", "open", "disabled"}));
    expectQuit();
    // The full list of statuses proves that none was skipped or added, which the single waits
    // above cannot show.
    EXPECT_EQ(control->statusKeys(),
              (std::vector<std::string>{"preparing", "installing", "approve", "installed"}));
    EXPECT_EQ(resultFile(staging), "mode=pkg\noutcome=installed\n");
    EXPECT_EQ(versionIn(installedLauncher), "1.2.394");
    EXPECT_EQ(launcherStarts(), relaunchedInstalled);
    EXPECT_EQ(readFile(openLog), "");
    EXPECT_FALSE(fs::exists(copyFolder)) << "the temporary copy is removed on quit";
}

TEST_F(WindowEndToEnd, ImageFormInstallsAndRelaunchesTheInstalledLauncher) {
    // Starting from 1.2.393 makes the final 1.2.394 proof that the bundle was replaced.
    makeLauncher(installedLauncher, "1.2.393");
    makeImagePayload("1.2.394", true);
    startUpdater(imageArguments(goneLauncher()));

    EXPECT_EQ(awaitStatus("installing"), installingState);
    EXPECT_EQ(awaitStatus("installed"), (WindowState{"installed", "animating", "hidden", "retry",
                                                     "hidden", "open", "disabled"}));
    expectQuit();
    EXPECT_EQ(control->statusKeys(),
              (std::vector<std::string>{"preparing", "installing", "installed"}));
    EXPECT_EQ(resultFile(staging), "mode=image\noutcome=installed\n");
    EXPECT_EQ(versionIn(installedLauncher), "1.2.394");
    EXPECT_EQ(launcherStarts(), relaunchedInstalled);
    EXPECT_FALSE(fs::exists(payloadFolder / "mac-delta-failed"));
    for (const auto& entry : fs::directory_iterator(applications)) {
        // The lock file .tarn-update.lock has the same prefix, so the check is limited to folders;
        // only a work folder left behind counts as a failure.
        bool workFolder =
            entry.is_directory() && entry.path().filename().string().starts_with(".tarn-update.");
        EXPECT_FALSE(workFolder) << entry.path();
    }
    EXPECT_FALSE(fs::exists(copyFolder));
}

TEST_F(WindowEndToEnd, LauncherThatQuitsOnlyWhenAskedLetsTheInstallGoOn) {
    makeLauncher(installedLauncher, "1.2.393");
    makeImagePayload("1.2.394", true);
    startUpdater(imageArguments(runningLauncher("on-term")));

    auto preparing = control->waitFor([](const json& e) { return e["event"] == "state"; }, 10s);
    ASSERT_TRUE(preparing);
    EXPECT_EQ(windowState(*preparing), (WindowState{"preparing", "animating", "hidden", "retry",
                                                    "hidden", "open", "disabled"}));
    EXPECT_EQ(quit(), "cancel") << "busy while it waits for the launcher";
    // The longer timeout leaves room for the grace period that the launcher gets before it is
    // asked to quit.
    EXPECT_EQ(awaitStatus("installing", 90s), installingState);
    // Asked to quit after the grace period, by SIGTERM.
    EXPECT_EQ(launcher->wait(5s), std::optional<int>(128 + SIGTERM));
    EXPECT_TRUE(awaitStatus("installed"));
    expectQuit();
    EXPECT_EQ(resultFile(staging), "mode=image\noutcome=installed\n");
    EXPECT_EQ(launcherStarts(), relaunchedInstalled);
}

TEST_F(WindowEndToEnd, LauncherThatNeverQuitsLeavesStatusRunning) {
    makePackage("1.2.394");
    pid_t pid = runningLauncher("never");
    std::vector<std::string> args = packageArguments(pid);
    // The installed path is replaced by one that does not exist, so that opening the existing
    // launcher fails further down.
    args[3] = "/Applications/Missing Tarn.app";
    startUpdater(args);

    ASSERT_TRUE(control->waitFor([](const json& e) { return e["event"] == "state"; }, 10s));
    EXPECT_EQ(quit(), "cancel");
    EXPECT_EQ(awaitStatus("running", 120s),
              (WindowState{"running", "still", "shown", "retry", "shown", "open", "enabled"}));
    EXPECT_EQ(resultFile(staging), "mode=pkg\noutcome=launcher-running\n");
    EXPECT_NE(updater->errors().find("Tarn updater: launcher pid " + std::to_string(pid) +
                                     " is still running\n"),
              std::string::npos)
        << updater->errors();
    // A zero timeout only polls: an empty result means the process is still alive after the
    // updater gave up.
    EXPECT_FALSE(launcher->wait(0ms)) << "it ignored the request to quit";
    EXPECT_EQ(control->statusKeys(), (std::vector<std::string>{"preparing", "running"}));

    // The open button relaunches the launcher at its given place, which is gone here.
    press("open");
    EXPECT_EQ(
        awaitStatus("openExistingFailed", 10s),
        (WindowState{"openExistingFailed", "still", "shown", "open", "shown", "open", "enabled"}));
    // A failed attempt to open the launcher leaves the recorded outcome of the update untouched.
    EXPECT_EQ(resultFile(staging), "mode=pkg\noutcome=launcher-running\n");
    // In this state the retry button is titled "open" too, and pressing it ends in the same
    // failure as the open button did.
    press("retry");
    EXPECT_EQ(
        awaitStatus("openExistingFailed", 10s),
        (WindowState{"openExistingFailed", "still", "shown", "open", "shown", "open", "enabled"}));
    EXPECT_EQ(quit(), "now");
    expectQuit();
    EXPECT_EQ(versionIn(installedLauncher), "<none>") << "nothing was installed";
    EXPECT_EQ(launcherStarts(), "");
}

TEST_F(WindowEndToEnd, ImageFailureWithMarkerRetriesThroughTheLauncher) {
    makeLauncher(installedLauncher, "1.2.393");
    // The payload ends in 395 while the target ends in 394, so the install is refused and 1.2.393
    // has to remain.
    makeImagePayload("1.2.395", true);
    startUpdater(imageArguments(goneLauncher()));

    EXPECT_EQ(awaitStatus("failed"),
              (WindowState{"failed", "still", "shown", "retry", "hidden", "open", "enabled"}));
    std::string result = resultFile(staging);
    // rfind with position 0 looks only at the start, so this is a prefix test; the command's own
    // output follows and is searched separately.
    EXPECT_EQ(result.rfind("mode=image\noutcome=failed\nfallback=full-package\nreason=Update "
                           "command sh failed (exit 65)",
                           0),
              0u)
        << result;
    EXPECT_NE(result.find("Unexpected update version"), std::string::npos) << result;
    EXPECT_EQ(readFile(payloadFolder / "mac-delta-failed"), "native-apply-failed\n");
    EXPECT_NE(updater->errors().find("Tarn differential update failed: "), std::string::npos);

    // With the marker, retry relaunches the launcher that started the update.
    press("retry");
    EXPECT_EQ(awaitStatus("opening", 10s), (WindowState{"opening", "animating", "hidden", "retry",
                                                        "hidden", "open", "disabled"}));
    expectQuit();
    EXPECT_EQ(launcherStarts(), relaunchedInstalled);
    EXPECT_EQ(versionIn(installedLauncher), "1.2.393");
    EXPECT_EQ(resultFile(staging), result) << "a relaunch without install records nothing";
}

TEST_F(WindowEndToEnd, ImageFailureWithoutMarkerRetriesTheWholeFlow) {
    makeLauncher(installedLauncher, "1.2.393");
    makeImagePayload("1.2.395", false);
    startUpdater(imageArguments(goneLauncher()));

    const WindowState failed{"failed", "still", "shown", "retry", "shown", "open", "enabled"};
    EXPECT_EQ(awaitStatus("failed"), failed);
    std::string result = resultFile(staging);
    EXPECT_EQ(result.rfind(
                  "mode=image\noutcome=failed\nfallback=none\nreason=Update command sh failed", 0),
              0u)
        << result;
    EXPECT_FALSE(fs::exists(payloadFolder / "mac-delta-failed"));

    // Without the marker the same button starts again from "preparing", and the unchanged payload
    // fails a second time. That is why the status list below holds the same three keys twice.
    press("retry");
    EXPECT_EQ(awaitStatus("preparing", 10s), (WindowState{"preparing", "animating", "hidden",
                                                          "retry", "hidden", "open", "disabled"}));
    EXPECT_EQ(awaitStatus("failed"), failed);
    EXPECT_EQ(control->statusKeys(),
              (std::vector<std::string>{"preparing", "installing", "failed", "preparing",
                                        "installing", "failed"}));
    press("open");
    EXPECT_TRUE(awaitStatus("opening", 10s));
    expectQuit();
    EXPECT_EQ(launcherStarts(), relaunchedInstalled);
}

TEST_F(WindowEndToEnd, CancelledPromptInImageForm) {
    makeLauncher(installedLauncher, "1.2.393");
    makeImagePayload("1.2.394", true);
    // A lock file the user cannot read sends the install through the administrator prompt.
    writeFile(applications / ".tarn-update.lock", "");
    // 0200 gives the owner write access only, so even the user who made the file cannot open it
    // for reading.
    fs::permissions(applications / ".tarn-update.lock", fs::perms(0200));
    startUpdater(imageArguments(goneLauncher()), "cancel");

    EXPECT_EQ(awaitStatus("approve"), (WindowState{"approve", "animating", "hidden", "retry",
                                                   "hidden", "open", "disabled"}));
    EXPECT_EQ(awaitStatus("cancelled"),
              (WindowState{"cancelled", "still", "shown", "retry", "shown", "open", "enabled"}));
    EXPECT_EQ(resultFile(staging),
              "mode=image\noutcome=cancelled\nfallback=none\nreason=cancelled\n");
    // The image description is present here, yet cancelling writes no marker: turning down the
    // prompt is not treated as a failed image install.
    EXPECT_FALSE(fs::exists(payloadFolder / "mac-delta-failed"));
    EXPECT_EQ(versionIn(installedLauncher), "1.2.393");
    EXPECT_EQ(quit(), "now");
    expectQuit();
}

TEST_F(WindowEndToEnd, CancelledPromptInPackageFormOpensNoInstaller) {
    makePackage("1.2.394");
    // One more entry beside the copy: the temporary folder is then left in place on quit.
    writeFile(copyFolder / "other", "x");
    startUpdater(packageArguments(goneLauncher()), "cancel");

    const WindowState cancelled{"cancelled", "still", "shown", "retry", "shown", "open", "enabled"};
    EXPECT_EQ(awaitStatus("cancelled"), cancelled);
    std::string result = resultFile(staging);
    // Cancelling reaches the result as error -128 in package form, whereas the image form records
    // just "cancelled". Neither form falls back to another way of installing.
    EXPECT_EQ(result.rfind("mode=pkg\noutcome=cancelled\nfallback=none\nreason=Privileged install "
                           "failed (error -128)",
                           0),
              0u)
        << result;
    EXPECT_EQ(readFile(openLog), "");

    // Retry runs the whole flow again; the launcher is gone, so its wait ends at once.
    press("retry");
    EXPECT_TRUE(awaitStatus("installing", 10s));
    EXPECT_EQ(awaitStatus("cancelled"), cancelled);
    EXPECT_EQ(control->statusKeys(),
              (std::vector<std::string>{"preparing", "installing", "approve", "cancelled",
                                        "preparing", "installing", "approve", "cancelled"}));
    EXPECT_EQ(quit(), "now");
    expectQuit();
    EXPECT_TRUE(fs::exists(updaterBundle)) << "a copy folder with another entry stays";
    EXPECT_EQ(readFile(openLog), "");
}

TEST_F(WindowEndToEnd, PackageFailureOpensTheInstallerAndQuits) {
    makePackage("1.2.394");
    // The digest has the length of a SHA-256 in hex but does not match the package. The "approve"
    // status still appears, so the mismatch ends the install only after the prompt stage.
    startUpdater(packageArguments(goneLauncher(), std::string(64, 'b')));

    EXPECT_TRUE(awaitStatus("approve"));
    expectQuit();
    std::string result = resultFile(staging);
    EXPECT_EQ(result.rfind("mode=pkg\noutcome=failed\nfallback=apple-installer\nreason=Privileged "
                           "install failed (error 65)",
                           0),
              0u)
        << result;
    // One line per request: the bundle identifier of the application asked, a tab and the file it
    // was given.
    EXPECT_EQ(readFile(openLog), "com.apple.installer\t" + package.string() + "\n");
    EXPECT_EQ(launcherStarts(), "") << "no relaunch after the installer fallback";
    EXPECT_FALSE(fs::exists(copyFolder));
}

TEST_F(WindowEndToEnd, UpdaterWithoutIdentityHandsThePackageToTheInstaller) {
    makePackage("1.2.394");
    // Replaces the signed copy from SetUp with one that was not signed with the test identity.
    fs::remove_all(updaterBundle);
    fs::copy(TARN_UPDATER_BUNDLE, updaterBundle, fs::copy_options::recursive);
    startUpdater(packageArguments(goneLauncher()));

    expectQuit();
    // There is no "approve" here: the missing identity ends the install before the user is asked
    // for anything.
    EXPECT_EQ(control->statusKeys(), (std::vector<std::string>{"preparing", "installing"}));
    EXPECT_EQ(resultFile(staging),
              "mode=pkg\noutcome=failed\nfallback=apple-installer\nreason=Updater is not Developer "
              "ID signed\n");
    EXPECT_EQ(readFile(openLog), "com.apple.installer\t" + package.string() + "\n");
}

TEST_F(WindowEndToEnd, InstallerThatCannotTakeThePackageLeavesStatusFailed) {
    fs::remove_all(updaterBundle);
    fs::copy(TARN_UPDATER_BUNDLE, updaterBundle, fs::copy_options::recursive);
    // No package at the given path: the Installer application cannot be asked to open it.
    startUpdater(packageArguments(goneLauncher(), std::string(64, 'c')));

    EXPECT_EQ(awaitStatus("failed"),
              (WindowState{"failed", "still", "shown", "retry", "shown", "open", "enabled"}));
    EXPECT_EQ(resultFile(staging),
              "mode=pkg\noutcome=failed\nfallback=none\nreason=Updater is not Developer ID "
              "signed\n");
    EXPECT_NE(updater->errors().find("Tarn updater: Apple Installer fallback failed: "),
              std::string::npos)
        << updater->errors();
    EXPECT_EQ(quit(), "now");
    expectQuit();
}

TEST_F(WindowEndToEnd, RelaunchThatFindsNoInstalledLauncher) {
    // The package installs although its version ends in 395, as the outcome below shows. Only the
    // relaunch fails, because no launcher matching the target is found.
    makePackage("1.2.395");
    startUpdater(packageArguments(goneLauncher()));

    const WindowState openFailed{"openFailed", "still", "shown",  "open",
                                 "hidden",     "open",  "enabled"};
    EXPECT_EQ(awaitStatus("openFailed"), openFailed);
    EXPECT_EQ(resultFile(staging),
              "mode=pkg\noutcome=installed-relaunch-failed\nreason=ImageUpdateError(message: "
              "\"Installed launcher not found\")\n");
    EXPECT_NE(updater->errors().find("Tarn relaunch target resolution failed: "
                                     "ImageUpdateError(message: \"Installed launcher not found\")"),
              std::string::npos)
        << updater->errors();

    // The retry button, now titled "open", tries the relaunch again and fails the same way.
    press("retry");
    // The failed relaunch ends in the status it began with, so the test asks for a state report
    // instead of waiting for a change.
    control->send("state");
    EXPECT_EQ(awaitStatus("openFailed", 10s), openFailed);
    std::string errors = updater->errors();
    // The first and last positions differ only if the message occurs at least twice. A single
    // match, or none at all, makes them equal and fails the check.
    EXPECT_NE(errors.find("Tarn relaunch target resolution failed: "),
              errors.rfind("Tarn relaunch target resolution failed: "))
        << "logged once per relaunch: " << errors;
    EXPECT_EQ(quit(), "now");
    expectQuit();
    EXPECT_EQ(launcherStarts(), "");
}

TEST_F(WindowEndToEnd, PlusSignedProcessIdIsAccepted) {
    makePackage("1.2.394");
    std::vector<std::string> args = packageArguments(42);
    args[2] = "+42";
    startUpdater(args);
    auto first = control->waitFor([](const json& e) { return e["event"] == "state"; }, 10s);
    ASSERT_TRUE(first);
    EXPECT_EQ(windowState(*first), (WindowState{"preparing", "animating", "hidden", "retry",
                                                "hidden", "open", "disabled"}));
    // Reaching "preparing" is enough to show that "+42" was read as a process id, so the updater
    // is stopped before it installs anything. TearDown then removes the copy folder.
    updater->kill(SIGKILL);
    // Death by a signal is reported as 128 plus its number, so SIGKILL, which is 9, gives 137.
    EXPECT_EQ(updater->wait(10s), std::optional<int>(128 + SIGKILL));
}

}  // namespace
}  // namespace tarn::window_test
