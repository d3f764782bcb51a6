// The program entry as a process: argument counts of every mode, the first argument deciding over
// "--test-quoting", the lock-holding harness and the modes that need no harness.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/scripts/image_install_script.h"
#include "tests/support/updater_program.h"

namespace tarn::updater {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;
using testing::entryExists;
using testing::Finished;
using testing::runUpdater;
using testing::TempDir;

// Starts the built updater as a child process and checks how it ends and what it prints, mostly
// against whole texts, so that a changed message or an extra line fails a test. The mode tests run
// it to its end with runUpdater. Lock tests that must act while it runs hold a testing::Process
// instead and talk to it through two files: the harness writes ready, and the test creates
// release. The lock file itself lies in a separate root folder. Two mode tests need root and skip
// themselves without it.
struct CountCase {
    std::vector<std::string> arguments;
};

class WrongArgumentCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(WrongArgumentCountTest, EndsWithStatus64AndPrintsNothing) {
    Finished done = runUpdater(GetParam().arguments);
    EXPECT_EQ(done.status, 64);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err, "");
}

// The rows surround the counts that are accepted. The lock harness takes three paths, so 0, 1, 2
// and 4 are listed; --replace-image takes three or four values, so 0, 1, 2 and 5;
// --print-ownership-command takes two, so 0, 1 and 3. The row with --test-quoting among five
// values shows that this switch does not rescue a wrong count.
INSTANTIATE_TEST_SUITE_P(
    Modes, WrongArgumentCountTest,
    ::testing::Values(CountCase{{"--hold-image-lock"}}, CountCase{{"--hold-image-lock", "/a"}},
                      CountCase{{"--hold-image-lock", "/a", "/b"}},
                      CountCase{{"--hold-image-lock", "/a", "/b", "/c", "/d"}},
                      CountCase{{"--replace-image"}}, CountCase{{"--replace-image", "/a"}},
                      CountCase{{"--replace-image", "/a", "/b"}},
                      CountCase{{"--replace-image", "/a", "/b", "1.2.3", "u", "x"}},
                      CountCase{{"--replace-image", "/a", "/b", "--test-quoting", "u", "x"}},
                      CountCase{{"--print-ownership-command"}},
                      CountCase{{"--print-ownership-command", "/Applications/Tarn.app"}},
                      CountCase{
                          {"--print-ownership-command", "/Applications/Tarn.app", "u", "v"}}));

TEST(EntryModeTest, PrintsTheOwnershipCommand) {
    // Both values contain an apostrophe, the character that ends a single-quoted shell word, so
    // any fragment built from them would show up in the exact comparison of the output.
    Finished done = runUpdater({"--print-ownership-command", "/Applications/It's.app", "o'neil"});
    EXPECT_EQ(done.status, 0);
    // The hand-over is the replacing copy's: the fragment is empty.
    EXPECT_EQ(done.out, "\n");
    EXPECT_EQ(consoleUserOwnershipCommand("/Applications/It's.app", "o'neil"), "");
    EXPECT_EQ(done.err, "");
}

TEST(EntryModeTest, FirstArgumentDecidesOverTestQuoting) {
    Finished done = runUpdater({"--replace-image", "/tmp/new.app", "--test-quoting", "0.2.0.394"});
    // Status 65 rather than 64 shows that three values were an acceptable count: --test-quoting
    // was read as the destination and refused as such, and no quoting check ran.
    EXPECT_EQ(done.status, 65);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(
        done.err,
        "Tarn image replacement failed: ImageUpdateError(message: \"Invalid destination\")\n");
}

TEST(EntryModeTest, ReplacementFromAnUpdaterThatIsNotTheHelperCopyIsRefused) {
    // This destination passes the destination check, so the run gets as far as the check of the
    // work folder, which refuses a program that was not started from there.
    Finished done = runUpdater({"--replace-image", "/Applications/.tarn-update.AbCdEfGh/new.app",
                                "/Applications/Tarn (Gannet).app", "0.2.0.394"});
    EXPECT_EQ(done.status, 65);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err,
              "Tarn image replacement failed: ImageUpdateError(message: \"Unsafe updater staging "
              "directory\")\n");
}

