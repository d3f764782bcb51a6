// Stand-in for NSTask: posix_spawn of one program, with a waiter thread as termination handler.
// Leaves out environment and working-folder changes, pipes other than given descriptors, and
// suspension; the program's standard input is the caller's own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_error.h"
#include "src/unique_fd.h"

namespace tarn::mac {

class Task {
  public:
    Task(std::string executable, std::vector<std::string> arguments);
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    // Waits for a launched program and for its waiter thread.
    ~Task();

    // Standard output / error: the null device unless a descriptor is given (the task owns it).
    void setStandardOutput(updater::UniqueFd fd);
    void setStandardError(updater::UniqueFd fd);
    // Runs on the waiter thread once the program has ended.
    void setTerminationHandler(std::function<void()> handler);

    PlatformResult<> launch();
    pid_t processIdentifier() const;
    // SIGTERM to the program while it runs.
    void terminate();
    // Any signal to the program while it runs (never to a reaped, possibly reused, pid).
    void sendSignal(int signalNumber);
    void waitUntilExit();
    // The exit status, or the signal number for a program ended by a signal (as NSTask).
    int terminationStatus() const;

  private:
    struct State;
    std::string executable_;
    std::vector<std::string> arguments_;
    updater::UniqueFd stdout_;
    updater::UniqueFd stderr_;
    std::shared_ptr<State> state_;
};

}  // namespace tarn::mac
