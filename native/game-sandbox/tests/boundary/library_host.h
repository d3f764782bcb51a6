#pragma once
// Runs the library host (host/library_host.cpp) as a process of its own, with a fresh copy of the
// library, and collects what it printed and how it ended.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "boundary_paths.h"

extern char** environ;

namespace tarn::testing {

struct HostRun {
    std::string output;
    int status = -1;  // the raw wait status
    bool exited_normally() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// A run that takes longer than `limit` is killed, so a hanging library fails the test instead of
// holding it up.
inline HostRun run_library_host(const std::vector<std::string>& args,
                                std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::vector<std::string> words = {TARN_LIBRARY_HOST_PATH, TARN_SANDBOX_LIBRARY_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    HostRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return run;
    }

    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{out[0], POLLIN, 0};
        int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) {
            ::kill(pid, SIGKILL);
            run.output += "(killed after the time limit)\n";
            break;
        }
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
}

}  // namespace tarn::testing
