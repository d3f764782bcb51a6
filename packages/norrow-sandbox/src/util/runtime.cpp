#include "util/runtime.h"

#include <pthread.h>

#include <chrono>
#include <thread>

namespace norrow {

void set_current_thread_name(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

struct BlockingPool::State {
    std::string thread_name;
    std::mutex lock;
    std::condition_variable work_ready;
    std::deque<std::function<void()>> jobs;
    size_t idle = 0;  // threads waiting for work
    bool shutting_down = false;
};

namespace {
constexpr auto kIdleKeepAlive = std::chrono::seconds(10);
}  // namespace

BlockingPool::BlockingPool(std::string thread_name) : state_(std::make_shared<State>()) {
    state_->thread_name = std::move(thread_name);
}

BlockingPool::~BlockingPool() {
    std::lock_guard guard(state_->lock);
    state_->shutting_down = true;
    state_->work_ready.notify_all();
}

void BlockingPool::post(std::function<void()> job) {
    std::unique_lock guard(state_->lock);
    state_->jobs.push_back(std::move(job));
    // Every queued job needs an idle thread of its own, or a slow job would hold up a quick one.
    if (state_->idle >= state_->jobs.size()) {
        state_->work_ready.notify_one();
        return;
    }
    try {
        std::thread(run_thread, state_).detach();
    } catch (const std::system_error&) {
        // A job without a thread of its own is dropped, never left behind a busy one: its future
        // reports a broken promise, which join_blocking turns into an error at once.
        std::function<void()> dropped = std::move(state_->jobs.back());
        state_->jobs.pop_back();
        guard.unlock();
    }
}

void BlockingPool::run_thread(std::shared_ptr<State> state) {
    set_current_thread_name(state->thread_name);
    std::unique_lock guard(state->lock);
    for (;;) {
        if (!state->jobs.empty()) {
            auto job = std::move(state->jobs.front());
            state->jobs.pop_front();
            guard.unlock();
            job();
            job = nullptr;
            guard.lock();
            continue;
        }
        if (state->shutting_down) break;
        ++state->idle;
        bool woke = state->work_ready.wait_for(
            guard, kIdleKeepAlive, [&] { return !state->jobs.empty() || state->shutting_down; });
        --state->idle;
        if (!woke) break;
    }
}

struct Runtime::Worker {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

Runtime::Runtime() : pool_("norrow-blocking") {}

Runtime::~Runtime() {
    if (worker_) {
        {
            std::lock_guard guard(worker_->lock);
            worker_->stop = true;
        }
        worker_->wake.notify_all();
        if (worker_->thread.get_id() == std::this_thread::get_id()) {
            worker_->thread.detach();
        } else {
            worker_->thread.join();
        }
    }
}

Result<std::shared_ptr<Runtime>> Runtime::multi_thread(std::string worker_name) {
    // The runtime takes the worker only once its thread runs, so a failed start leaves nothing to
    // stop or join.
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    try {
        w->thread = std::thread([w, name = std::move(worker_name)] {
            set_current_thread_name(name);
            std::unique_lock guard(w->lock);
            w->wake.wait(guard, [w] { return w->stop; });
        });
    } catch (const std::system_error& e) {
        return fail(Error::os(e.code().value()));
    }
    std::shared_ptr<Runtime> runtime(new Runtime);
    runtime->worker_ = std::move(worker);
    return runtime;
}

std::shared_ptr<Runtime> Runtime::current_thread() { return std::shared_ptr<Runtime>(new Runtime); }

}  // namespace norrow
