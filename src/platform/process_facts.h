#pragma once
// What the operating system tells about one process, asked fresh for each call.
#include <cstdint>
#include <optional>
#include <string>

namespace skd::platform {

struct ProcessFacts {
    std::string name;                     // the image file name, raw bytes as reported
    std::optional<std::string> exe_path;  // absent when the system withholds it
};

// Nothing when no process with that PID runs.
std::optional<ProcessFacts> query_process(std::uint32_t pid);

}  // namespace skd::platform
