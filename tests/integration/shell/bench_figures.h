#pragma once
// Figures the page benchmarks print: percentiles and the processes' memory.
#include <sys/types.h>

#include <vector>

namespace skd::test {

// The value at fraction `p` (0 to 1) of the sorted values; 0 for none.
double percentile(std::vector<double> values, double p);
// Resident memory (KiB) of a process.
long resident_kib(pid_t pid);
// Resident memory (KiB) of the web process among the application's children.
long web_process_kib(pid_t app);

}  // namespace skd::test
