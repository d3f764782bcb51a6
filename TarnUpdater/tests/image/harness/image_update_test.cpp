// Under the harness (private /Applications, the stand-in macOS tools): the self-test modes as
// processes, and real image updates through the image install script and the helper copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "base/unique_fd.h"
#include "platform/code_signature.h"
#include "platform/user_environment.h"
#include "src/core/commands.h"
#include "src/identity/identity.h"
#include "src/scripts/image_install_script.h"
#include "tests/image/harness/image_harness_support.h"
#include "tests/support/updater_program.h"

namespace tarn::updater {
namespace {

namespace fs = std::filesystem;
using testing::Finished;
using testing::imageSelfTestRefusesRoot;
using testing::Process;
using testing::quotingChecksPassed;
using testing::readFile;
using testing::TempDir;
using testing::updaterProgram;
using testing::writeFile;
using namespace testing::harness;

// These tests run the updater as a child process against a real /Applications folder and judge it
// by exit status, exact output and the state left on disk. The base fixture fills a scratch
// keychain with two signing identities, hands out signed copies of the built updater and empties
// /Applications afterwards. The derived fixtures add an installed launcher at version 1.2.393 and
// a payload to replace it with. SetUp must run from the base outwards, since signing in a derived
// fixture needs the identities. Refusal tests take a snapshot of the installed launcher just
// before the run and compare it afterwards.
class HarnessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Root is ruled out because it bypasses file modes: the lock file with mode 0200 in the
        // last test would still be readable, and the image self-test refuses to run as root.
        ASSERT_NE(::geteuid(), 0u) << "runs as the harness's test user";
        ASSERT_EQ(::access(applications.c_str(), W_OK), 0);
        ::setenv(mac::keychainVariable, (scratch_ / "keychain").c_str(), 1);
        // Two teams are registered so that a test can produce a valid signature by the wrong team,
        // which is a different case from an unsigned bundle.
        for (auto [name, team] :
             {std::pair{teamName, "TARNTEST01"}, std::pair{otherTeamName, "OTHERTEAM1"}}) {
            ASSERT_TRUE(mac::addSigningIdentity(
                scratch_ / "keychain", {name, team, mac::SignatureKind::DeveloperIDApplication}));
        }
    }
    void TearDown() override {
        // Errors are dropped so that one entry that cannot be removed does not stop the cleanup
        // with an exception. The loop empties /Applications completely, the update lock included,
        // so each test starts without a lock; run these tests only where that folder is private.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(applications, ignored)) {
            fs::remove_all(entry.path(), ignored);
        }
    }

    // A copy of the built updater bundle, signed with identity ("-" for ad hoc).
    fs::path signedUpdater(const std::string& identity) {
        // The path is fixed, so call this once per test: a second recursive copy would throw on
        // files that already exist. Signing a copy keeps the built bundle unchanged for the other
        // tests.
        const fs::path copy = scratch_ / "signed" / "Tarn Updater.app";
        fs::create_directories(copy.parent_path());
        fs::copy(updaterBundle(), copy, fs::copy_options::recursive);
        // A failed ASSERT inside runTool returns from runTool alone, so the path is still returned
        // here even when signing failed; the test is then already marked as failed.
        runTool({"/usr/bin/codesign", "--force", "--sign", identity, copy.native()});
        return copy;
    }

    // Holds the keychain, the signed updater and the payloads, outside /Applications, so TearDown
    // does not reach them. Each test has its own fixture object and thus its own folder.
    TempDir scratch_;
};

TEST_F(HarnessTest, QuotingSelfTestPasses) {
    Finished done = Process({updaterProgram, "--test-quoting"}).wait();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, quotingChecksPassed);
    EXPECT_EQ(done.err, "");
}

// TMPDIR points to a fresh folder, so a fixture the self-test forgot to delete would show up in
// the last check. The success line is compared in full, so a change to its wording must be made
// here too.
TEST_F(HarnessTest, ImageSelfTestPassesAsTheTestUserAndLeavesNoFixture) {
    TempDir temporary;
    Finished done =
        Process({updaterProgram, "--test-image-update"}, {"TMPDIR=" + temporary.path().native()})
            .wait();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out,
              "Updater image exchange, rollback, destination locking, relaunch resolution, failure "
              "preservation, path rejection, version, safe fallback marker, permissions, unsigned "
              "PKG rejection, team pinning, shell and AppleScript checks passed\n");
    EXPECT_EQ(done.err, "");
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST_F(HarnessTest, InstallScriptSelfTestReachesThePinnedHelperAndLeavesNothing) {
    TempDir temporary;
    Finished done = Process({updaterProgram, "--test-image-install-script"},
                            {"TMPDIR=" + temporary.path().native()})
                        .wait();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out,
              "Install transaction reached the cdhash-pinned helper with the copied image\n");
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(stagingFolders(), "");
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

