/*
 * Reads resident memory from /proc, for a given process or for the web process found beneath it,
 * and gives 0 when there is none.
 */
#include "integration/shell/bench_figures.h"

#include <fstream>
#include <string>

#include "integration/shell/child_process.h"

namespace skd::test {

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value) return value;
    }
    return 0;
}

long web_process_kib(pid_t app) {
    // The kernel cuts process names to 15 characters, hence the missing last "s".
    auto web = child_named(app, "WebKitWebProces");
    return web ? resident_kib(*web) : 0;
}

}  // namespace skd::test
