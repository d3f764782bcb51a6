/*
 * Runs a serial queue's blocks on one thread fed through a mutex-guarded list, and passes
 * main-queue work on to the run loop.
 */
#include "platform/dispatch.h"

#include <pthread.h>

#include "platform/run_loop.h"

namespace tarn::mac {

SerialQueue::SerialQueue(std::string label, QualityOfService qos)
    : label_(std::move(label)), qos_(qos), thread_([this] { drain(); }) {
    // Linux keeps 15 bytes of a thread name; the full label stays in label_.
    pthread_setname_np(thread_.native_handle(), label_.substr(0, 15).c_str());
}

// Blocks until everything already queued has run, since drain leaves only once the list is empty.
SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
    }
    wake_.notify_one();
}

void SerialQueue::drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || !blocks_.empty(); });
        // The wait ends with an empty list only when the queue is closing.
        if (blocks_.empty()) return;
        auto block = std::move(blocks_.front());
        blocks_.pop_front();
        // Running the block unlocked lets it, or other threads, queue more work meanwhile without
        // deadlock.
        lock.unlock();
        block();
        lock.lock();
    }
}

void dispatchMainAsync(std::function<void()> block) { RunLoop::main().post(std::move(block)); }

void dispatchMainAfter(std::chrono::milliseconds delay, std::function<void()> block) {
    RunLoop::main().postAfter(delay, std::move(block));
}

void dispatchMainSync(const std::function<void()>& block) { RunLoop::main().sync(block); }

void dispatchGlobalAsync(std::function<void()> block) { std::thread(std::move(block)).detach(); }

}  // namespace tarn::mac