// The exit status tells whether the rejection worked, so 0 here means that the ad hoc signature
// was refused.
TEST_F(HarnessTest, AdHocBuildRejectsItself) {
    const fs::path adHoc = signedUpdater("-");
    Finished done =
        Process({(adHoc / "Contents/MacOS/TarnUpdater").native(), "--test-reject-unsigned"}).wait();
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.out, "Unsigned/ad-hoc updater rejected\n");
    EXPECT_EQ(done.err, "");
}

// The counterpart of the ad hoc test with the same option: a proper identity makes the expected
// rejection fail, hence status 1 with both output streams empty.
TEST_F(HarnessTest, DeveloperIdBuildFindsItsIdentity) {
    const fs::path signedCopy = signedUpdater(teamName);
    Finished done =
        Process({(signedCopy / "Contents/MacOS/TarnUpdater").native(), "--test-reject-unsigned"})
            .wait();
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.out + done.err, "");
}

// Run by the harness as root (the other suites run as its test user).
TEST(RootHarnessTest, ImageSelfTestRefusesRootAtOnceAndCreatesNothing) {
    // This is a plain TEST without the fixture, because HarnessTest::SetUp demands a user other
    // than root.
    ASSERT_EQ(::geteuid(), 0u) << "runs as the harness's root";
    TempDir temporary;
    Finished done =
        Process({updaterProgram, "--test-image-update"}, {"TMPDIR=" + temporary.path().native()})
            .wait();
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err, imageSelfTestRefusesRoot);
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

// The image install script of a Developer ID signed updater, run with the user's own rights.
class ImageUpdateTest : public HarnessTest {
  protected:
    void SetUp() override {
        HarnessTest::SetUp();
        // An ASSERT in the base SetUp leaves only that function, so without this test the set-up
        // would carry on without identities or a writable /Applications.
        if (HasFatalFailure()) {
            return;
        }
        updater_ = signedUpdater(teamName);
        makeLauncher(installed, "1.2.393", teamName);
    }

    // The hash is taken from the signed updater copy and handed to the script along with its path.
    // EXPECT is used since ASSERT cannot be used in a function that returns a value; a missing
    // hash becomes an empty string and the test is marked as failed.
    Finished runInstallScript(const fs::path& newImage, const std::string& version) {
        auto hash = codeHash(updater_);
        EXPECT_TRUE(hash.has_value());
        std::string script =
            imageInstallCommand(newImage.native(), installed.native(), version, updater_.native(),
                                hash.value_or(""), mac::currentUserName());
        return Process({"/bin/sh", "-c", script}).wait();
    }

    // Nothing exists at this path after SetUp. makeLauncher creates the parent folders itself,
    // while a test that copies a bundle here must create them first.
    fs::path payload() const { return scratch_ / "staging/mac-delta-1/Tarn.app"; }

    fs::path updater_;
};

