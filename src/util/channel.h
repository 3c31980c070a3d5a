/*
 * Passes values between threads through one locked queue that both ends share by shared_ptr. Each
 * end learns that the other is gone from the shared state: senders are counted, and the receiver
 * clears a flag when it is destroyed. The core lives until its last holder is gone.
 */
#pragma once
// Unbounded multi-producer channel. `recv` blocks until a value arrives, and
// answers nothing once every sender is gone and the queue is drained; `send`
// answers false once the receiver is gone.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace skd {

namespace detail {
// The mutex guards every other field here; `ready` signals a new value or the loss of the last
// sender.
template <typename T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    int senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : m_core(std::move(core)) {
        std::lock_guard g(m_core->mutex);
        ++m_core->senders;
    }
    Sender(const Sender& other) : Sender(other.m_core) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            // The copy is counted before the swap, and its destructor then gives up this sender's
            // former share.
            Sender copy(other);
            std::swap(m_core, copy.m_core);
        }
        return *this;
    }
    // The counted share moves along, so the count stays as it is. The source is left without a
    // core, which the destructor checks for; it must not send or be copied until assigned again.
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        std::swap(m_core, other.m_core);
        return *this;
    }
    ~Sender() {
        if (!m_core) return;
        std::lock_guard g(m_core->mutex);
        // The last sender must wake a waiting recv, which would otherwise never see that the
        // channel has ended.
        if (--m_core->senders == 0) m_core->ready.notify_all();
    }

    bool send(T value) const {
        {
            std::lock_guard g(m_core->mutex);
            if (!m_core->receiver_alive) return false;
            m_core->queue.push_back(std::move(value));
        }
        // Notified after the lock is released, so the woken receiver does not at once block on it.
        m_core->ready.notify_one();
        return true;
    }

private:
    std::shared_ptr<detail::ChannelCore<T>> m_core;
};

template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : m_core(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!m_core) return;
        std::lock_guard g(m_core->mutex);
        m_core->receiver_alive = false;
        // Remaining senders may keep the core alive for long, so values nobody will read are
        // dropped now.
        m_core->queue.clear();
    }

    std::optional<T> recv() {
        std::unique_lock g(m_core->mutex);
        m_core->ready.wait(g, [&] { return !m_core->queue.empty() || m_core->senders == 0; });
        // An empty queue here means no senders are left. Values queued before the last one went
        // are still delivered first.
        if (m_core->queue.empty()) return std::nullopt;
        T value = std::move(m_core->queue.front());
        m_core->queue.pop_front();
        return value;
    }

    // Never waits for a value; an empty answer does not tell whether the channel is idle or ended.
    std::optional<T> try_recv() {
        std::lock_guard g(m_core->mutex);
        if (m_core->queue.empty()) return std::nullopt;
        T value = std::move(m_core->queue.front());
        m_core->queue.pop_front();
        return value;
    }

private:
    std::shared_ptr<detail::ChannelCore<T>> m_core;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    // The temporary sender is moved into the pair, so the count starts at one.
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace skd
