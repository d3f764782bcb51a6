/*
 * Replaces the calling process with another program after rearranging its descriptors, like macOS
 * posix_spawnp in its exec mode. A caller initialises the attributes and the action list, adds
 * actions and then calls posix_spawnp, which applies them in the order added, marks the unnamed
 * descriptors close-on-exec if asked, and execs. Errors come back as the return value, not through
 * errno. Success never returns; after a failure the descriptor changes already made stay in the
 * calling process.
 */
#include "platform/darwin_spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/retry_after_signal.h"
#include "util/search_path.h"

namespace norrow::platform {
namespace {

// Flags outside this set are refused, so a caller learns that a feature isn't emulated.
constexpr short kKnownFlags = kPosixSpawnSetexec | kPosixSpawnCloexecDefault;

int add_action(posix_spawn_file_actions_t* actions, SpawnFileAction action) {
    if (actions == nullptr) return EINVAL;
    if (action.fd < 0 || action.new_fd < 0) return EBADF;
    // The array has a fixed size; a full list gives ENOMEM and stays unchanged.
    if (actions->count == posix_spawn_file_actions_t::kCapacity) return ENOMEM;
    actions->actions[actions->count++] = action;
    return 0;
}

int clear_cloexec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0) return errno;
    return 0;
}

int apply_action(const SpawnFileAction& action) {
    if (action.kind == SpawnFileAction::Kind::Inherit) return clear_cloexec(action.fd);
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand. A real dup2 copy starts without it.
    if (action.fd == action.new_fd) return clear_cloexec(action.fd);
    if (tarn::base::retry_after_signal(dup2, action.fd, action.new_fd) < 0) return errno;
    return 0;
}

// Marks [first, last] close-on-exec; close_range does it in one call, the descriptor table walk is
// the fallback for kernels without CLOSE_RANGE_CLOEXEC.
int mark_cloexec_range(unsigned first, unsigned last) {
    if (first > last) return 0;
    // The descriptors are only marked, not closed, so they stay usable if the exec fails.
    if (syscall(SYS_close_range, first, last, CLOSE_RANGE_CLOEXEC) == 0) return 0;
    // ENOSYS means the kernel lacks the call, EINVAL that it doesn't know the flag; other errors
    // are final.
    if (errno != ENOSYS && errno != EINVAL) return errno;
    int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    alignas(8) char buffer[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            auto* entry = reinterpret_cast<struct dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            // Skips "." and "..", the entries that aren't descriptor numbers.
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            long fd = std::strtol(entry->d_name, nullptr, 10);
            if (fd != dir && fd >= static_cast<long>(first) && fd <= static_cast<long>(last)) {
                int flags = fcntl(static_cast<int>(fd), F_GETFD);
                if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
            }
        }
    }
    close(dir);
    return 0;
}

// Every descriptor not named by an action becomes close-on-exec: the gaps between the named ones,
// sorted in a fixed array, are marked range by range.
int mark_unnamed_cloexec(const posix_spawn_file_actions_t* actions) {
    int kept[posix_spawn_file_actions_t::kCapacity];
    size_t count = 0;
    for (size_t i = 0; actions != nullptr && i < actions->count; ++i) {
        const SpawnFileAction& a = actions->actions[i];
        // A dup2 action keeps its target, not its source. A pipe end copied to slot 1 is thus
        // closed by the exec unless another action names it.
        int fd = a.kind == SpawnFileAction::Kind::Inherit ? a.fd : a.new_fd;
        size_t at = count;
        while (at > 0 && kept[at - 1] > fd) --at;
        // Two actions may name the same descriptor; it is kept once. One slot per action is
        // therefore enough for the array.
        if (at > 0 && kept[at - 1] == fd) continue;
        for (size_t j = count; j > at; --j) kept[j] = kept[j - 1];
        kept[at] = fd;
        ++count;
    }
    // With 0, 1, 2 and 5 kept, the marked ranges are 3 to 4 and 6 to UINT_MAX. Neighbouring
    // numbers leave no gap, and the test below also keeps fd - 1 from wrapping at 0.
    unsigned first = 0;
    for (size_t i = 0; i < count; ++i) {
        auto fd = static_cast<unsigned>(kept[i]);
        if (fd > first) {
            if (int err = mark_cloexec_range(first, fd - 1); err != 0) return err;
        }
        first = fd + 1;
    }
    return mark_cloexec_range(first, UINT_MAX);
}