TEST_F(ImageUpdateTest, NewerSignedImageReplacesTheInstalledLauncher) {
    makeLauncher(payload(), "1.2.394", teamName, "new resource");
    // Taken before the run, so that the comparison at the end can show that the script left its
    // source alone.
    const std::string newState = treeState(payload());
    Finished done = runInstallScript(payload(), "0.2.0.394");
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(readFile(installed / "Contents/MacOS/Tarn (Gannet)"), "#!/bin/sh\necho 1.2.394\n");
    EXPECT_EQ(readFile(installed / "Contents/Resources/resource"), "new resource");
    EXPECT_TRUE(bundleVersion(installed) == std::string("1.2.394"));
    auto installedHash = codeHash(installed);
    auto payloadHash = codeHash(payload());
    ASSERT_TRUE(installedHash && payloadHash);
    // Equal code hashes show that the installed bundle carries the payload's signed code, beyond
    // the version and the two files compared above.
    EXPECT_EQ(*installedHash, *payloadHash);
    EXPECT_EQ(stagingFolders(), "");
    EXPECT_EQ(treeState(payload()), newState) << "the payload itself is only copied";
    // The lock file outlives the update. lstat does not follow links, so a link in its place would
    // fail the regular file check.
    struct stat lock {};
    ASSERT_EQ(::lstat("/Applications/.tarn-update.lock", &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_EQ(lock.st_uid, ::geteuid());
}

TEST_F(ImageUpdateTest, TheSameImageAgainChangesNothing) {
    fs::create_directories(payload().parent_path());
    // Links are copied as links, so the payload is the installed bundle again with the same
    // signature. That is what separates this accepted case from EqualVersionDifferentCode, where
    // the same version with another resource is refused.
    fs::copy(installed, payload(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string before = treeState(installed);
    Finished done = runInstallScript(payload(), "0.2.0.393");
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(treeState(installed), before);
    EXPECT_EQ(stagingFolders(), "");
}

// One refused update: make builds the payload, version is the target passed to the script, and
// failure is matched after the common prefix "Tarn image replacement failed: ".
struct RefusedImageCase {
    const char* name;
    std::function<void(const fs::path& image)> make;
    std::string version;
    std::string failure;                        // the start of the replacement's error description
    std::function<void()> alterInstalled = {};  // run on the installed launcher 1.2.393 first
};

class RefusedImageTest : public ImageUpdateTest,
                         public ::testing::WithParamInterface<RefusedImageCase> {};

TEST_P(RefusedImageTest, FailsWithItsTextAndLeavesTheInstalledLauncherAsItWas) {
    GetParam().make(payload());
    // Most cases leave this function empty, and calling an empty std::function throws.
    if (GetParam().alterInstalled) {
        GetParam().alterInstalled();
    }
    // The snapshot comes after alterInstalled, so the altered launcher is what must survive. For a
    // launcher that is a link, treeState records the link itself and also the tree behind it.
    const std::string before = treeState(installed);
    Finished done = runInstallScript(payload(), GetParam().version);
    EXPECT_EQ(done.status, 65);
    const std::string expected = "Tarn image replacement failed: " + GetParam().failure;
    // The text is searched for within the error output, so a case may give only the beginning of a
    // message, for example without the exit code of codesign.
    EXPECT_NE(done.err.find(expected), std::string::npos) << done.err;
    EXPECT_EQ(treeState(installed), before);
    EXPECT_EQ(stagingFolders(), "");
}

// Adds the closing quote and bracket, so the message must match to its end: "Escaping image link"
// becomes ImageUpdateError(message: "Escaping image link").
std::string ownError(const std::string& message) {
    return "ImageUpdateError(message: \"" + message + "\")";
}

// The last argument turns the name field into the test's suffix, so names must be unique and made
// of letters and digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Images, RefusedImageTest,
    ::testing::Values(
        RefusedImageCase{
            "SignedByAnotherTeam",
            [](const fs::path& image) { makeLauncher(image, "1.2.394", otherTeamName); },
            "0.2.0.394", "ImageUpdateError(message: \"Update command codesign failed (exit 3)"},
        RefusedImageCase{
            "Unsigned", [](const fs::path& image) { makeLauncher(image, "1.2.394", std::nullopt); },
            "0.2.0.394", "ImageUpdateError(message: \"Update command codesign failed"},
        RefusedImageCase{
            "Older", [](const fs::path& image) { makeLauncher(image, "1.2.392", teamName); },
            "0.2.0.392", ownError("Update version does not advance installed version")},
        RefusedImageCase{
            "EqualVersionDifferentCode",
            [](const fs::path& image) { makeLauncher(image, "1.2.393", teamName, "other code"); },
            "0.2.0.393", ownError("Update version does not advance installed version")},
        RefusedImageCase{"OtherVersionThanTheTarget",
                         [](const fs::path& image) { makeLauncher(image, "1.2.395", teamName); },
                         "0.2.0.394", ownError("Unexpected update version")},
        RefusedImageCase{"ContainingAnEscapingLink",
                         [](const fs::path& image) {
                             // The link is added after signing, yet the expected error is the one
                             // about the link and not one from codesign.
                             makeLauncher(image, "1.2.394", teamName);
                             fs::create_symlink("/etc", image / "Contents/Resources/escape");
                         },
                         "0.2.0.394", ownError("Escaping image link")},
        RefusedImageCase{"ContainingASetUserIdFile",
                         [](const fs::path& image) {
                             // The mode is set after the file is written; the leading 4 in 04755
                             // is the set-user-ID bit. As with the link, the expected error names
                             // the mode and not the signature.
                             makeLauncher(image, "1.2.394", teamName);
                             writeFile(image / "Contents/Resources/tool", "x");
                             ASSERT_EQ(::chmod((image / "Contents/Resources/tool").c_str(), 04755),
                                       0);
                         },
                         "0.2.0.394", ownError("Privileged image mode")},
        // The installed launcher is reached through a link to a genuine one elsewhere.
        RefusedImageCase{"InstalledLauncherThroughALink",
                         [](const fs::path& image) { makeLauncher(image, "1.2.394", teamName); },
                         "0.2.0.394", ownError("Unsafe updater staging directory"),
                         [] {
                             // The rename must come first to free the name. The link target is
                             // relative, so it resolves within /Applications to the moved
                             // launcher.
                             fs::rename(installed, applications / "Tarn Real.app");
                             fs::create_directory_symlink("Tarn Real.app", installed);
                         }},
        // The installed launcher is not the team's own: it is never touched. Its check runs on
        // the held folder itself, which codesign knows as ".".
        RefusedImageCase{
            "InstalledLauncherOfAnotherTeam",
            [](const fs::path& image) { makeLauncher(image, "1.2.394", teamName); }, "0.2.0.394",
            "ImageUpdateError(message: \"Update command codesign failed (exit 3): codesign: .: "
            "test-requirement: code failed to satisfy specified code requirement(s)\")",
            [] {
                // --force replaces the team's signature, leaving a validly signed launcher whose
                // only difference is its signer.
                runTool({"/usr/bin/codesign", "--force", "--sign", otherTeamName, installed});
            }},
        // No folder to hold in the launcher's place: codesign names the fault, by the path.
        RefusedImageCase{
            "AFileInPlaceOfTheInstalledLauncher",
            [](const fs::path& image) { makeLauncher(image, "1.2.394", teamName); }, "0.2.0.394",
            "ImageUpdateError(message: \"Update command codesign failed (exit 1): codesign: "
            "<path> (Gannet).app: code object is not signed at all\")",
            [] {
                // The folder has to go before a plain file can take its name.
                fs::remove_all(installed);
                writeFile(installed, "a file");
            }}),
    [](const auto& info) { return std::string(info.param.name); });

// The helper copy started by hand in a work folder of the right name: only a private one counts.
struct HandMadeWorkFolderCase {
    const char* name;
    // Applied with chmod after the folder is made, so the umask has no influence on it.
    mode_t mode;
    int status;
    std::string err;
    bool startedInside = true;  // the copy's current folder is the work folder
};

// The complete error output including the final newline, since the test compares it for equality.
const std::string unsafeStagingLine =
    "Tarn image replacement failed: ImageUpdateError(message: \"Unsafe updater staging "
    "directory\")\n";

class HandMadeWorkFolderTest : public ImageUpdateTest,
                               public ::testing::WithParamInterface<HandMadeWorkFolderCase> {};

TEST_P(HandMadeWorkFolderTest, OnlyAPrivateWorkFolderHandsOverItsImage) {
    // The name has the prefix that stagingFolders looks for. The test makes this folder itself, so
    // it does not expect it to be gone; TearDown removes it.
    const fs::path work = applications / ".tarn-update.HandMade";
    makeLauncher(payload(), "1.2.394", teamName, "new resource");
    fs::create_directory(work);
    ASSERT_EQ(::chmod(work.c_str(), GetParam().mode), 0);
    fs::copy(updater_, work / "helper.app", fs::copy_options::recursive);
    fs::copy(payload(), work / "new.app", fs::copy_options::recursive);
    const std::string before = treeState(installed);
    // The shell receives the work folder as $1, the launcher as $2 and "." or "/" as $3. After cd
    // "$1", a cd to "." stays in the work folder and a cd to "/" leaves it. Passing paths as
    // arguments keeps the space and brackets in the launcher's name out of the script text, and
    // exec makes the exit status that of the updater.
    Finished done =
        Process({"/bin/sh", "-c",
                 "cd \"$1\" && cd \"$3\" && exec \"$1/helper.app/Contents/MacOS/"
                 "TarnUpdater\" --replace-image \"$1/new.app\" \"$2\" 0.2.0.394",
                 "sh", work.native(), installed.native(), GetParam().startedInside ? "." : "/"})
            .wait();
    EXPECT_EQ(done.status, GetParam().status);
    EXPECT_EQ(done.err, GetParam().err);
    if (GetParam().status == 0) {
        EXPECT_EQ(readFile(installed / "Contents/Resources/resource"), "new resource");
    } else {
        EXPECT_EQ(treeState(installed), before);
    }
}

// The first and third cases share mode 0700 and differ only in the current folder, so the third
// shows that private permissions alone are not enough.
INSTANTIATE_TEST_SUITE_P(Modes, HandMadeWorkFolderTest,
                         ::testing::Values(HandMadeWorkFolderCase{"Private", 0700, 0, ""},
                                           HandMadeWorkFolderCase{"OpenToOthers", 0755, 65,
                                                                  unsafeStagingLine},
                                           HandMadeWorkFolderCase{"StartedInAnotherFolder", 0700,
                                                                  65, unsafeStagingLine, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An installed launcher whose Info.plist is no file to read, signed so: the replacement fails at
// once, under the lock, and leaves the lock free.
struct UnreadableInfoCase {
    const char* name;
    // Called with the path of the Info.plist after the original has been deleted, so it can create
    // another kind of entry there.
    std::function<void(const fs::path& plist)> make;
};

class UnreadableInstalledInfoTest : public ImageUpdateTest,
                                    public ::testing::WithParamInterface<UnreadableInfoCase> {};

TEST_P(UnreadableInstalledInfoTest, FailsCleanlyAndReleasesTheLock) {
    makeLauncher(payload(), "1.2.394", teamName);
    const fs::path plist = installed / "Contents/Info.plist";
    fs::remove(plist);
    GetParam().make(plist);
    // The bundle is signed again because its content changed. The identifier is given explicitly,
    // as there is no ordinary Info.plist left to take it from.
    runTool({"/usr/bin/codesign", "--force", "--sign", teamName, "--identifier",
             "local.tarn.launcher", installed.native()});
    // treeState can describe these entries without hanging: it reads the content of regular files
    // only, and for links just the target.
    const std::string before = treeState(installed);
    auto hash = codeHash(updater_);
    ASSERT_TRUE(hash);
    // The time limit matters here: opening a pipe without a writer can block, and the zero device
    // has no end. With it, such a hang ends as a failed test after 30 seconds.
    Result<> run =
        runCommand("/bin/sh",
                   {"-c", imageInstallCommand(payload().native(), installed.native(), "0.2.0.394",
                                              updater_.native(), *hash, mac::currentUserName())},
                   std::chrono::seconds(30));
    ASSERT_FALSE(run);
    // The inner quotes appear escaped because the replacement's own error text is nested within
    // the message of the outer command error.
    EXPECT_EQ(describe(run.error()),
              "ImageUpdateError(message: \"Update command sh failed (exit 65): Tarn image "
              "replacement failed: Error Domain=NSPOSIXErrorDomain Code=79 \\\"Inappropriate file "
              "type or format\\\"\")");
    // flock locks belong to the open file, so this separate open conflicts with any lock that a
    // remaining process still holds. LOCK_NB makes that an immediate error instead of a wait.
    base::UniqueFd lock(::open("/Applications/.tarn-update.lock", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(lock);
    EXPECT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0) << "the update lock is still held";
    EXPECT_EQ(treeState(installed), before);
    EXPECT_EQ(stagingFolders(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, UnreadableInstalledInfoTest,
    ::testing::Values(UnreadableInfoCase{"NamedPipe",
                                         [](const fs::path& plist) {
                                             // Nothing opens the writing end, so a plain blocking
                                             // open for reading would wait without end.
                                             ASSERT_EQ(::mkfifo(plist.c_str(), 0644), 0);
                                         }},
                      UnreadableInfoCase{
                          "LinkToTheZeroDevice",
                          [](const fs::path& plist) { fs::create_symlink("/dev/zero", plist); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole image update as the launcher starts it: window mode with the image form, run by a
// Developer ID signed updater, through applyAppImage, the result file and the relaunch.
class WindowModeImageUpdateTest : public HarnessTest {
  protected:
    void SetUp() override {
        HarnessTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        updater_ = signedUpdater(teamName);
        // Both bundles get the same launch record, so their start scripts write their version to
        // that file instead of standard output. Its content then tells which version was started,
        // and its absence that neither was.
        makeLauncher(installed, "1.2.393", teamName, "r", launched());
        makeLauncher(payload(), "1.2.394", teamName, "new", launched());
        writeFile(payload().parent_path() / "mac-app-image.json", "{}");
    }

    fs::path payload() const { return scratch_ / "update/staging/mac-delta-1/Tarn.app"; }
    fs::path resultFile() const { return scratch_ / "update/staging/mac-updater-result.txt"; }
    fs::path launched() const { return scratch_ / "launched"; }

    // A launcher process id that is already gone.
    static std::string endedLauncherPid() {
        // The id is read while the process object still has its child; wait then collects the
        // child, so it does not linger as a zombie under that id.
        Process launcher({"/bin/true"});
        pid_t pid = launcher.pid();
        launcher.wait();
        return std::to_string(pid);
    }

    // The arguments after the option go by position: payload, launcher process id, installed
    // bundle, target version.
    std::vector<std::string> imageForm() const {
        return {(updater_ / "Contents/MacOS/TarnUpdater").native(),
                "--app-image",
                payload().native(),
                endedLauncherPid(),
                installed.native(),
                "0.2.0.394"};
    }

    fs::path updater_;
};

TEST_F(WindowModeImageUpdateTest, InstallsWithTheUsersOwnRightsAndRelaunches) {
    // A prompt would be cancelled: success proves the script ran without one.
    Process updater(imageForm(), {"TARN_ADMIN_PROMPT=cancel"});
    // Polling puts a limit of 60 seconds on the run, so the wait below is reached only once the
    // updater has ended and cannot hang.
    ASSERT_TRUE(testing::eventually([&] { return !updater.running(); }, std::chrono::seconds(60)));
    Finished done = updater.wait();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(readFile(resultFile()), "mode=image\noutcome=installed\n");
    EXPECT_EQ(bundleVersion(installed).value_or(""), "1.2.394");
    EXPECT_EQ(readFile(installed / "Contents/Resources/resource"), "new");
    // The launcher runs as its own process and may write its record after the updater has exited,
    // so this is polled too. The newline comes from echo in the start script.
    EXPECT_TRUE(testing::eventually([&] { return readFile(launched()) == "1.2.394\n"; },
                                    std::chrono::seconds(10)));
    EXPECT_EQ(stagingFolders(), "");
    EXPECT_FALSE(testing::entryExists(payload().parent_path() / "mac-delta-failed"));
}

TEST_F(WindowModeImageUpdateTest, UnreadableLockAsksForAdministratorRights) {
    // A lock left unreadable (as by an administrator run) needs the prompt, here dismissed.
    writeFile(applications / ".tarn-update.lock", "");
    // With mode 0200 the owner may write but not read, which stops the test user from opening the
    // lock for reading.
    ASSERT_EQ(::chmod("/Applications/.tarn-update.lock", 0200), 0);
    const std::string before = treeState(installed);
    Process updater(imageForm(), {"TARN_ADMIN_PROMPT=cancel"});
    // This waits for the result file and not for the updater's exit, which the test makes no claim
    // about.
    ASSERT_TRUE(testing::eventually([&] { return testing::entryExists(resultFile()); },
                                    std::chrono::seconds(60)));
    // The file can exist before its text is complete, so the content is polled separately and
    // shown if it does not match in time.
    ASSERT_TRUE(testing::eventually(
        [&] {
            return readFile(resultFile()) ==
                   "mode=image\noutcome=cancelled\nfallback=none\nreason=cancelled\n";
        },
        std::chrono::seconds(10)))
        << readFile(resultFile());
    // A dismissed prompt counts as a cancellation and not as a failed update: the launcher stays
    // as it was, no mac-delta-failed entry appears and neither version is started.
    EXPECT_EQ(treeState(installed), before);
    EXPECT_FALSE(testing::entryExists(payload().parent_path() / "mac-delta-failed"));
    EXPECT_FALSE(testing::entryExists(launched()));
    EXPECT_EQ(stagingFolders(), "");
}

}  // namespace
}  // namespace tarn::updater
