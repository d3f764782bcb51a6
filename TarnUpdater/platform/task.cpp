#include "platform/task.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/child_wait.h"
#include "base/retry_after_signal.h"

extern char** environ;

namespace tarn::mac {

namespace {

// The process groups of running tasks that lead their own, for signalRunningProcessGroups; a
// slot holds a group from launch until just before its leader is reaped.
constexpr std::size_t groupSlotCount = 32;
// Zero marks a free slot, which is also how static storage starts out.
std::atomic<pid_t> runningGroups[groupSlotCount];

int claimGroupSlot(pid_t group) {
    for (std::size_t slot = 0; slot < groupSlotCount; ++slot) {
        pid_t empty = 0;
        // The exchange succeeds only on a slot that still holds 0, so two tasks launching at once
        // cannot get the same one.
        if (runningGroups[slot].compare_exchange_strong(empty, group)) {
            return static_cast<int>(slot);
        }
    }
    // Tells launch() that every slot is taken; the waiter then has none to clear.
    return -1;
}

// Every signal held off on the launching thread while it lives: from before a group's spawn until
// its slot is claimed, a handler that signals the recorded groups could otherwise miss the new one.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &callerMask_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &callerMask_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

    const sigset_t& callerMask() const { return callerMask_; }

  private:
    sigset_t callerMask_;
};

}  // namespace

struct Task::State {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t pid = -1;
    bool exited = false;
    int status = 0;
    bool ownGroup = false;
    bool killGroupAtExit = false;
    int groupSlot = -1;
    std::function<void()> handler;
    std::thread waiter;
};

Task::Task(std::string executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      state_(std::make_shared<State>()) {}

Task::~Task() {
    // A task that never launched has no thread. Otherwise this blocks until the program has ended
    // and the handler has returned, so the handler must not destroy the task: its thread would be
    // joining itself.
    if (state_->waiter.joinable()) {
        state_->waiter.join();
    }
}

void Task::setStandardOutput(base::UniqueFd fd) { stdout_ = std::move(fd); }
void Task::setStandardError(base::UniqueFd fd) { stderr_ = std::move(fd); }
void Task::setTerminationHandler(std::function<void()> handler) {
    state_->handler = std::move(handler);
}
void Task::setOwnProcessGroup() { ownProcessGroup_ = true; }
void Task::setCurrentDirectory(int folder) { currentDirectory_ = folder; }

PlatformResult<> Task::launch() {
    base::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null) return posixPlatformFailure(errno);
    int out = stdout_ ? stdout_.get() : null.get();
    int err = stderr_ ? stderr_.get() : null.get();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    if (currentDirectory_ >= 0) {
        posix_spawn_file_actions_addfchdir_np(&actions, currentDirectory_);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    std::optional<SignalsHeld> held;
    if (ownProcessGroup_) {
        held.emplace();
        posix_spawnattr_setpgroup(&attributes, 0);
        // The program starts with the caller's own mask, not the held one.
        posix_spawnattr_setsigmask(&attributes, &held->callerMask());
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    }

    std::vector<char*> argv;
    argv.push_back(executable_.data());
    for (std::string& argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int failure =
        posix_spawn(&pid, executable_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The child holds its own copies now; the parent's ends close with the task's handles.
    stdout_.reset();
    stderr_.reset();
    if (failure != 0) {
        return tl::unexpected(PlatformError{
            posixDomain, failure,
            "The file \"" + executable_ + "\" couldn't be launched: " + std::strerror(failure)});
    }
    state_->pid = pid;
    state_->ownGroup = ownProcessGroup_;
    if (ownProcessGroup_) state_->groupSlot = claimGroupSlot(pid);
    held.reset();
    std::shared_ptr<State> state = state_;
    state_->waiter = std::thread([state, pid] {
        siginfo_t info{};
        // Wait without reaping, so signals sent meanwhile still reach this very process.
        base::retry_after_signal(::waitid, P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        int status = 0;
        {
            std::lock_guard lock(state->mutex);
            // The unreaped leader still holds its group's number: nothing else can have it yet.
            if (state->groupSlot >= 0) runningGroups[state->groupSlot].store(0);
            if (state->ownGroup && state->killGroupAtExit) ::kill(-pid, SIGKILL);
            if (base::wait_pid(pid, status, 0) != pid) {
                // The status is lost (the child was reaped elsewhere, as with SIGCHLD ignored):
                // a tool whose outcome is unknown has failed, it never counts as a success.
                state->status = -1;
            } else {
                state->status = base::exit_status_of(status).value_or(WTERMSIG(status));
            }
            state->exited = true;
        }
        state->changed.notify_all();
        if (state->handler) state->handler();
    });
    return {};
}

pid_t Task::processIdentifier() const { return state_->pid; }

void Task::terminate() { sendSignal(SIGTERM); }

void Task::sendSignal(int signalNumber) {
    std::lock_guard lock(state_->mutex);
    // The pid is still -1 before a launch and after a failed one; passed to kill, that would
    // address every process the caller may signal.
    if (state_->pid > 0 && !state_->exited) {
        ::kill(state_->pid, signalNumber);
    }
}

void Task::signalProcessGroup(int signalNumber) {
    std::lock_guard lock(state_->mutex);
    if (state_->ownGroup && state_->pid > 0 && !state_->exited) {
        ::kill(-state_->pid, signalNumber);
    }
}

void Task::killProcessGroupAtExit() {
    std::lock_guard lock(state_->mutex);
    // The waiter reads this once when the program ends, so a later call changes nothing.
    state_->killGroupAtExit = true;
}

void Task::signalRunningProcessGroups(int signalNumber) {
    for (std::atomic<pid_t>& group : runningGroups) {
        // The slot is read once, so the test and the kill see the same number even if the waiter
        // clears it in between.
        pid_t leader = group.load();
        if (leader > 0) ::kill(-leader, signalNumber);
    }
}

void Task::waitUntilExit() {
    std::unique_lock lock(state_->mutex);
    // The pid test lets a task that never started return at once.
    state_->changed.wait(lock, [this] { return state_->exited || state_->pid <= 0; });
}

int Task::terminationStatus() const {
    std::lock_guard lock(state_->mutex);
    // Reads 0 until the program has ended, so it means success only after waitUntilExit() or in
    // the handler.
    return state_->status;
}

}  // namespace tarn::mac
