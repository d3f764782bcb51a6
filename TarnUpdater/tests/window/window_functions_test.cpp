// The window-mode functions the self-tests share: the relaunch target, the wait for the launcher,
// the error text of results, and the main and install queues they run on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/dispatch.h"
#include "platform/run_loop.h"
#include "platform/workspace.h"
#include "src/window/install_job.h"
#include "src/window/updater_app.h"

namespace tarn::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The closure holds its own copy of answer, so it can be called after this function returns, while
// asked is a bare pointer and must outlive the lookup. A test that passes no vector simply gets no
// record of the versions asked for.
InstalledLauncherLookup lookupGiving(Result<std::optional<fs::path>> answer,
                                     std::vector<std::string>* asked = nullptr) {
    return [answer, asked](const std::string& version) {
        if (asked != nullptr) asked->push_back(version);
        return answer;
    };
}

// ADD_FAILURE marks the test failed without leaving the function, so the lambda still has to
// return something; an empty answer lets relaunchTarget finish.
InstalledLauncherLookup lookupThatMustNotRun() {
    return [](const std::string&) -> Result<std::optional<fs::path>> {
        ADD_FAILURE() << "lookup called without an install";
        return std::nullopt;
    };
}

// The launcher to relaunch may be anyone's bundle: its Info.plist is never waited on.
TEST(OpenApplication, AnInfoPlistThatIsAPipeFailsAtOnce) {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    char folder[] = "/tmp/tarn-open-test.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const fs::path bundle = fs::path(folder) / "Piped.app";
    fs::create_directories(bundle / "Contents");
    // Opening a pipe for reading normally blocks until a writer comes, and none ever does here.
    // Code that opened this Info.plist in the plain way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((bundle / "Contents/Info.plist").c_str(), 0644), 0);
    std::optional<mac::WorkspaceError> failure;
    bool completed = false;
    mac::openApplication(bundle.native(), {}, [&](std::optional<mac::WorkspaceError> error) {
        completed = true;
        failure = std::move(error);
    });
    fs::remove_all(folder);
    // No run loop has been run since the call, so this also requires the callback to come before
    // openApplication returns. The callback writes to locals by reference, which is fine only
    // while this test body is running.
    ASSERT_TRUE(completed);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain, "NSPOSIXErrorDomain");
    EXPECT_EQ(failure->code, 79);
    EXPECT_EQ(failure->text, "Inappropriate file type or format");
}

// The paths hold spaces and need not exist, and the lookup fails the test if called. Without an
// install the answer therefore comes from the original path alone, even though a version is given.
TEST(RelaunchTarget, WithoutInstallIsTheOriginalLocationWhateverIsThere) {
    for (const std::string original :
         {"/Applications/Tarn.app", "/Users/test/Downloads/My Tarn.app", "/nowhere/at all.app"}) {
        Result<fs::path> target =
            relaunchTarget(original, false, "0.2.0.394", lookupThatMustNotRun());
        ASSERT_TRUE(target) << original;
        EXPECT_EQ(*target, fs::path(original));
    }
}

TEST(RelaunchTarget, AfterInstallIsTheInstalledLauncherOfTheTargetVersion) {
    std::vector<std::string> asked;
    Result<fs::path> target =
        relaunchTarget("/Users/u/Tarn.app", true, "0.2.0.394",
                       lookupGiving(fs::path("/Applications/Tarn (Gannet).app"), &asked));
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, fs::path("/Applications/Tarn (Gannet).app"));
    // Comparing the whole vector checks two things at once: the version is passed on unchanged,
    // and the lookup is asked exactly once.
    EXPECT_EQ(asked, std::vector<std::string>{"0.2.0.394"});
}

