// Dispatch queues: serial queues on their own thread, the main queue, and the global queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarn::mac {

enum class QualityOfService { userInitiated, defaultLevel };

// Stand-in for a serial GCD queue: one thread of its own runs the blocks one at a time, in the
// order given. The quality of service is kept as a label only (no thread priorities), and there
// are no attributes, target queues or autorelease pools.
class SerialQueue {
  public:
    SerialQueue(std::string label, QualityOfService qos);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // dispatch_async: queues block and returns at once.
    void async(std::function<void()> block);

    const std::string& label() const { return label_; }
    QualityOfService qualityOfService() const { return qos_; }

  private:
    void drain();

    std::string label_;
    QualityOfService qos_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> blocks_;
    bool closing_ = false;
    std::thread thread_;
};

// dispatch_async to the main queue.
void dispatchMainAsync(std::function<void()> block);
// dispatch_after on the main queue.
void dispatchMainAfter(std::chrono::milliseconds delay, std::function<void()> block);
// dispatch_sync to the main queue; runs block directly when called on the main thread.
void dispatchMainSync(const std::function<void()>& block);
// dispatch_async to a global concurrent queue: the block runs on a thread of its own.
void dispatchGlobalAsync(std::function<void()> block);

}  // namespace tarn::mac
