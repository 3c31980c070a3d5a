#pragma once
// What the operating system tells about one process, asked fresh for each call.
#include <cstdint>
#include <optional>
#include <string>

namespace skd::platform {

struct ProcessFacts {
    std::string name;                     // the image file name, raw bytes as reported
    std::optional<std::string> exe_path;  // absent when the system withholds it
    std::uint64_t start_time = 0;         // tells the process from a later one with its PID; 0: not told
};

// When process `pid` started, in the unit of ProcessFacts::start_time; nothing
// when no process with that PID runs.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

// Nothing when no process with that PID runs.
std::optional<ProcessFacts> query_process(std::uint32_t pid);

}  // namespace skd::platform
