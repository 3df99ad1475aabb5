// The shared task runtime: detached tasks from any thread on named workers.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app/error.hpp"
#include "platform/tasks/tasks.hpp"

using namespace std::chrono_literals;
using platform::tasks::spawn_async_task;

TEST(Tasks, DetachedTasksFromManyThreadsAllRunOnWorkers) {
    constexpr int SPAWNERS = 8, EACH = 50;
    std::atomic<int> done{0};
    std::mutex mutex;
    std::set<std::string> names;
    std::vector<std::thread> spawners;
    for (int s = 0; s < SPAWNERS; ++s)
        spawners.emplace_back([&] {
            // Each handle is dropped at once; the task must run all the same.
            for (int i = 0; i < EACH; ++i)
                spawn_async_task([&] {
                    char name[16] = {};
                    pthread_getname_np(pthread_self(), name, sizeof name);
                    {
                        std::lock_guard lock(mutex);
                        names.insert(name);
                    }
                    ++done;
                });
        });
    for (auto& t : spawners) t.join();
    for (auto until = std::chrono::steady_clock::now() + 60s;
         done < SPAWNERS * EACH && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(done, SPAWNERS * EACH);
    std::lock_guard lock(mutex);
    EXPECT_EQ(names, std::set<std::string>{"task-worker"});
}

TEST(Tasks, ARaisingTaskIsContainedAndReleasesWhatItHeld) {
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    testing::internal::CaptureStderr();
    auto failing = spawn_async_task([held = std::move(held)] { platform::panic("task failed on purpose"); });
    EXPECT_FALSE(failing.join());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("task failed on purpose"), std::string::npos) << err;
    EXPECT_TRUE(watch.expired());

    // The workers carry on.
    std::atomic<bool> ran{false};
    EXPECT_TRUE(spawn_async_task([&] { ran = true; }).join());
    EXPECT_TRUE(ran);
}
