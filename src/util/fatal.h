#pragma once
// Fatal errors end the thread that meets them; on the main thread they end the
// process with exit code 101 after writing the message to standard error.
#include <functional>
#include <stdexcept>
#include <string>

namespace skd {

inline constexpr int kFatalExitCode = 101;

// Thrown on a background thread to end it; caught by the body wrapper of
// `spawn_detached`. Never caught elsewhere.
struct ThreadEnd {
    std::string message;
};

// Marks the calling thread as the main thread. The program entry calls it first;
// tests that want main-thread behaviour call it on their own thread.
void mark_main_thread();
bool on_main_thread();

[[noreturn]] void fatal_error(const std::string& message);

// Starts a detached thread whose body may end by a fatal error without taking
// the process along. A thread that cannot be started is a fatal error with
// `spawn_failure_message`.
void spawn_detached(const char* name, std::function<void()> body,
                    const std::string& spawn_failure_message = "failed to spawn thread");

}  // namespace skd