// The install script's fourth argument, the user who started the update, changes no check.
TEST(EntryModeTest, ReplacementWithTheInvokingUserIsRefusedTheSame) {
    struct Case {
        std::string destination;
        std::string message;
    };
    // The first case fails on both counts, and its message shows that the destination is judged
    // before the work folder. The second has an acceptable destination, which leaves the work
    // folder as the reason.
    for (const Case& refused :
         {Case{"/Applications/Other.app", "Invalid destination"},
          Case{"/Applications/Tarn (Gannet).app", "Unsafe updater staging directory"}}) {
        Finished done =
            runUpdater({"--replace-image", "/Applications/.tarn-update.AbCdEfGh/new.app",
                        refused.destination, "0.2.0.394", "someone"});
        EXPECT_EQ(done.status, 65) << refused.destination;
        EXPECT_EQ(done.out, "");
        EXPECT_EQ(done.err, "Tarn image replacement failed: ImageUpdateError(message: \"" +
                                refused.message + "\")\n");
    }
}

TEST(EntryModeTest, QuotingChecksRunForAnUnknownFirstArgument) {
    // The first argument names no mode, so the switch is still found in a later place.
    Finished done = runUpdater({"--something-else", "--test-quoting"});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, testing::quotingChecksPassed);
    EXPECT_EQ(done.err, "");
}

TEST(EntryModeTest, QuotingChecksRunWhenTheProgramPathIsTheSwitch) {
    // The program to start is given separately here, so the list holds only argv[0]. The switch is
    // therefore found even in the place of the program path.
    Finished done = testing::Process({"--test-quoting"}, {}, testing::updaterProgram).wait();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, testing::quotingChecksPassed);
}

TEST(EntryModeTest, UnsignedBuildIsRejected) {
    Finished done = runUpdater({"--test-reject-unsigned", "ignored"});
    // Status 0 means that the rejection worked. The extra argument does no harm, so this mode does
    // not insist on an exact count as those above do.
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.out, "Unsigned/ad-hoc updater rejected\n");
    EXPECT_EQ(done.err, "");
}

TEST(EntryModeTest, ImageSelfTestRefusesRootAndCreatesNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    TempDir temporary;
    // TMPDIR leads the self-test's temporary files into an empty folder of this test, where
    // anything left behind can be seen at the end.
    Finished done = runUpdater({"--test-image-update"}, {"TMPDIR=" + temporary.path().native()});
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err, testing::imageSelfTestRefusesRoot);
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST(EntryModeTest, InstallScriptSelfTestNeedsAWritableApplicationsFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the updater as nobody";
    }
    TempDir temporary;
    // Root made this folder, so nobody needs the wider mode to write in it. Otherwise the run
    // might fail here and not at /Applications. An explicit chmod is not narrowed by the umask.
    ASSERT_EQ(::chmod(temporary.path().c_str(), 0777), 0);
    // Nobody may write no /Applications on this machine, whether the folder exists or not.
    Finished asNobody =
        testing::Process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                          testing::updaterProgram, "--test-image-install-script"},
                         {"TMPDIR=" + temporary.path().native()})
            .wait();
    EXPECT_EQ(asNobody.status, 1);
    EXPECT_EQ(asNobody.out, "");
    EXPECT_EQ(asNobody.err,
              "Updater install transaction check failed: ImageUpdateError(message: \"The install "
              "transaction check needs a writable /Applications\")\n");
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST(LockHarnessTest, EndsWithStatus0OnceTheReleaseFileComes) {
    TempDir root;
    TempDir files;
    testing::Process holder({testing::updaterProgram, "--hold-image-lock", root.path().native(),
                             (files / "ready").native(), (files / "release").native()});
    // The file appears before its five bytes are written: wait for the content.
    ASSERT_TRUE(
        testing::eventually([&] { return testing::readFile(files / "ready") == "ready"; }, 5s));
    // One second is many of the harness's 0.05 s looks but well under its 5 s limit, so a holder
    // that still runs is waiting for the release file and has not timed out.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(holder.running());
    testing::writeFile(files / "release", "");
    Finished done = holder.wait();
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.out + done.err, "");
    // Only the lock is given up at the end; its file stays in the root folder.
    EXPECT_TRUE(entryExists(root / ".tarn-update.lock"));
}

