#pragma once
// The launcher's handle of one started game: the two output pipes and the child, each under its own
// lock, so a blocked read of one stream holds up neither the other stream nor try-wait and kill.

#include <cstdint>
#include <mutex>

#include "base/unique_fd.h"
#include "model/sandbox_child.h"

struct GameChild {
    GameChild(tarn::base::UniqueFd out, tarn::base::UniqueFd err, norrow::SandboxChild c, int32_t p)
        : stdout_fd(std::move(out)), stderr_fd(std::move(err)), child(std::move(c)), pid(p) {}
    // The pipes close first, then the child is released (which neither kills nor waits for it).
    ~GameChild() {
        stdout_fd.reset();
        stderr_fd.reset();
    }
    GameChild(const GameChild&) = delete;
    GameChild& operator=(const GameChild&) = delete;

    std::mutex stdout_lock;
    tarn::base::UniqueFd stdout_fd;
    std::mutex stderr_lock;
    tarn::base::UniqueFd stderr_fd;
    std::mutex child_lock;
    norrow::SandboxChild child;
    const int32_t pid;
};
