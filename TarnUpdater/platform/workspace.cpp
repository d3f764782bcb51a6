/*
 * Starts the program of an application bundle and finds running applications by process id.
 * openApplication() reads the executable's name from Info.plist, spawns it in its own session,
 * leaves a detached thread to reap it and reports through the completion. RunningApplication
 * objects come from withProcessIdentifier(), which checks the process before handing one out;
 * terminate() then signals the stored id without checking again.
 */
#include "platform/workspace.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/child_wait.h"
#include "platform/file_reader.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tarn::mac {
namespace {

WorkspaceError posixError(int errnum) {
    return WorkspaceError{"NSPOSIXErrorDomain", errnum, std::strerror(errnum)};
}

// CFBundleExecutable of the bundle, or the error of the failed read (EINVAL for a property list
// without that text).
std::optional<std::string> bundleExecutableName(const std::string& bundlePath,
                                                WorkspaceError& failure) {
    // Never blocking nor unbounded: the bundle may be one that others can replace.
    auto read = readWholeFile(AT_FDCWD, bundlePath + "/Contents/Info.plist", BoundedRead{});
    if (!read) {
        failure = WorkspaceError{read.error().domain, read.error().code, read.error().text};
        return std::nullopt;
    }
    const std::string& bytes = *read;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    std::optional<std::string> name;
    // Data that does not parse leaves root null; that, a root of another type and a missing key
    // all end as EINVAL below.
    if (root != nullptr && plist_get_node_type(root) == PLIST_DICT) {
        plist_t node = plist_dict_get_item(root, "CFBundleExecutable");
        if (node != nullptr && plist_get_node_type(node) == PLIST_STRING) {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            std::string_view executable = text != nullptr ? std::string_view(text, length) : "";
            // The name must be a single path component: "../other" would lead out of
            // Contents/MacOS, and an embedded NUL would cut the path short when it is passed as a
            // C string. The explicit length 2 keeps the NUL in the search set.
            if (!executable.empty() &&
                executable.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos) {
                // Copied because text points into the property list, which is freed below.
                name = std::string(executable);
            }
        }
    }
    if (root != nullptr) plist_free(root);
    if (!name) failure = posixError(EINVAL);
    return name;
}

}  // namespace

void openApplication(const std::string& bundlePath, const OpenConfiguration&,
                     const std::function<void(std::optional<WorkspaceError>)>& completion) {
    WorkspaceError failure;
    std::optional<std::string> name = bundleExecutableName(bundlePath, failure);
    if (!name) {
        completion(failure);
        return;
    }
    std::string executable = bundlePath + "/Contents/MacOS/" + *name;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is opened for reading, output and error for writing, so the application does
    // not share this process's streams.
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // The only argument is the program's own path; the null pointer ends the list.
    std::vector<char*> argv{executable.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so errno is not consulted.
    int failed = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        completion(posixError(failed));
        return;
    }
    // Nobody else waits for the opened application; keep it from lingering as a zombie.
    std::thread([pid] {
        int status = 0;
        base::wait_pid(pid, status, 0);
    }).detach();
    completion(std::nullopt);
}

std::optional<RunningApplication> RunningApplication::withProcessIdentifier(pid_t pid) {
    // To kill(), 0 means the caller's process group and negative values mean groups or all
    // processes, so those are refused first. A process that may not be signalled gives no result
    // either.
    if (pid <= 0 || kill(pid, 0) != 0) return std::nullopt;
    std::error_code error;
    const std::string executable =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    // "/opt/Demo.app/Contents/MacOS/Demo" passes, "/usr/bin/demo" does not.
    if (error || executable.find(".app/Contents/MacOS/") == std::string::npos) return std::nullopt;
    return RunningApplication(pid);
}

bool RunningApplication::terminate() const { return kill(pid_, SIGTERM) == 0; }

}  // namespace tarn::mac
