#pragma once
// A fresh folder per test, a runtime, and a look at whether a child is still unreaped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/nosandbox/no_sandbox_env.h"
#include "support/process_probes.h"
#include "util/runtime.h"

namespace norrow::testing {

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
