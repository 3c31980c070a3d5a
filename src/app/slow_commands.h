#pragma once
// The waiting queue of the application's commands (CommandQueue::waiting in
// commands/command_row.h): a thread of its own that runs the commands which
// wait on the network, a child program or files, one after another in the order
// the page sent them, so the window's thread never waits for them.
#include <functional>

namespace skd {

// Queues `job` behind the slow commands sent before it. Any thread.
void run_slow_command(std::function<void()> job);

}  // namespace skd
