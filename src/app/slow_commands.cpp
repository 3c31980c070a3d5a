/*
 * Posts every job to one shared worker, constructed on the first call.
 */
#include "app/slow_commands.h"

#include "util/serial_worker.h"

namespace skd {

void run_slow_command(std::function<void()> job) {
    static SerialWorker worker("commands");
    worker.post(std::move(job));
}

}  // namespace skd
