#pragma once
// A fresh folder per test, a runtime, and views of this process's descriptors and children.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backend/nosandbox/no_sandbox_env.h"
#include "util/runtime.h"

namespace norrow::testing {

// This process's descriptors, without the one used to list them.
inline std::set<int> own_descriptors() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    int own = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd != own) fds.insert(fd);
    }
    ::closedir(dir);
    return fds;
}

inline std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether the process id is still a child of ours that nobody has reaped.
inline bool unreaped(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

class NoSandboxTest : public ::testing::Test {
  protected:
    NoSandboxTest() {
        std::string pattern = "/tmp/norrow-nosandbox-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = std::filesystem::canonical(pattern).string();
    }
    ~NoSandboxTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // "/bin/sh -c <script>" with all three streams as given.
    static SandboxCommand shell(std::string script, StdioMode in = StdioMode::Null,
                                StdioMode out = StdioMode::Piped, StdioMode err = StdioMode::Null) {
        SandboxCommand command;
        command.executable = "/bin/sh";
        command.args = {"-c", std::move(script)};
        command.child_stdin = in;
        command.child_stdout = out;
        command.child_stderr = err;
        return command;
    }

    Result<SandboxChild> spawn(SandboxCommand command) {
        return env.spawn(std::move(command), *runtime);
    }

    // Spawns, reads standard output to its end and waits; the output, or the spawn's error text.
    std::string output_of(SandboxCommand command) {
        auto child = spawn(std::move(command));
        if (!child) return "spawn failed: " + child.error().text();
        std::string out = read_to_end(child->stdout_fd.get());
        auto status = wait_child(*child, *runtime);
        if (!status) return "wait failed: " + status.error().text();
        return out;
    }

    std::string dir;
    NoSandbox env;
    std::shared_ptr<Runtime> runtime = Runtime::current_thread();
};

}  // namespace norrow::testing
