// Stand-in for NSTask: posix_spawn of one program, with a waiter thread as termination handler.
// Beyond NSTask it can start the program in a process group of its own and in a folder given by
// descriptor (posix_spawn's POSIX_SPAWN_SETPGROUP and addfchdir, as the macOS code would call them
// directly). Leaves out environment changes, pipes other than given descriptors, and suspension;
// the program's standard input is the caller's own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "platform/platform_error.h"

namespace tarn::mac {

class Task {
  public:
    Task(std::string executable, std::vector<std::string> arguments);
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    // Waits for a launched program and for its waiter thread.
    ~Task();

    // Standard output / error: the null device unless a descriptor is given (the task owns it).
    void setStandardOutput(base::UniqueFd fd);
    void setStandardError(base::UniqueFd fd);
    // Runs on the waiter thread once the program has ended.
    void setTerminationHandler(std::function<void()> handler);
    // The program leads a process group of its own, so a signal can reach everything it starts.
    void setOwnProcessGroup();
    // The program starts in the open folder (the caller keeps it open until launch).
    void setCurrentDirectory(int folder);

    PlatformResult<> launch();
    pid_t processIdentifier() const;
    // SIGTERM to the program while it runs.
    void terminate();
    // Any signal to the program while it runs (never to a reaped, possibly reused, pid).
    void sendSignal(int signalNumber);
    // Any signal to the program's own process group while its leader is not yet reaped (so the
    // group cannot be another's).
    void signalProcessGroup(int signalNumber);
    // Once the program has ended, SIGKILL to whatever is left of its process group, before the
    // program is reaped.
    void killProcessGroupAtExit();
    void waitUntilExit();
    // The exit status, or the signal number for a program ended by a signal (as NSTask).
    int terminationStatus() const;

    // The signal to the process group of every task of this process that runs in a group of its
    // own; safe in a signal handler. Signals wait on the launching thread from a group's spawn
    // until it is recorded, so a handler run there misses no task launched before it.
    static void signalRunningProcessGroups(int signalNumber);

  private:
    struct State;
    std::string executable_;
    std::vector<std::string> arguments_;
    base::UniqueFd stdout_;
    base::UniqueFd stderr_;
    bool ownProcessGroup_ = false;
    int currentDirectory_ = -1;
    std::shared_ptr<State> state_;
};

}  // namespace tarn::mac
