#pragma once
// The engine's small runtime: an optional worker thread and a pool for blocking work.
//
// Blocking system calls (waitpid, folder creation, hashing) run on the pool and hand their result
// back through a future; "poll once" is a zero-timeout wait on that future. A runtime of the
// current-thread kind has no worker: the thread that blocks on it does the work itself.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "util/error.h"

namespace norrow {

// Sets the calling thread's name; Linux keeps only the first 15 bytes.
void set_current_thread_name(const std::string& name);

// Threads start when work arrives and no thread is idle, and leave after a while without work. A
// job for which no thread can be started fails at once ("background task failed" from
// join_blocking); it never waits for a thread that is busy with another job. Pool threads are
// detached: a task that never returns (a waitpid on a child nobody kills) does not hold up the
// pool's owner.
class BlockingPool {
  public:
    explicit BlockingPool(std::string thread_name);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    template <class F>
    auto spawn(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        auto future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

  private:
    struct State;
    static void run_thread(std::shared_ptr<State> state);
    void post(std::function<void()> job);
    std::shared_ptr<State> state_;
};

class Runtime {
  public:
    // One worker thread with the given name, plus the blocking pool.
    static Result<std::shared_ptr<Runtime>> multi_thread(std::string worker_name);
    // No worker thread; only the blocking pool.
    static std::shared_ptr<Runtime> current_thread();

    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    BlockingPool& blocking_pool() { return pool_; }

    template <class F>
    auto spawn_blocking(F&& f) {
        return pool_.spawn(std::forward<F>(f));
    }

    bool has_worker() const { return worker_ != nullptr; }

  private:
    struct Worker;
    Runtime();
    BlockingPool pool_;
    // Runs no task (callers drive their work, blocking calls go to the pool): it is the launcher's
    // named thread "tarn-game-sandbox", and a lack of threads shows as soon as the runtime is made.
    std::unique_ptr<Worker> worker_;
};

// Awaits a blocking task; a task that never ran, or ended by throwing, becomes the error
// "background task failed".
template <class T>
Result<T> join_blocking(std::future<Result<T>>& future) {
    try {
        return future.get();
    } catch (const std::exception& e) {
        return fail("background task failed");
    }
}

// True when the task has finished (a zero-timeout poll).
template <class T>
bool task_finished(const std::future<T>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace norrow