// execve of `file`, or of each PATH entry joined with it when it holds no "/".
int exec_program(const char* file, char* const argv[], char* const envp[]) {
    if (std::strchr(file, '/') != nullptr) {
        execve(file, argv, envp);
        return errno;
    }
    // The search uses the calling process's PATH, not the one in envp.
    const char* search = getenv("PATH");
    if (search == nullptr) search = kDefaultSearchPath;
    size_t file_length = std::strlen(file);
    int result = ENOENT;
    for (const char* part = search;; ++part) {
        const char* end = std::strchr(part, ':');
        size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
        char candidate[PATH_MAX];
        // Leaves room for the slash and the NUL; an entry too long for the buffer is skipped.
        if (length + 1 + file_length < sizeof candidate) {
            std::memcpy(candidate, part, length);
            candidate[length] = '/';
            std::memcpy(candidate + length + 1, file, file_length + 1);
            // An empty entry means the current directory, so PATH "/bin::/opt" tries "/bin/x", "x"
            // and "/opt/x" for a file x. execve returns only on failure.
            execve(length == 0 ? file : candidate, argv, envp);
            // A missing file is the normal case in a search. Another error, such as EACCES, is
            // remembered while the search goes on, and the last one is returned if no entry works.
            if (errno != ENOENT && errno != ENOTDIR) result = errno;
        }
        if (end == nullptr) return result;
        // Stops on the colon; the loop's increment steps past it.
        part = end;
    }
}

}  // namespace

int posix_spawnattr_init(posix_spawnattr_t* attr) {
    if (attr == nullptr) return EINVAL;
    attr->flags = 0;
    return 0;
}

int posix_spawnattr_setflags(posix_spawnattr_t* attr, short flags) {
    if (attr == nullptr || (flags & ~kKnownFlags) != 0) return EINVAL;
    attr->flags = flags;
    return 0;
}

int posix_spawnattr_destroy(posix_spawnattr_t* attr) { return attr == nullptr ? EINVAL : 0; }

int posix_spawn_file_actions_init(posix_spawn_file_actions_t* actions) {
    if (actions == nullptr) return EINVAL;
    actions->count = 0;
    return 0;
}

int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd, int new_fd) {
    return add_action(actions, {SpawnFileAction::Kind::Dup2, fd, new_fd});
}

int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions, int fd) {
    return add_action(actions, {SpawnFileAction::Kind::Inherit, fd, fd});
}

int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t* actions) {
    if (actions == nullptr) return EINVAL;
    actions->count = 0;
    return 0;
}

int posix_spawnp(pid_t* /*pid*/, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    // Only the exec mode exists here: no child is created, so the pid argument stays unused.
    if (attr == nullptr || (attr->flags & kPosixSpawnSetexec) == 0) return ENOTSUP;
    if (file == nullptr) return EINVAL;
    if (actions != nullptr) {
        for (size_t i = 0; i < actions->count; ++i) {
            if (int err = apply_action(actions->actions[i]); err != 0) return err;
        }
    }
    // Must follow the actions, because their sources may be descriptors that get marked here, and
    // because dup2 targets have to exist first.
    if ((attr->flags & kPosixSpawnCloexecDefault) != 0) {
        if (int err = mark_unnamed_cloexec(actions); err != 0) return err;
    }
    return exec_program(file, argv, envp);
}

}  // namespace norrow::platform
