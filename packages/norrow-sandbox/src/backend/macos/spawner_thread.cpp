/*
 * Runs queued tasks one after another on a single detached thread. send_to_spawner gets the queue
 * from spawner_queue, which starts the thread when there is none yet, and appends the task;
 * spawner_thread_main takes tasks out in the order they came. Senders and the thread meet only in
 * SpawnerQueue, whose deque is touched under its lock.
 */
#include "backend/macos/spawner_thread.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "util/runtime.h"

namespace norrow {
namespace {

constexpr size_t kSpawnerStackSize = 2 * 1024 * 1024;

struct SpawnerQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<SpawnerTask> tasks;

    void send(SpawnerTask task) {
        {
            std::lock_guard guard(lock);
            tasks.push_back(std::move(task));
        }
        // Notified after the lock is released, so the woken thread need not wait for it.
        ready.notify_one();
    }

    SpawnerTask receive() {
        std::unique_lock guard(lock);
        // The condition covers spurious wakeups and tasks queued before the thread began to wait.
        ready.wait(guard, [&] { return !tasks.empty(); });
        SpawnerTask task = std::move(tasks.front());
        tasks.pop_front();
        return task;
    }
};

// The thread keeps its own reference; the process-wide one below is never released, so the loop
// never runs out of senders.
void spawner_thread_main(std::shared_ptr<SpawnerQueue> queue) {
    set_current_thread_name(kSpawnerThreadName);
    for (;;) {
        SpawnerTask task = queue->receive();
        // Runs outside the queue's lock, so senders are not held up. A packaged_task stores an
        // exception in its future, which keeps a throwing task from ending the loop.
        task();
    }
}

void* spawner_thread_entry(void* arg) {
    std::unique_ptr<std::shared_ptr<SpawnerQueue>> queue(
        static_cast<std::shared_ptr<SpawnerQueue>*>(arg));
    spawner_thread_main(std::move(*queue));
    return nullptr;
}

Result<std::shared_ptr<SpawnerQueue>> start_spawner_thread() {
    auto queue = std::make_shared<SpawnerQueue>();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kSpawnerStackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* arg = new std::shared_ptr<SpawnerQueue>(queue);
    pthread_t thread;
    int err = pthread_create(&thread, &attr, spawner_thread_entry, arg);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        // The thread that would have taken ownership never started.
        delete arg;
        return fail(Error::os(err).context("starting the command spawner thread"));
    }
    return queue;
}

// The once-initialised sending end; a failed start is tried again by the next launch.
Result<SpawnerQueue*> spawner_queue() {
    static std::mutex lock;
    static std::shared_ptr<SpawnerQueue>* queue = nullptr;  // deliberately never freed
    // Held during the start as well, so two simultaneous first launches cannot create two threads.
    std::lock_guard guard(lock);
    if (queue == nullptr) {
        auto started = start_spawner_thread();
        if (!started) return fail(std::move(started.error()));
        queue = new std::shared_ptr<SpawnerQueue>(std::move(*started));
    }
    return queue->get();
}

}  // namespace

Status send_to_spawner(SpawnerTask task) {
    auto queue = spawner_queue();
    if (!queue) return fail(std::move(queue.error()));
    (*queue)->send(std::move(task));
    // Success means queued, not run; the outcome arrives through the task's future.
    return {};
}

}  // namespace norrow
