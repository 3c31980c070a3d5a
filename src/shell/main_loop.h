#pragma once
// Hands work to the thread that runs the shell's event loop.
#include <functional>

namespace skd {

// Runs `task` on the main loop: at once when called there, else queued behind
// the tasks this thread queued before. Safe from any thread.
void post_to_main_loop(std::function<void()> task);

// Queues `task` on the main loop even when called there: for work that must not
// run inside the signal handler that asks for it.
void defer_on_main_loop(std::function<void()> task);

// Runs one callback of the event loop. An exception cannot unwind through the
// toolkit's C frames, so it ends here as a fatal error of the main thread.
void run_loop_callback(const std::function<void()>& body);

}  // namespace skd
