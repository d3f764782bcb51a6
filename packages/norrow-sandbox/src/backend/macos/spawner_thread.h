#pragma once
// The process-wide command spawner: one detached thread, fed from an unbounded first-in-first-out
// queue of one-shot tasks, on which every macOS launch is prepared and forked, one at a time.

#include <future>

#include "util/error.h"

namespace norrow {

inline constexpr const char* kSpawnerThreadName = "Norrow Sandbox Command Spawner";

using SpawnerTask = std::packaged_task<void()>;

// Queues a task for the spawner thread, starting the thread on first use; never blocks on the
// queue. Fails only when the thread cannot be started.
Status send_to_spawner(SpawnerTask task);

}  // namespace norrow
