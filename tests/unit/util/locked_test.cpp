/*
 * Checks a value that is reached only through a lock guard, and what follows when a holder leaves
 * by an exception. The lock is then poisoned: taking it again ends a worker thread alone, but ends
 * the whole process on the main thread.
 */
#include "util/locked.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace skd {
namespace {

TEST(Locked, GuardGivesAccessAndReleases) {
    Locked<int> value{5};
    {
        auto g = value.lock();
        *g += 1;
    }
    EXPECT_EQ(value.copy(), 6);
    EXPECT_FALSE(value.poisoned());
}

TEST(Locked, HolderThatFailsPoisonsTheLock) {
    Locked<int> value{0};
    try {
        auto g = value.lock();
        // Unwinding destroys g while the exception is in flight, and that is what marks the lock.
        throw std::runtime_error("failure inside the critical section");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.poisoned());
}

// A worker that takes a poisoned lock ends; the other workers go on.
TEST(Locked, PoisonedLockEndsOnlyTheTakingWorker) {
    Locked<int> broken{0};
    Locked<int> healthy{0};
    std::promise<void> poisoned;
    spawn_detached("failing", [&] {
        auto g = broken.lock();
        // The promise is set while the lock is still held, so the test must also wait for
        // poisoned(), which turns true only when the guard has been unwound.
        poisoned.set_value();
        throw std::runtime_error("holder failed");
    });
    poisoned.get_future().wait();
    while (!broken.poisoned()) std::this_thread::yield();

    std::promise<bool> second_ended_early;
    spawn_detached("taker", [&] {
        // The destructor reports on either way out, so the test gets an answer even when lock()
        // ends the thread. In that case reached_end is still false.
        struct Report {
            std::promise<bool>& p;
            bool reached_end = false;
            ~Report() { p.set_value(reached_end); }
        } report{second_ended_early};
        auto g = broken.lock();  // ends this thread
        report.reached_end = true;
    });
    std::promise<int> other;
    spawn_detached("other", [&] {
        *healthy.lock() += 1;
        other.set_value(healthy.copy());
    });
    EXPECT_FALSE(second_ended_early.get_future().get());
    EXPECT_EQ(other.get_future().get(), 1);
}

TEST(LockedDeathTest, PoisonedLockOnMainThreadExits101) {
    // The block runs in a child process, so neither the exit nor the main-thread mark touches the
    // test program.
    EXPECT_EXIT(
        {
            mark_main_thread();
            Locked<int> value{0};
            try {
                auto g = value.lock();
                throw std::runtime_error("x");
            } catch (const std::runtime_error&) {
            }
            auto g = value.lock();
        },
        testing::ExitedWithCode(101), "poisoned lock");
}

}  // namespace
}  // namespace skd
