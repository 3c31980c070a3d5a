#pragma once
// Runs jobs one at a time, in the order they were posted, on a background thread
// started when work arrives and left when the queue is empty. A job that ends its
// thread by a fatal error takes only that job along: the jobs behind it run on a
// new thread.
#include <functional>
#include <memory>
#include <string>

namespace skd {

class SerialWorker {
public:
    explicit SerialWorker(std::string thread_name);

    // Any thread.
    void post(std::function<void()> job);

    struct Queue;

private:
    std::shared_ptr<Queue> m_queue;
};

}  // namespace skd
