#pragma once
// Views of this process's descriptors and children, and whole reads of a descriptor or a file.
// Plain POSIX and base only: the boundary tests' host program links none of the engine.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/retry_after_signal.h"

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

// Children of every thread of this process, zombies included.
inline std::set<pid_t> own_children() {
    std::set<pid_t> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        pid_t pid;
        while (in >> pid) children.insert(pid);
    }
    return children;
}

inline std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = tarn::base::retry_after_signal(::read, fd, buffer, sizeof buffer);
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

}  // namespace norrow::testing
