/*
 * Holds one process-wide sink behind a mutex; writing without a sink does nothing.
 */
#include "util/log.h"

#include <memory>
#include <mutex>

namespace skd::log {
namespace {

std::mutex g_mutex;
std::shared_ptr<const Sink> g_sink;

}  // namespace

Sink set_sink(Sink sink) {
    std::lock_guard lock(g_mutex);
    Sink previous = g_sink ? *g_sink : Sink{};
    g_sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    return previous;
}

void write(Level level, std::string_view target, std::string_view text) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(g_mutex);
        sink = g_sink;
    }
    // Called after the mutex is released, so a sink may itself log or call set_sink without
    // deadlock; the local shared_ptr keeps it alive if replaced meanwhile.
    if (sink) (*sink)(level, target, text);
}

}  // namespace skd::log
