#pragma once
// Stands in for the OS tables and process facts, which the unit tests cannot
// choose (the live capture test uses the real ones); the clock is set by hand.
#include <algorithm>
#include <map>
#include <vector>

#include "capture/udp_owner.h"

namespace skd::test {

struct FakeSources {
    std::unordered_map<std::uint16_t, std::uint32_t> table;  // what the OS UDP table holds
    std::map<std::uint32_t, ProcessInfo> running;            // what process_info finds
    std::map<std::uint32_t, std::uint64_t> starts;           // what process_start finds
    MonoTime clock = MonoTime{} + std::chrono::hours(1);
    int table_reads = 0;
    std::vector<std::vector<std::uint16_t>> asked;  // the ports of each table reading
    int port_by_port_reads = 0;                     // of them, readings port by port
    int process_reads = 0;

    std::unordered_map<std::uint16_t, std::uint32_t> read(std::span<const std::uint16_t> ports) {
        ++table_reads;
        asked.emplace_back(ports.begin(), ports.end());
        std::unordered_map<std::uint16_t, std::uint32_t> found;
        for (auto port : ports)
            if (auto it = table.find(port); it != table.end()) found.insert(*it);
        return found;
    }

    ProcessSources sources() {
        return {[this](std::span<const std::uint16_t> ports) { return read(ports); },
                [this](std::span<const std::uint16_t> ports) {
                    ++port_by_port_reads;
                    return read(ports);
                },
                [this](std::uint32_t pid) -> std::optional<ProcessInfo> {
                    ++process_reads;
                    auto it = running.find(pid);
                    if (it == running.end()) return std::nullopt;
                    return it->second;
                },
                [this] { return clock; },
                [this](std::uint32_t pid) -> std::optional<std::uint64_t> {
                    auto it = starts.find(pid);
                    if (it == starts.end()) return std::nullopt;
                    return it->second;
                }};
    }
};

inline ProcessInfo process_named(std::string name, std::uint32_t pid) {
    ProcessInfo info;
    info.name = std::move(name);
    info.exe_path = "/usr/bin/" + info.name;
    info.pid = pid;
    return info;
}

}  // namespace skd::test
