// Test fixtures of the core, identity, scripts and tools tests: fresh folders, files, bundles,
// keychains and child processes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/code_signature.h"
#include "platform/property_list.h"

// Builds throwaway files, app bundles and signing identities, and runs programs against them. A
// test takes a TempFolder as root, fills it through writeFile, makeBundle or probeBundle, and
// starts programs with runProcess, whose child gets this process's environment plus the given
// entries. The folder has to outlive what uses it, since its destructor deletes the whole tree.
// Setup that cannot make a folder, a pipe or an identity throws, while a program that cannot be
// started is reported in the result.
extern char** environ;

namespace tarn::testing {

namespace fs = std::filesystem;

// A fresh folder (links resolved) in the temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. mkdtemp writes the chosen name over the X
        // characters in place, so pattern holds the real path afterwards.
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/tarn-core-test.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = fs::canonical(pattern);
    }
    ~TempFolder() {
        std::error_code error;
        // The overload with an error code reports a failed removal there; an exception leaving a
        // destructor would end the test program.
        fs::remove_all(path_, error);
    }
    // A copy would delete the same folder a second time, possibly while the other object is still
    // in use.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

// Creates missing parent folders and replaces old content. The mode is set after writing because
// the stream creates files without execute bits and subject to the umask, and an existing file
// keeps its old mode. Rewriting a file without a mode therefore puts it back to 0644.
inline void writeFile(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string.
inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline std::string fileMode(const fs::path& path) {
    struct stat status {};
    // lstat looks at a link itself, not at its target. The mask drops the file type: 0100640
    // becomes "0640".
    if (::lstat(path.c_str(), &status) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", status.st_mode & 07777);
    return text;
}

// A bundle with Info.plist (XML) and, when given, an executable file.
inline fs::path makeBundle(const fs::path& root, const std::string& name,
                           const std::string& identifier, const std::string& version,
                           const std::string& executable = "#!/bin/sh\nexit 0\n") {
    fs::path bundle = root / name;
    writeFile(bundle / "Contents/Info.plist",
              mac::xmlPropertyList({{"CFBundleIdentifier", identifier},
                                    {"CFBundleShortVersionString", version},
                                    {"CFBundleExecutable", "launcher"}}));
    // The file name has to equal the CFBundleExecutable value written above.
    writeFile(bundle / "Contents/MacOS/launcher", executable, 0755);
    return bundle;
}

// The identity probe program copied into an updater bundle, left unsigned for the test to sign.
inline fs::path probeBundle(const fs::path& root, const std::string& name) {
    fs::path bundle = root / name;
    // copy_file creates no folders, so the target folder has to exist before the probe is copied.
    fs::create_directories(bundle / "Contents/MacOS");
    writeFile(bundle / "Contents/Info.plist",
              mac::xmlPropertyList({{"CFBundleIdentifier", "local.tarn.launcher.updater"},
                                    {"CFBundleExecutable", "TarnUpdater"},
                                    {"CFBundleShortVersionString", "1.0.0"}}));
    fs::copy_file(TARN_IDENTITY_PROBE, bundle / "Contents/MacOS/TarnUpdater");
    return bundle;
}

// A program that could not be started leaves status at -1 and puts "spawn failed" in err.
struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs program with arguments (and extra "NAME=value" environment entries), collecting its output.
inline ProcessResult runProcess(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment = {}) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the child; the copies that dup2 makes as
    // descriptors 1 and 2 do not carry the flag and stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into words, which must not grow or change until the program is started.
    // The same holds for envp and envText below.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** entry = environ; *entry != nullptr; ++entry) envText.emplace_back(*entry);
    envText.insert(envText.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so program has to be a path, and it returns its error
    // number rather than setting errno.
    int failure = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent's write ends are closed next. While they stayed open, the reads below would never
    // see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ProcessResult result;
    if (failure != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        result.err = "spawn failed";
        return result;
    }
    // Both pipes are watched together. Reading one to its end first could hang: the child may
    // block on the other once that pipe is full.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors, which is how a finished pipe is taken out. A
            // hang-up also sets revents, so the read that returns 0 is reached even without data.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// The built stand-in tool (not mounted), e.g. tool("usr/bin/codesign").
inline std::string tool(const std::string& relative) {
    return std::string(TARN_MAC_TOOLS_ROOT) + "/" + relative;
}

// A keychain folder with the test team's identities and another team's.
inline fs::path makeKeychain(const fs::path& folder) {
    using mac::SignatureKind;
    // Throws on failure, so a test stops at its setup instead of failing later for want of an
    // identity.
    auto add = [&](const std::string& name, const std::string& team, SignatureKind kind) {
        auto added = mac::addSigningIdentity(folder, {name, team, kind});
        if (!added) throw std::runtime_error("cannot add identity");
    };
    add("Developer ID Application: Tarn Test (ABCDE12345)", "ABCDE12345",
        SignatureKind::DeveloperIDApplication);
    add("Developer ID Installer: Tarn Test (ABCDE12345)", "ABCDE12345",
        SignatureKind::DeveloperIDInstaller);
    add("Developer ID Application: Other Developer (OTHER12345)", "OTHER12345",
        SignatureKind::DeveloperIDApplication);
    add("Developer ID Installer: Other Developer (OTHER12345)", "OTHER12345",
        SignatureKind::DeveloperIDInstaller);
    // Returning the folder lets a test class fill a member directly from this call.
    return folder;
}

// These four names have to stay equal to the ones makeKeychain registers, because tests pass them
// to the signing tools to pick an identity.
inline constexpr const char* testApplicationIdentity =
    "Developer ID Application: Tarn Test (ABCDE12345)";
inline constexpr const char* testInstallerIdentity =
    "Developer ID Installer: Tarn Test (ABCDE12345)";
inline constexpr const char* otherApplicationIdentity =
    "Developer ID Application: Other Developer (OTHER12345)";
inline constexpr const char* otherInstallerIdentity =
    "Developer ID Installer: Other Developer (OTHER12345)";

}  // namespace tarn::testing
