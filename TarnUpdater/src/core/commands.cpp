#include "src/core/commands.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <semaphore>

#include "base/retry_after_signal.h"
#include "base/unique_fd.h"
#include "platform/apple_script.h"
#include "platform/dispatch.h"
#include "platform/system_log.h"
#include "platform/task.h"
#include "platform/unicode_text.h"
#include "platform/user_environment.h"
#include "platform/window_application.h"
#include "src/core/diagnostic.h"

namespace tarn::updater {
namespace {

constexpr std::size_t stderrTailBytes = 4096;
constexpr auto killGrace = std::chrono::seconds(5);

// The temporary file that receives one tool's standard error; removed when the run ends.
class StderrCapture {
  public:
    // mkostemp writes the chosen name into path in place, so path is stored only afterwards. An
    // empty path_ means that no file was made; the command still runs, but its failure message has
    // no detail.
    StderrCapture() {
        std::string path = mac::temporaryDirectory() + "tarn-updater-stderr.XXXXXX";
        int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd >= 0) {
            fd_ = base::UniqueFd(fd);
            path_ = std::move(path);
        }
    }
    ~StderrCapture() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // The descriptor for the task, which owns it from then on (null device when none was made).
    base::UniqueFd takeDescriptor() { return std::move(fd_); }

    // The last bytes the tool wrote, decoded with repair; empty without a file.
    std::string tail() const {
        if (path_.empty()) return {};
        // Opened again by name, because the first descriptor has been handed to the task.
        base::UniqueFd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) return {};
        off_t size = ::lseek(file.get(), 0, SEEK_END);
        if (size < 0) return {};
        // A file of 10000 bytes is read from offset 5904, one of 300 bytes from 0.
        off_t start = size > static_cast<off_t>(stderrTailBytes)
                          ? size - static_cast<off_t>(stderrTailBytes)
                          : 0;
        if (::lseek(file.get(), start, SEEK_SET) < 0) return {};
        std::string bytes;
        char buffer[4096];
        // Reads that a signal interrupts are repeated; the end of the file or an error ends the
        // loop and keeps what was read so far.
        for (ssize_t got;
             (got = base::retry_after_signal(::read, file.get(), buffer, sizeof buffer)) > 0;) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        // The start offset may fall inside a multi-byte character, whose remaining bytes then
        // become U+FFFD.
        return mac::repairUtf8(bytes);
    }

  private:
    base::UniqueFd fd_;
    std::string path_;
};

std::chrono::steady_clock::duration clockDuration(std::chrono::duration<double> span) {
    // A zero or negative limit becomes a wait of zero: the command is still launched, but times
    // out unless it has already finished.
    if (span.count() <= 0) return std::chrono::steady_clock::duration::zero();
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(span);
}

// Ends the process the way the signal would have, once its tools' groups are killed: a tool that
// ignored a forwarded signal would outlive it with nothing left to end it, and codesign and spctl
// have nothing to clean up.
void endWithTools(int signalNumber) {
    mac::Task::signalRunningProcessGroups(SIGKILL);
    ::raise(signalNumber);  // the handler was reset on entry: the default action follows
}

}  // namespace

Result<> runCommand(const std::string& path, const std::vector<std::string>& arguments,
                    std::chrono::duration<double> timeout) {
    // The value -1 means no folder is set for the task.
    return runCommand(path, arguments, timeout, -1);
}

Result<> runCommand(const std::string& path, const std::vector<std::string>& arguments,
                    std::chrono::duration<double> timeout, int currentFolder) {
    const std::string name = std::filesystem::path(path).filename().string();
    // capture and finished are declared before task and so outlive it; the termination handler
    // holds a reference to finished.
    StderrCapture capture;
    std::counting_semaphore<> finished(0);
    mac::Task task(path, arguments);
    if (base::UniqueFd err = capture.takeDescriptor()) task.setStandardError(std::move(err));
    // Set before the launch, so that even a tool that ends at once releases the semaphore.
    task.setTerminationHandler([&finished] { finished.release(); });
    task.setOwnProcessGroup();
    if (currentFolder >= 0) task.setCurrentDirectory(currentFolder);

    if (auto launched = task.launch(); !launched) {
        const mac::PlatformError& error = launched.error();
        return tl::unexpected(UpdateError(SystemError{error.domain, error.code, error.text}));
    }
    if (!finished.try_acquire_for(clockDuration(timeout))) {
        // The whole group: a shell defers its traps while it waits for a child, so only the
        // child's end lets them run; whatever is left once the shell is gone is killed.
        task.killProcessGroupAtExit();
        task.signalProcessGroup(SIGTERM);
        // A tool that ends within these 5 seconds is spared SIGKILL but still reported as timed
        // out, whatever its status. With the default limit of 120 seconds the call can thus take
        // about 125.
        if (!finished.try_acquire_for(killGrace)) {
            task.signalProcessGroup(SIGKILL);
        }
        task.waitUntilExit();
        return updateFailure("Update command " + name + " timed out");
    }
    task.waitUntilExit();
    int status = task.terminationStatus();
    if (status == 0) return {};
    // For "/usr/bin/open" ending with status 1 the message is "Update command open failed (exit
    // 1)", followed by the detail if there is any.
    std::string detail = diagnosticDetail(capture.tail(), defaultDiagnosticLimit);
    std::string message =
        "Update command " + name + " failed (exit " + std::to_string(status) + ")";
    if (!detail.empty()) message += ": " + detail;
    return updateFailure(std::move(message));
}

void passTerminationToTools() {
    struct sigaction action {};
    action.sa_handler = endWithTools;
    // The default action is restored as the handler starts; without this flag the raise in
    // endWithTools() would call the handler again and again.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

PrivilegedScriptResult runPrivilegedAppleScript(const std::string& source) {
    PrivilegedScriptResult result;
    // The hop is synchronous, so the block may fill result and use source by reference.
    mac::dispatchMainSync([&] {
        mac::Application::shared().activateIgnoringOtherApps();
        auto script = mac::AppleScript::compile(source);
        // A compile error takes the same path as a run error, so both are logged and returned
        // alike.
        tl::expected<std::string, mac::AppleScriptError> outcome =
            script
                ? script->execute()
                : tl::expected<std::string, mac::AppleScriptError>(tl::unexpected(script.error()));
        if (outcome) {
            result.succeeded = true;
            return;
        }
        mac::systemLog("Tarn privileged step failed: " + mac::describe(outcome.error()));
        result.errorNumber = outcome.error().number;
        // An empty message leaves errorMessage unset, so callers need not test for empty text.
        if (!outcome.error().message.empty()) result.errorMessage = outcome.error().message;
    });
    return result;
}

bool openInAppleInstaller(const std::string& package) {
    // Success means that the open tool exited with 0 within 30 seconds, not that the package has
    // been installed.
    auto opened = runCommand("/usr/bin/open", {"-b", "com.apple.installer", package},
                             std::chrono::seconds(30));
    if (!opened) {
        mac::systemLog("Tarn updater: Apple Installer fallback failed: " +
                       describe(opened.error()));
        return false;
    }
    return true;
}

}  // namespace tarn::updater
