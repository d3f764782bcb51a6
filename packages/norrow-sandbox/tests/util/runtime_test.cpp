/*
 * Tests that blocking tasks get threads of their own, that the named worker exists and that a lost
 * task becomes an error. Tasks are held on a promise the test controls, so what runs at the same
 * time does not depend on timing.
 */
#include "util/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace norrow {
namespace {

TEST(RuntimeTest, BlockingTasksRunConcurrentlyOnTheirOwnThreads) {
    auto rt = Runtime::current_thread();
    std::atomic<int> started{0};
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::vector<std::future<int>> tasks;
    for (int i = 0; i < 8; ++i) {
        // `i` and `gate` are copied because the loop moves on while the task runs; `started` is
        // shared by reference.
        tasks.push_back(rt->spawn_blocking([&, gate, i] {
            ++started;
            gate.wait();
            return i;
        }));
    }
    while (started < 8) std::this_thread::yield();  // eight blocked tasks need eight threads
    EXPECT_FALSE(task_finished(tasks[0]));
    // Has to precede the `get` calls, which would otherwise wait forever on the blocked tasks.
    release.set_value();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(tasks[i].get(), i);
}

TEST(RuntimeTest, AQuickTaskIsNotHeldBehindASlowOneOnTheOnlyIdleThread) {
    auto rt = Runtime::current_thread();
    rt->spawn_blocking([] { return 0; }).get();  // leaves one idle thread behind
    std::promise<void> release;
    auto slow = rt->spawn_blocking([gate = release.get_future().share()] { gate.wait(); });
    auto quick = rt->spawn_blocking([] { return 1; });
    // The quick task must finish while the slow one still holds its thread.
    EXPECT_EQ(quick.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(task_finished(slow));
    release.set_value();
    slow.get();
}

// The names of this process's threads, as the kernel keeps them.
std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread can end between the listing and this read; its name is then left out.
        if (std::getline(comm, name)) names.insert(name);
    }
    return names;
}

TEST(RuntimeTest, WorkerThreadCarriesTheTruncatedName) {
    // Other threads of the process may already carry this name, so the test looks for one more
    // than before.
    const size_t before = thread_names().count("tarn-game-sandb");
    auto rt = Runtime::multi_thread("tarn-game-sandbox");
    ASSERT_TRUE(rt);
    EXPECT_TRUE((*rt)->has_worker());
    EXPECT_FALSE(Runtime::current_thread()->has_worker());
    // The worker names itself once it runs; Linux keeps the first 15 bytes.
    std::multiset<std::string> names;
    // Polls for up to 2000 x 5 ms, about 10 seconds. The last snapshot stays in `names` for the
    // check below.
    for (int i = 0; i < 2000 && (names = thread_names()).count("tarn-game-sandb") == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(names.count("tarn-game-sandb"), before + 1);
}

TEST(RuntimeTest, JoinTurnsABrokenTaskIntoAnError) {
    std::future<Result<int>> never;
    {
        std::promise<Result<int>> p;
        // Destroying the promise without a value leaves a broken-promise error in the future.
        never = p.get_future();
    }
    auto r = join_blocking(never);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "background task failed");
}

}  // namespace
}  // namespace norrow
