/*
 * Runs one update job off the main thread: it waits for the launcher to end, installs either the
 * app image or the package, and turns the result into a report and a new window state. Reports are
 * written directly from the job, while window changes are sent as blocks to the main queue. Both
 * install paths end in an Outcome, from which runInstallJob picks the final call to the owner. The
 * blocks hold the owner by reference, so it has to stay alive until they have run.
 */
#include "src/window/install_job.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/apple_script.h"
#include "platform/dispatch.h"
#include "platform/system_log.h"
#include "platform/workspace.h"
#include "src/core/commands.h"
#include "src/core/diagnostic.h"
#include "src/identity/identity.h"
#include "src/image/image_update.h"
#include "src/scripts/install_script.h"

namespace tarn::updater {
namespace {

constexpr double launcherGraceSeconds = 60;
constexpr double launcherAfterTerminateSeconds = 20;

// Signal 0 delivers nothing and only tests the id. A failure with EPERM means that the process
// exists but may not be signalled, so only ESRCH counts as gone.
bool processIsGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Asks the launcher to quit the way the application would: through its running-application
// object, on the main thread.
void askLauncherToQuit(pid_t pid) {
    mac::dispatchMainSync([pid] {
        if (auto launcher = mac::RunningApplication::withProcessIdentifier(pid)) {
            launcher->terminate();
        }
    });
}

// Blocks sent to main run in the order sent, so each sees the state left by the ones before.
void sendToMain(std::function<void()> block) { mac::dispatchMainAsync(std::move(block)); }

// Both flags false stand for a plain failure; runInstallJob tests installed first.
struct Outcome {
    bool installed = false;
    bool cancelled = false;
};

// With error number 1 and no message this gives "Privileged install failed (error 1)"; a missing
// number is written as "none".
std::string privilegedInstallReason(const PrivilegedScriptResult& result) {
    std::string reason = "Privileged install failed (error " +
                         (result.errorNumber ? std::to_string(*result.errorNumber) : "none") + ")";
    if (result.errorMessage) reason += ": " + diagnosticDetail(*result.errorMessage, 240);
    return reason;
}

Outcome installImage(InstallJobOwner& owner) {
    const auto& args = owner.arguments();
    auto beforePrompt = [&owner] { sendToMain([&owner] { owner.showStatus("approve"); }); };
    // start has already made sure that there is a canonical location.
    std::optional<std::filesystem::path> destination = canonicalInstalledApp();
    // The location is looked up again here, so one that has gone since start takes the same
    // failure path as a failed apply.
    Result<> applied = destination ? applyAppImage(args[1], *destination, args[4], beforePrompt)
                                   : updateFailure("Invalid destination");
    if (applied) {
        owner.report({{"outcome", "installed"}});
        return {.installed = true};
    }
    const UpdateError& error = applied.error();
    mac::systemLog("Tarn differential update failed: " + describe(error));
    bool cancelled = isImageUpdateError(error, "cancelled");
    bool marked = false;
    // A cancelled prompt is not marked as a failure, so a retry runs the image update again.
    if (!cancelled) {
        marked = markImageUpdateFailed(args[1]);
        // This block is queued before the final one of runInstallJob, so fail already sees the
        // flag and keeps the open button hidden.
        if (marked) sendToMain([&owner] { owner.retryThroughLauncherFromNowOn(); });
    }
    owner.report({{"outcome", cancelled ? "cancelled" : "failed"},
                  {"fallback", marked ? "full-package" : "none"},
                  {"reason", errorText(error)}});
    return {.cancelled = cancelled};
}

// The package form; none when the job ended by handing the package to the Installer application.
std::optional<Outcome> installPackage(InstallJobOwner& owner) {
    const auto& args = owner.arguments();
    bool cancelled = false;
    std::string reason;
    Result<UpdaterIdentity> identity = runningUpdaterIdentity();
    // The script needs the team of the running updater. Without an identity no privileged install
    // is tried, and the job goes on to the Installer fallback with this reason.
    if (!identity) {
        reason = errorText(identity.error());
    } else {
        sendToMain([&owner] { owner.showStatus("approve"); });
        PrivilegedScriptResult result =
            runPrivilegedAppleScript(installScript(args[0], args[1], identity->team));
        cancelled = result.errorNumber && *result.errorNumber == mac::userCancelledErrorNumber;
        if (result.succeeded) {
            owner.report({{"outcome", "installed"}});
            return Outcome{.installed = true};
        }
        reason = privilegedInstallReason(result);
    }
    // After a cancel the Installer is not opened. If it cannot be opened, the job ends as an
    // ordinary failure with fallback "none".
    if (!cancelled && openInAppleInstaller(args[0])) {
        owner.report({{"outcome", "failed"}, {"fallback", "apple-installer"}, {"reason", reason}});
        sendToMain([&owner] { owner.quitAfterInstallerFallback(); });
        return std::nullopt;
    }
    owner.report({{"outcome", cancelled ? "cancelled" : "failed"},
                  {"fallback", "none"},
                  {"reason", reason}});
    return Outcome{.cancelled = cancelled};
}

}  // namespace

bool exited(pid_t pid, double within) {
    auto deadline = std::chrono::system_clock::now() + std::chrono::duration<double>(within);
    do {
        if (processIsGone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::system_clock::now() < deadline);
    // A last check after the deadline, so a process that ended during the final sleep still counts
    // as gone.
    return processIsGone(pid);
}

bool waitForLauncherExit(pid_t pid, double grace, double afterTerminate) {
    if (exited(pid, grace)) return true;
    askLauncherToQuit(pid);
    return exited(pid, afterTerminate);
}

std::string errorText(const UpdateError& error) {
    if (const ImageUpdateError* own = asImageUpdateError(error)) return own->message;
    return diagnosticDetail(describe(error), 240);
}

void runInstallJob(InstallJobOwner& owner, pid_t launcherPid) {
    if (!waitForLauncherExit(launcherPid, launcherGraceSeconds, launcherAfterTerminateSeconds)) {
        mac::systemLog("Tarn updater: launcher pid " + std::to_string(launcherPid) +
                       " is still running");
        owner.report({{"outcome", "launcher-running"}});
        sendToMain([&owner] { owner.fail("running", true); });
        return;
    }
    sendToMain([&owner] { owner.showStatus("installing"); });

    std::optional<Outcome> outcome =
        owner.imageMode() ? std::optional<Outcome>(installImage(owner)) : installPackage(owner);
    if (!outcome) return;
    // The outcome is copied into the block, since the block may run after this function has
    // returned.
    sendToMain([&owner, done = *outcome] {
        if (done.installed) {
            owner.installDone();
        } else {
            owner.fail(done.cancelled ? "cancelled" : "failed", true);
        }
    });
}

}  // namespace tarn::updater
