#include "platform/task.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

extern char** environ;

namespace tarn::mac {

struct Task::State {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t pid = -1;
    bool exited = false;
    int status = 0;
    std::function<void()> handler;
    std::thread waiter;
};

Task::Task(std::string executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      state_(std::make_shared<State>()) {}

Task::~Task() {
    if (state_->waiter.joinable()) {
        state_->waiter.join();
    }
}

void Task::setStandardOutput(updater::UniqueFd fd) { stdout_ = std::move(fd); }
void Task::setStandardError(updater::UniqueFd fd) { stderr_ = std::move(fd); }
void Task::setTerminationHandler(std::function<void()> handler) {
    state_->handler = std::move(handler);
}

PlatformResult<> Task::launch() {
    updater::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null) return posixPlatformFailure(errno);
    int out = stdout_ ? stdout_.get() : null.get();
    int err = stderr_ ? stderr_.get() : null.get();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);

    std::vector<char*> argv;
    argv.push_back(executable_.data());
    for (std::string& argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int failure = posix_spawn(&pid, executable_.c_str(), &actions, nullptr, argv.data(), environ);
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
    std::shared_ptr<State> state = state_;
    state_->waiter = std::thread([state, pid] {
        siginfo_t info{};
        // Wait without reaping, so signals sent meanwhile still reach this very process.
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        int status = 0;
        {
            std::lock_guard lock(state->mutex);
            pid_t reaped = -1;
            while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            if (reaped != pid) {
                // The status is lost (the child was reaped elsewhere, as with SIGCHLD ignored):
                // a tool whose outcome is unknown has failed, it never counts as a success.
                state->status = -1;
            } else {
                state->status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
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
    if (state_->pid > 0 && !state_->exited) {
        ::kill(state_->pid, signalNumber);
    }
}

void Task::waitUntilExit() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->exited || state_->pid <= 0; });
}

int Task::terminationStatus() const {
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

}  // namespace tarn::mac
