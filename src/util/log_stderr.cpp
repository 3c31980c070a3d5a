#include "util/log_stderr.h"

#include <unistd.h>

#include <memory>
#include <mutex>

namespace skd::log {
namespace {

// Messages held at most; more distinct ones start the record afresh.
constexpr std::size_t kMaxRemembered = 512;

std::string_view level_name(Level level) { return level == Level::Error ? "ERROR" : "WARN"; }

// One message is one line: a message carrying a program's output (a script's
// answer, a server's text) has its control characters written as escapes.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
}

}  // namespace

std::optional<std::string> LineLimiter::line(Level level, std::string_view target, std::string_view text,
                                             Clock::time_point now) {
    if (level == Level::Info) return std::nullopt;
    if (m_messages.size() >= kMaxRemembered) m_messages.clear();
    if (m_targets.size() >= kMaxRemembered) m_targets.clear();
    std::string message(level_name(level));
    message.append(" ").append(target).append(": ");
    append_escaped(message, text);

    auto [seen, first] = m_messages.try_emplace(message, Seen{now});
    if (!first) {
        if (now - seen->second.written < kRepeatWindow) {
            ++seen->second.held;
            return std::nullopt;
        }
    }
    auto [burst, new_target] = m_targets.try_emplace(std::string(target), Burst{now});
    if (now - burst->second.start >= kRepeatWindow) burst->second = Burst{now, 0, burst->second.held};
    if (burst->second.written >= kTargetBurst) {
        ++burst->second.held;
        if (first) m_messages.erase(seen);  // not written: not a repeat either
        return std::nullopt;
    }
    ++burst->second.written;
    std::string out = message;
    if (seen->second.held > 0) out += " (repeated " + std::to_string(seen->second.held) + " times before)";
    if (burst->second.held > 0)
        out += " (" + std::to_string(burst->second.held) + " other lines of this target held back)";
    seen->second = Seen{now};
    burst->second.held = 0;
    return out;
}

void install_stderr_sink() {
    auto limiter = std::make_shared<LineLimiter>();
    auto mutex = std::make_shared<std::mutex>();  // guards *limiter
    set_sink([limiter, mutex](Level level, std::string_view target, std::string_view text) {
        std::optional<std::string> out;
        {
            std::lock_guard lock(*mutex);
            out = limiter->line(level, target, text, LineLimiter::Clock::now());
        }
        if (!out) return;
        *out += '\n';
        // One write(2) per line, so lines of two threads never interleave.
        (void)!::write(STDERR_FILENO, out->data(), out->size());
    });
}

}  // namespace skd::log
