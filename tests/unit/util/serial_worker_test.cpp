/*
 * Checks that a worker runs posted jobs one after another on a thread other than the poster's, and
 * that a job which ends its thread does not take the queue with it. Jobs write to a Ledger, and
 * the test blocks on it until enough of them have reported.
 */
#include "util/serial_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "util/fatal.h"

namespace skd {
namespace {

// Meeting point of the job threads and the test. done and threads grow together under the mutex,
// so entry i of both belongs to the same job.
struct Ledger {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> done;
    std::vector<std::thread::id> threads;

    void note(int n) {
        std::lock_guard guard(mutex);
        done.push_back(n);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    bool wait_for(std::size_t count) {
        std::unique_lock guard(mutex);
        // The predicate is checked before the first wait, so notes made earlier still count. The
        // 30 seconds turn a lost job into a failed test instead of a hang.
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return done.size() >= count; });
    }
};

TEST(SerialWorker, RunsJobsOneAtATimeInOrderOffTheCallingThread) {
    SerialWorker worker("test-serial");
    Ledger ledger;
    for (int i = 0; i < 200; ++i) worker.post([&ledger, i] { ledger.note(i); });
    ASSERT_TRUE(ledger.wait_for(200));
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i) expected[i] = i;
    // All 200 jobs have reported, so nothing writes to the ledger while it is read here without
    // the mutex.
    EXPECT_EQ(ledger.done, expected);
    for (auto id : ledger.threads) EXPECT_NE(id, std::this_thread::get_id());
}

// A job that ends its thread by a fatal error (a lock left by a failed holder,
// for one) takes only itself along.
TEST(SerialWorker, JobsBehindAFatalJobStillRun) {
    SerialWorker worker("test-serial");
    Ledger ledger;
    worker.post([&ledger] { ledger.note(1); });
    worker.post([] { fatal_error("a job failed"); });
    worker.post([&ledger] { ledger.note(2); });
    ASSERT_TRUE(ledger.wait_for(2));
    EXPECT_EQ(ledger.done, (std::vector<int>{1, 2}));
    // Posted only after the queue has recovered, this shows that the worker also takes new jobs,
    // not just those queued behind the fatal one.
    worker.post([&ledger] { ledger.note(3); });
    ASSERT_TRUE(ledger.wait_for(3));
}

}  // namespace
}  // namespace skd
