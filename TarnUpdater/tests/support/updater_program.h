// The updater program run as a process, and fresh temporary folders, for the image and entry tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Starts programs in the background or to completion and gives tests their exit status and output.
// A Process writes its output into a TempDir of its own, and wait reads those files back once the
// child has ended; runUpdater does all of this in one call. The child is collected in either
// running or wait, and both keep the status so that it is collected just once. The two polling
// helpers let a test wait for a state of a child that is still running.
extern char** environ;

namespace tarn::updater::testing {

namespace fs = std::filesystem;

// The path comes from the build through a macro, so the header compiles only where that macro is
// defined.
inline const std::string updaterProgram = TARN_UPDATER_PROGRAM;

// The program's words for two self-test outcomes that tests in and out of the harness expect.
inline const std::string quotingChecksPassed =
    "Updater quoting, AppleScript compilation, relaunch destination and launcher exit wait checks "
    "passed\n";
inline const std::string imageSelfTestRefusesRoot =
    "Updater image selfcheck failed: ImageUpdateError(message: \"Fixture tests must not run as "
    "root\")\n";

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir() {
        std::string templ = "/tmp/tarn-image-test.XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        // mkdtemp has replaced the X characters in templ with the name it chose.
        path_ = templ;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Two objects owning one path would both delete it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

// Gives an empty string when the file cannot be opened.
inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The parent folder has to exist already. The stream is a temporary that closes at the end of the
// statement, so the text is written out before the function returns.
inline void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline bool entryExists(const fs::path& path) {
    struct stat st {};
    // lstat does not follow links, so a link with a missing target still counts as an entry.
    return ::lstat(path.c_str(), &st) == 0;
}

struct Finished {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// A program started with its standard output and error in files of a private folder.
class Process {
  public:
    // Runs executable (default: argv[0]) with argv, the environment plus the given entries.
    explicit Process(std::vector<std::string> argv, std::vector<std::string> environment = {},
                     std::optional<std::string> executable = std::nullopt) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Input from /dev/null ends at once, so a child that reads it does not wait on the
        // terminal. Output goes to files instead of pipes, so a child with much to say cannot
        // block while the test does something else.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (output_ / "out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (output_ / "err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> args;
        for (std::string& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        // The given NAME=value entries replace the inherited ones of the same name.
        std::vector<std::string> envStrings = environment;
        auto overridden = [&](const std::string& entry) {
            // The name keeps its equals sign: an extra "PATH=/x" replaces "PATH=/bin" but leaves
            // "PATHS=/y" alone.
            const std::string name = entry.substr(0, entry.find('=') + 1);
            for (const std::string& extra : environment) {
                if (extra.starts_with(name)) {
                    return true;
                }
            }
            return false;
        };
        for (char** e = environ; *e != nullptr; ++e) {
            if (!overridden(*e)) {
                envStrings.emplace_back(*e);
            }
        }
        std::vector<char*> env;
        // The pointers refer into envStrings, so it has to be complete before this loop.
        for (std::string& entry : envStrings) {
            env.push_back(entry.data());
        }
        env.push_back(nullptr);
        // With executable given, argv[0] can differ from the file that is run. No PATH search
        // takes place, and argv must hold at least one entry.
        const std::string program = executable.value_or(argv[0]);
        int failure =
            ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failure != 0) {
            // A throwing constructor skips ~Process, so nothing tries to kill pid -1; the finished
            // member output_ is still destroyed and removes its folder.
            throw std::runtime_error("posix_spawn failed for " + argv[0]);
        }
    }
    // A child still running is killed and then collected, so no zombie is left and it has stopped
    // writing before output_ deletes the folder.
    ~Process() {
        if (!finished_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    bool running() {
        if (finished_) {
            return false;
        }
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs. Once it returns the pid, the
        // status is gone from the system, so it has to be recorded here for a later wait.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            record(status);
            return false;
        }
        return true;
    }

    // May be called again, also after running has returned false: the status is kept and the
    // output files are read anew.
    Finished wait() {
        if (!finished_) {
            int status = 0;
            // A signal to the test process can interrupt the call, in which case it is repeated.
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            record(status);
        }
        result_.out = readFile(output_ / "out");
        result_.err = readFile(output_ / "err");
        return result_;
    }

  private:
    void record(int status) {
        finished_ = true;
        // A child ended by signal 15 gives 128 + 15 = 143.
        result_.status = WIFEXITED(status) ? WEXITSTATUS(status)
                                           : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }

    TempDir output_;
    pid_t pid_ = -1;
    bool finished_ = false;
    Finished result_;
};

inline Finished runUpdater(std::vector<std::string> arguments,
                           std::vector<std::string> environment = {}) {
    // The program's own path goes first, as argv[0], which Process also uses as the file to run.
    arguments.insert(arguments.begin(), updaterProgram);
    return Process(std::move(arguments), std::move(environment)).wait();
}

// Polls until condition holds or limit passes; gives whether it held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition comes before the clock, so it is tested at least once even with a zero limit,
    // and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// True while pid waits for an flock (a "->" line of /proc/locks names it).
inline bool blockedInFlock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    // The spaces on both sides make the number match whole: " 42 " is not found in a line for
    // process 4242.
    const std::string owner = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(owner) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace tarn::updater::testing
