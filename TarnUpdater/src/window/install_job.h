// The install job of window mode and its wait for the launcher to quit.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "src/core/image_update_error.h"
#include "src/core/result_file.h"

namespace tarn::updater {

// True once no process has the id (kill with signal 0 fails with ESRCH), polled every 0.1 s for
// within seconds; a running process is slept on at least once.
bool exited(pid_t pid, double within);

// True when the launcher has ended within grace seconds, or within afterTerminate seconds after
// it was asked to quit (on the main thread).
bool waitForLauncherExit(pid_t pid, double grace = 60, double afterTerminate = 20);

// The error text that a failure puts into the result file: an ImageUpdateError's message as it
// is, any other error's description reduced by diagnosticDetail.
std::string errorText(const UpdateError& error);

// What the install job may touch of the application: the arguments, the result file from its own
// queue, and the window state through blocks it sends to the main queue.
class InstallJobOwner {
  public:
    virtual ~InstallJobOwner() = default;
    virtual const std::vector<std::string>& arguments() const = 0;
    virtual bool imageMode() const = 0;
    // Writes the result file; callable from the install queue.
    virtual void report(const ResultPairs& pairs) const = 0;

    // Main thread only; the job calls these from blocks sent to the main queue.
    virtual void showStatus(std::string_view key) = 0;
    virtual void fail(std::string_view key, bool retry) = 0;
    virtual void retryThroughLauncherFromNowOn() = 0;
    virtual void installDone() = 0;
    virtual void quitAfterInstallerFallback() = 0;
};

// Waits for the launcher with this process id, installs the update of the owner's arguments,
// records the outcome and hands the next step to the main thread. Runs on the install queue.
void runInstallJob(InstallJobOwner& owner, pid_t launcherPid);

}  // namespace tarn::updater
