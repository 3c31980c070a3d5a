/*
 * Lines from any logging thread land in one vector under a mutex, and each arrival wakes whoever
 * is blocked in wait_for. Readers copy or count under the same lock, so they may run while logging
 * goes on. The sink found at construction gets no lines meanwhile and comes back in the
 * destructor, so nested captures must end in reverse order.
 */
#pragma once
// Installs a log sink for the life of the object and records every line.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"

namespace skd::test {

struct LogLine {
    log::Level level;
    std::string target;
    std::string text;
};

class LogCapture {
public:
    LogCapture() {
        m_previous = log::set_sink([this](log::Level level, std::string_view target, std::string_view text) {
            std::lock_guard g(m_mutex);
            m_lines.push_back({level, std::string(target), std::string(text)});
            m_changed.notify_all();
        });
    }
    ~LogCapture() { log::set_sink(m_previous); }
    // The installed sink holds this object's address, so the object must stay where it was built.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() {
        std::lock_guard g(m_mutex);
        return m_lines;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& l : lines()) out.push_back(l.text);
        return out;
    }
    bool contains(const std::string& text) {
        for (const auto& l : lines())
            if (l.text == text) return true;
        return false;
    }

    std::size_t count(const std::string& text) {
        std::lock_guard g(m_mutex);
        return count_locked(text);
    }
    // Waits until `text` has been logged `times` times; false when `within` passed first.
    bool wait_for(const std::string& text, std::size_t times, std::chrono::milliseconds within) {
        std::unique_lock g(m_mutex);
        // Lines logged before the call count too: with two matches stored, `times` = 1 returns
        // true at once.
        return m_changed.wait_for(g, within, [&] { return count_locked(text) >= times; });
    }

private:
    // The caller must hold m_mutex. It is not recursive, so wait_for's predicate would deadlock if
    // it called count() instead.
    std::size_t count_locked(const std::string& text) const {
        return static_cast<std::size_t>(
            std::count_if(m_lines.begin(), m_lines.end(), [&](const LogLine& l) { return l.text == text; }));
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<LogLine> m_lines;
    log::Sink m_previous;
};

}  // namespace skd::test
