// Opening applications and asking running ones to quit (NSWorkspace, NSRunningApplication).
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace tarn::mac {

// A failed open, as the platform describes it.
struct WorkspaceError {
    std::string domain;
    int code = 0;
    std::string text;
};

// The open configuration; the updater passes a new, unchanged one.
struct OpenConfiguration {};

// Stand-in for NSWorkspace openApplicationAtURL:configuration:completionHandler:: reads
// CFBundleExecutable from the bundle's Contents/Info.plist and starts Contents/MacOS/<it>
// detached (its own session, standard streams on the null device, this process's environment,
// reaped by a waiter thread). The completion gets no error once the program has started, or the
// POSIX error of the first failing step; it runs on the calling thread before this returns.
// Launch Services' registration, single-instance reuse and activation are left out.
void openApplication(const std::string& bundlePath, const OpenConfiguration& configuration,
                     const std::function<void(std::optional<WorkspaceError>)>& completion);

// Stand-in for NSRunningApplication: an application is a process of this user that exists (signal 0
// succeeds) and runs an executable inside a bundle (".app/Contents/MacOS/"), as only applications
// are known to the workspace; terminate sends it SIGTERM. Bundle and window information are left
// out.
class RunningApplication {
  public:
    static std::optional<RunningApplication> withProcessIdentifier(pid_t pid);
    pid_t processIdentifier() const { return pid_; }
    // True when the request was delivered.
    bool terminate() const;

  private:
    explicit RunningApplication(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

}  // namespace tarn::mac