TEST(LockHarnessTest, ReplacesAReadyFileAlreadyThere) {
    TempDir root;
    TempDir files;
    // The old text is longer than the new one, so overwriting without truncating would be noticed:
    // it would leave "ready content that is longer".
    testing::writeFile(files / "ready", "stale content that is longer");
    // With the release file there from the start, the harness need not wait, and a plain run to
    // the end is enough.
    testing::writeFile(files / "release", "");
    Finished done = runUpdater({"--hold-image-lock", root.path().native(),
                                (files / "ready").native(), (files / "release").native()});
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(testing::readFile(files / "ready"), "ready");
}

TEST(LockHarnessTest, TimesOutWhenTheReleaseFileNeverComes) {
    TempDir root;
    TempDir files;
    // No release file is ever made, so this run lasts for the harness's whole time limit of about
    // 5 seconds.
    Finished done = runUpdater({"--hold-image-lock", root.path().native(),
                                (files / "ready").native(), (files / "release").native()});
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err,
              "Tarn image lock selfcheck failed: ImageUpdateError(message: \"Timed out waiting to "
              "release update lock\")\n");
}

// A FIFO in the ready file's place: the harness fails at once, and the lock goes with it.
TEST(LockHarnessTest, APipeAsTheReadyFileFailsAtOnceAndReleasesTheLock) {
    struct Case {
        bool withReader;
        std::string error;
    };
    // Opening a FIFO for writing without blocking fails with "No such device or address" while
    // nobody reads it. With a reader that open can succeed, so the second case expects the file
    // type to be refused instead.
    for (const Case& c :
         {Case{false, "Error Domain=NSPOSIXErrorDomain Code=6 \"No such device or address\""},
          Case{true,
               "Error Domain=NSPOSIXErrorDomain Code=79 \"Inappropriate file type or "
               "format\""}}) {
        SCOPED_TRACE(c.withReader ? "with a reader" : "without a reader");
        TempDir root;
        TempDir files;
        ASSERT_EQ(::mkfifo((files / "ready").c_str(), 0644), 0);
        // O_NONBLOCK lets this open return although no writer exists yet; without it the test
        // itself would block here.
        int reader = c.withReader ? ::open((files / "ready").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        testing::Process holder({testing::updaterProgram, "--hold-image-lock", root.path().native(),
                                 (files / "ready").native(), (files / "release").native()});
        // The bound turns a hang into a failed test. It exceeds the harness's own 5 s limit, and a
        // plain time-out would still be told apart by its error text below.
        bool ended = testing::eventually([&] { return !holder.running(); }, 10s);
        // Closed before the assertion, which leaves the test on failure and would otherwise leak
        // the descriptor.
        if (reader >= 0) ::close(reader);
        ASSERT_TRUE(ended) << "the harness hangs on the pipe";
        Finished done = holder.wait();
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.out, "");
        EXPECT_EQ(done.err, "Tarn image lock selfcheck failed: " + c.error + "\n");
        // Opened without O_CREAT, so success also proves that the harness had made the lock file
        // before it failed. The non-blocking flock then succeeds only if no one still holds the
        // lock.
        int lock = ::open((root / ".tarn-update.lock").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        ::close(lock);
    }
}

TEST(LockHarnessTest, RefusesALinkedLockFileAndWritesNoReadyFile) {
    TempDir root;
    TempDir files;
    testing::writeFile(files / "target", "");
    // The link's target exists, so the refusal is about the link itself and not about a missing
    // file.
    ASSERT_EQ(::symlink((files / "target").c_str(), (root / ".tarn-update.lock").c_str()), 0);
    Finished done = runUpdater({"--hold-image-lock", root.path().native(),
                                (files / "ready").native(), (files / "release").native()});
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err,
              "Tarn image lock selfcheck failed: Error Domain=NSPOSIXErrorDomain Code=40 \"Too "
              "many levels of symbolic links\"\n");
    // The ready file tells others that the lock is held, so it must not appear when taking the
    // lock failed.
    EXPECT_FALSE(entryExists(files / "ready"));
}

}  // namespace
}  // namespace tarn::updater
