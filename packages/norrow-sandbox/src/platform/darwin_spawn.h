#pragma once
// Stand-in for the Darwin posix_spawn attributes and file actions used with POSIX_SPAWN_SETEXEC.
//
// Emulates: posix_spawnattr_init/setflags/destroy, posix_spawn_file_actions_init/destroy/adddup2/
// addinherit_np, and posix_spawnp with POSIX_SPAWN_SETEXEC | POSIX_SPAWN_CLOEXEC_DEFAULT: in the
// calling process it applies the file actions in order (dup2 onto the slot, or clear close-on-exec
// of an inherited descriptor), marks every descriptor not named by an action close-on-exec, and
// execve's the program in place (searching PATH when the name has no "/"). Leaves out: starting a
// new process (without SETEXEC it fails with ENOTSUP), every other attribute flag, signal masks and
// defaults, process groups and the other file actions. Allocation-free, so it may run in a forked
// child of a threaded process; the file actions have a fixed capacity.

#include <sys/types.h>

#include <cstddef>

namespace norrow::platform {

inline constexpr short kPosixSpawnSetexec = 0x0040;
inline constexpr short kPosixSpawnCloexecDefault = 0x4000;

struct posix_spawnattr_t {
    short flags = 0;
};

struct SpawnFileAction {
    enum class Kind : unsigned char { Dup2, Inherit } kind;
    int fd;      // the source (Dup2) or the inherited descriptor
    int new_fd;  // the slot (Dup2)
};

struct posix_spawn_file_actions_t {
    static constexpr size_t kCapacity = 16;
    SpawnFileAction actions[kCapacity];
    size_t count = 0;
};

int posix_spawnattr_init(posix_spawnattr_t* attr);
int posix_spawnattr_setflags(posix_spawnattr_t* attr, short flags);
int posix_spawnattr_destroy(posix_spawnattr_t* attr);

int posix_spawn_file_actions_init(posix_spawn_file_actions_t* actions);
int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd, int new_fd);
int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions, int fd);
int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t* actions);

// Returns an error number; with SETEXEC it does not return on success.
int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);

}  // namespace norrow::platform
