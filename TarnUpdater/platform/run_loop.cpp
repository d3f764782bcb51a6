/*
 * Threads add blocks under mutex_ and wake the loop, and run() takes them out one at a time on its
 * own thread. A delayed block waits in a separate list and joins the back of the queue when due.
 * The mutex is free while a block or the hook runs, so these may themselves post, stop the loop or
 * change the hook.
 */
#include "platform/run_loop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <future>

namespace tarn::mac {

RunLoop& RunLoop::main() {
    static RunLoop loop;
    return loop;
}

bool RunLoop::isMainThread() {
    // On Linux the initial thread's id is the process id.
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

void RunLoop::post(Block block) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(block));
    }
    wake_.notify_one();
}

void RunLoop::postAfter(std::chrono::milliseconds delay, Block block) {
    {
        std::lock_guard lock(mutex_);
        delayed_.push_back({std::chrono::steady_clock::now() + delay, std::move(block)});
    }
    wake_.notify_one();
}

void RunLoop::sync(const Block& block) {
    // Queuing from the main thread would wait for a block that only this same thread can run.
    if (isMainThread()) {
        block();
        return;
    }
    std::promise<void> done;
    post([&] {
        block();
        done.set_value();
    });
    done.get_future().wait();
}

void RunLoop::run() {
    std::unique_lock lock(mutex_);
    // Lets run() be used again after a stop; a stop() made before this point does not count.
    stopped_ = false;
    while (!stopped_) {
        auto now = std::chrono::steady_clock::now();
        // Moves one due block per pass, in the order they were added and not by due time.
        auto due = std::find_if(delayed_.begin(), delayed_.end(),
                                [&](const Delayed& d) { return d.due <= now; });
        if (due != delayed_.end()) {
            queue_.push_back(std::move(due->block));
            delayed_.erase(due);
            continue;
        }
        if (queue_.empty()) {
            if (delayed_.empty()) {
                wake_.wait(lock);
            } else {
                auto next = std::min_element(
                    delayed_.begin(), delayed_.end(),
                    [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
                // A new post, an earlier delay or a chance wake-up just goes round the loop, which
                // looks at everything afresh.
                wake_.wait_until(lock, next->due);
            }
            continue;
        }
        Block block = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        block();
        lock.lock();
        // Read after the block, which may have set the hook itself.
        Block hook = afterEachBlock_;
        if (hook) {
            lock.unlock();
            hook();
            lock.lock();
        }
    }
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_one();
}

void RunLoop::setAfterEachBlock(Block hook) {
    std::lock_guard lock(mutex_);
    afterEachBlock_ = std::move(hook);
}

}  // namespace tarn::mac
