#pragma once
// Installs a log sink for the life of the object and records every line.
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
        });
    }
    ~LogCapture() { log::set_sink(m_previous); }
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

private:
    std::mutex m_mutex;
    std::vector<LogLine> m_lines;
    log::Sink m_previous;
};

}  // namespace skd::test
