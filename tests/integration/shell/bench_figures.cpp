#include "integration/shell/bench_figures.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "integration/shell/child_process.h"

namespace skd::test {

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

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
    std::ifstream children("/proc/" + std::to_string(app) + "/task/" + std::to_string(app) + "/children");
    pid_t child = 0;
    while (children >> child) {
        if (read_file("/proc/" + std::to_string(child) + "/comm").rfind("WebKitWebProces", 0) == 0)
            return resident_kib(child);
    }
    return 0;
}

}  // namespace skd::test
