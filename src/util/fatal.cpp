/*
 * Decides how a fatal error ends things by comparing thread ids. On the recorded main thread the
 * process exits; elsewhere a ThreadEnd unwinds to the wrapper lambda in spawn_detached, which
 * prints its message and lets the thread return.
 */
#include "util/fatal.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace skd {
namespace {

// Initialised during static initialisation, so it has a usable id before mark_main_thread runs. No
// lock guards it; set it before other threads read it.
std::thread::id g_main_thread_id = std::this_thread::get_id();

void write_stderr(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

}  // namespace

void mark_main_thread() { g_main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread_id; }

void fatal_error(const std::string& message) {
    if (on_main_thread()) {
        write_stderr(message);
        // _Exit runs no static destructors and need not flush stdio, hence the explicit flush in
        // write_stderr.
        std::_Exit(kFatalExitCode);
    }
    throw ThreadEnd{message};
}

void spawn_detached(const char* name, std::function<void()> body, const std::string& spawn_failure_message) {
    std::string thread_name = name;
    try {
        std::thread([thread_name, body = std::move(body)] {
            // Linux limits thread names to 15 bytes.
            pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
            try {
                body();
            } catch (const ThreadEnd& end) {
                write_stderr(end.message);
            } catch (const std::exception& e) {
                write_stderr("thread '" + thread_name + "' failed: " + e.what());
            } catch (...) {
                write_stderr("thread '" + thread_name + "' failed");
            }
        }).detach();
    } catch (const std::system_error&) {
        // On a background thread this throws ThreadEnd into the caller of spawn_detached.
        fatal_error(spawn_failure_message);
    }
}

}  // namespace skd
