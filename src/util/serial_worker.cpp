/*
 * Posting appends a job and starts a detached thread unless one is already draining the queue. The
 * thread and the worker share ownership of the queue, so jobs already posted still run after the
 * SerialWorker is destroyed. The running flag, changed under the queue's mutex, keeps jobs from
 * overlapping.
 */
#include "util/serial_worker.h"

#include <deque>
#include <mutex>
#include <utility>

#include "util/fatal.h"

namespace skd {

struct SerialWorker::Queue {
    std::string thread_name;
    std::mutex mutex;  // guards jobs and running
    std::deque<std::function<void()>> jobs;
    bool running = false;
};

namespace {

void drain(const std::shared_ptr<SerialWorker::Queue>& queue);

void start_thread(const std::shared_ptr<SerialWorker::Queue>& queue) {
    spawn_detached(queue->thread_name.c_str(), [queue] { drain(queue); });
}

void drain(const std::shared_ptr<SerialWorker::Queue>& queue) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard guard(queue->mutex);
            if (queue->jobs.empty()) {
                // Cleared under the same lock as the empty check: a concurrent post either gets
                // its job seen here or finds running false and starts a thread.
                queue->running = false;
                return;
            }
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            // This thread ends with the job; the rest of the queue goes on without it.
            bool more = false;
            {
                std::lock_guard guard(queue->mutex);
                more = !queue->jobs.empty();
                // Stays true when jobs remain, so a post arriving before the replacement thread
                // starts does not launch a second one.
                queue->running = more;
            }
            if (more) start_thread(queue);
            // Passes the exception on to the spawn_detached wrapper, which reports it.
            throw;
        }
    }
}

}  // namespace

SerialWorker::SerialWorker(std::string thread_name) : m_queue(std::make_shared<Queue>()) {
    m_queue->thread_name = std::move(thread_name);
}

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard guard(m_queue->mutex);
        m_queue->jobs.push_back(std::move(job));
        if (m_queue->running) return;
        m_queue->running = true;
    }
    start_thread(m_queue);
}

}  // namespace skd
