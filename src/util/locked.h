#pragma once
// A value behind its own mutex that remembers a holder that failed: when a guard
// is released while an exception unwinds through it, the lock is broken for good,
// and every later attempt to take it is a fatal error of the taking thread.
#include <exception>
#include <mutex>
#include <utility>

#include "util/fatal.h"

namespace skd {

inline constexpr const char* kPoisonedLockMessage =
    "a lock was left behind by a holder that failed (poisoned lock)";

template <typename T>
class Locked {
public:
    class Guard {
    public:
        T& operator*() const { return m_owner->m_value; }
        T* operator->() const { return &m_owner->m_value; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (std::uncaught_exceptions() > m_unwinding_at_entry) m_owner->m_poisoned = true;
            m_owner->m_mutex.unlock();
        }

    private:
        friend class Locked;
        explicit Guard(Locked* owner) : m_owner(owner), m_unwinding_at_entry(std::uncaught_exceptions()) {}
        Locked* m_owner;
        int m_unwinding_at_entry;
    };

    Locked() = default;
    template <typename... Args>
    explicit Locked(std::in_place_t, Args&&... args) : m_value(std::forward<Args>(args)...) {}
    explicit Locked(T value) : m_value(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    [[nodiscard]] Guard lock() {
        m_mutex.lock();
        if (m_poisoned) {
            m_mutex.unlock();
            fatal_error(kPoisonedLockMessage);
        }
        return Guard(this);
    }

    // Copies the value out under the lock.
    T copy() { return *lock(); }

    void set(T value) { *lock() = std::move(value); }

    bool poisoned() {
        std::lock_guard g(m_mutex);
        return m_poisoned;
    }

private:
    std::mutex m_mutex;
    bool m_poisoned = false;
    T m_value{};
};

}  // namespace skd