// Three ways to fail after an install. A missing version is refused before the lookup is called,
// an empty answer becomes an error of its own, and an error from the lookup comes through with its
// message intact.
TEST(RelaunchTarget, AfterInstallFailsWithoutVersionOrInstalledLauncher) {
    Result<fs::path> noVersion =
        relaunchTarget("/Applications/Tarn.app", true, std::nullopt, lookupThatMustNotRun());
    ASSERT_FALSE(noVersion);
    EXPECT_TRUE(isImageUpdateError(noVersion.error(), "Missing relaunch version"));

    Result<fs::path> notFound =
        relaunchTarget("/Applications/Tarn.app", true, "0.2.0.394", lookupGiving(std::nullopt));
    ASSERT_FALSE(notFound);
    EXPECT_EQ(describe(notFound.error()),
              "ImageUpdateError(message: \"Installed launcher not found\")");

    Result<fs::path> lookupFailed = relaunchTarget(
        "/Applications/Tarn.app", true, "0.2.0.394",
        lookupGiving(
            tl::unexpected<UpdateError>(ImageUpdateError{"Ambiguous installed launcher"})));
    ASSERT_FALSE(lookupFailed);
    EXPECT_TRUE(isImageUpdateError(lookupFailed.error(), "Ambiguous installed launcher"));
}

// An ImageUpdateError keeps its text, path included. In a system error's text the line break
// becomes a backslash and an n, and a path is replaced only up to the next space: "/Users/u/a b"
// turns into "<path> b".
TEST(ResultErrorText, KeepsOwnMessagesAndReducesSystemDescriptions) {
    EXPECT_EQ(errorText(ImageUpdateError{"Update command sh failed (exit 65): /Applications/x"}),
              "Update command sh failed (exit 65): /Applications/x");
    EXPECT_EQ(errorText(posixError(ENOENT)),
              "Error Domain=NSPOSIXErrorDomain Code=2 \"No such file or directory\"");
    EXPECT_EQ(errorText(SystemError{"NSCocoaErrorDomain", 4, "No file at\n/Users/u/a b"}),
              "Error Domain=NSCocoaErrorDomain Code=4 \"No file at\\n<path> b\"");
}

TEST(LocalizedText, GivesTheFullKeyWhenTheBundleHasNoText) {
    // The test program runs from no bundle, so no table has the key.
    EXPECT_EQ(text("title"), "desktop.macUpdater.title");
}

