// The main thread's run loop and its queue of blocks (the GCD main queue).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace tarn::mac {

// Stand-in for the main run loop together with the GCD main queue: blocks posted from any thread
// run one at a time, in the order posted, on the thread that calls run(); delayed blocks run once
// their time has come. Run-loop modes, timers other than delayed blocks, input sources and
// autorelease pools are left out.
class RunLoop {
  public:
    using Block = std::function<void()>;

    // The process's one main run loop.
    static RunLoop& main();
    // True on the process's initial thread, which is the one that runs the main loop.
    static bool isMainThread();

    // Queues block to run after the blocks already queued (dispatch_async to the main queue).
    void post(Block block);
    // Queues block to run once delay has passed (dispatch_after on the main queue).
    void postAfter(std::chrono::milliseconds delay, Block block);
    // Runs block on the main thread and waits for it: directly when already there, otherwise
    // through the queue (dispatch_sync to the main queue; the loop must be running).
    void sync(const Block& block);

    // Runs queued blocks on the calling thread until stop() is called.
    void run();
    // Makes run() return after the block that is running now.
    void stop();

    // A hook run on the main thread after every block, for observers of the window's state.
    void setAfterEachBlock(Block hook);

  private:
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        Block block;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Block> queue_;
    std::vector<Delayed> delayed_;
    Block afterEachBlock_;
    bool stopped_ = false;
};

}  // namespace tarn::mac