// A child that the test reaps as soon as it ends, so that its id is gone right after.
class Child {
  public:
    // The workspace knows only applications, so the child runs a sleeper copied into a bundle.
    explicit Child(bool ignoreTerminate) {
        char folder[] = "/tmp/tarn-window-child.XXXXXX";
        if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = folder;
        const fs::path sleeper = folder_ / "Launcher.app/Contents/MacOS/launcher";
        fs::create_directories(sleeper.parent_path());
        fs::copy_file("/bin/sleep", sleeper);
        pid_ = fork();
        if (pid_ == 0) {
            // It has to be set before execl, because the sleeper has no code of its own to ignore
            // the signal.
            if (ignoreTerminate) signal(SIGTERM, SIG_IGN);  // kept across exec
            execl(sleeper.c_str(), "launcher", "600", static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and buffered output
            // that the child inherited from the test program.
            _exit(127);
        }
        // An ended child that nobody has waited for still answers kill(pid, 0) as if it were
        // there. Reaping on a separate thread lets the id vanish while the test thread is busy
        // waiting for it.
        reaper_ = std::thread([this] {
            int status = 0;
            waitpid(pid_, &status, 0);
            status_ = status;
            reaped_ = true;
        });
    }
    // SIGKILL also ends a child that ignores SIGTERM, so the join that follows cannot wait out the
    // sleeper's 600 seconds. The folder goes last, once the program in it has stopped.
    ~Child() {
        // Only a child not yet reaped still owns its id.
        if (!reaped_) kill(pid_, SIGKILL);
        reaper_.join();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    pid_t pid() const { return pid_; }
    // The signal that ended it, once reaped.
    int endedBySignal() {
        reaper_.join();
        // A joined thread cannot be joined again, so an empty one takes its place for the
        // destructor's join. The join above blocks until the child ends, and also makes status_
        // readable here without a lock.
        reaper_ = std::thread([] {});
        return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
    }

  private:
    fs::path folder_;
    pid_t pid_;
    int status_ = 0;
    std::atomic<bool> reaped_ = false;
    std::thread reaper_;
};

// The child is waited for before its id is returned, so the id belongs to no zombie either.
pid_t goneProcessId() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

TEST(LauncherWait, GoneProcessCountsAsExited) {
    pid_t pid = goneProcessId();
    EXPECT_TRUE(exited(pid, 0));
    EXPECT_TRUE(exited(pid, 10));
    EXPECT_TRUE(waitForLauncherExit(pid, 10, 0));
}

// Signal 0 delivers nothing and only tests that the process exists. The last check thus shows that
// exited merely looks and does not end the child.
TEST(LauncherWait, RunningProcessIsStillRunningAfterTheTimeGiven) {
    Child child(false);
    EXPECT_FALSE(exited(child.pid(), 0));
    EXPECT_FALSE(exited(child.pid(), 0.3));
    EXPECT_EQ(kill(child.pid(), 0), 0);
}

// The sleeper would run for 600 seconds, so an early end can only come from the request to quit.
// Checking for SIGTERM tells that request apart from a forced kill.
TEST(LauncherWait, AsksTheLauncherToQuitAfterTheGracePeriod) {
    Child child(false);
    EXPECT_TRUE(waitForLauncherExit(child.pid(), 0.2, 10));
    EXPECT_EQ(child.endedBySignal(), SIGTERM);
}

// This child ignores SIGTERM. The wait must give up with false and leave it running, without going
// on to SIGKILL.
TEST(LauncherWait, LauncherThatRefusesToQuitIsReportedRunning) {
    Child child(true);
    EXPECT_FALSE(waitForLauncherExit(child.pid(), 0.2, 0.3));
    EXPECT_EQ(kill(child.pid(), 0), 0);
}

TEST(LauncherWait, FromAnotherThreadTheRequestToQuitRunsOnTheMainLoop) {
    ASSERT_TRUE(mac::RunLoop::isMainThread());
    Child child(false);
    std::future<bool> waited = std::async(std::launch::async, [&] {
        bool gone = waitForLauncherExit(child.pid(), 0.2, 10);
        // The main thread sits in run() until something stops the loop, so the worker posts the
        // stop once its wait is over. Without it, waited.get() would never be reached.
        mac::RunLoop::main().post([] { mac::RunLoop::main().stop(); });
        return gone;
    });
    mac::RunLoop::main().run();
    EXPECT_TRUE(waited.get());
    EXPECT_EQ(child.endedBySignal(), SIGTERM);
}

TEST(MainRunLoop, RunsBlocksInTheOrderSentAndDelayedOnesWhenDue) {
    std::vector<std::string> ran;
    mac::RunLoop& loop = mac::RunLoop::main();
    // The delayed block is registered first but must run last. It also stops the loop, so run()
    // returns only after it.
    loop.postAfter(200ms, [&] {
        ran.push_back("delayed");
        loop.stop();
    });
    std::thread sender([&] {
        for (int i = 0; i < 5; ++i) {
            // i is captured by value because the loop changes it before the block runs. Joining
            // the sender before run() means all five blocks are queued by then.
            loop.post([&ran, i] { ran.push_back(std::to_string(i)); });
        }
    });
    sender.join();
    loop.run();
    EXPECT_EQ(ran, (std::vector<std::string>{"0", "1", "2", "3", "4", "delayed"}));
}

TEST(InstallQueue, RunsOneBlockAtATimeInOrderOffTheMainThread) {
    std::vector<int> ran;
    std::atomic<int> running = 0;
    std::atomic<int> overlapping = 0;
    std::atomic<int> onMain = 0;
    {
        // The inner scope ends the queue before ran is read. The checks below rely on its
        // destructor finishing the blocks still waiting.
        mac::SerialQueue queue("local.tarn.updater.install", mac::QualityOfService::userInitiated);
        EXPECT_EQ(queue.label(), "local.tarn.updater.install");
        for (int i = 0; i < 20; ++i) {
            queue.async([&, i] {
                // fetch_add returns the value before the addition, so anything but 0 means another
                // block was still inside. The short sleep below keeps each block open long enough
                // for an overlap to show.
                if (running.fetch_add(1) != 0) ++overlapping;
                if (mac::RunLoop::isMainThread()) ++onMain;
                std::this_thread::sleep_for(1ms);
                ran.push_back(i);
                running.fetch_sub(1);
            });
        }
    }
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(overlapping, 0);
    EXPECT_EQ(onMain, 0);
}

}  // namespace
}  // namespace tarn::updater
