#pragma once
// A chosen world for the connection build: OS rows, process facts, signer
// answers, look-up answers and clocks that the test sets, and a record of every
// call the build made. The OS tables, PowerShell and the web services cannot be
// chosen on a real machine, so the build reaches them through BuildDeps.
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection_build/connection_build.h"
#include "state/app_state.h"

namespace skd::test {

// Stand-in threat rules: flags chosen per process name, weights summed. The
// boundary tests against the real rules live in tests/unit/analysis/real_rules_test.cpp.
inline std::uint32_t standin_score(const Connection& c) {
    static const std::map<std::string, std::uint32_t, std::less<>> weights = {
        {"unknown-process", 25}, {"non-standard-port", 10}, {"suspicious-ratio", 15}, {"high-outbound", 10},
        {"vps-host", 10},        {"vt-malicious", 30},      {"score-29", 29},         {"score-30", 30},
    };
    std::uint32_t sum = 0;
    for (const auto& f : c.flags)
        if (auto it = weights.find(f); it != weights.end()) sum += it->second;
    return std::min<std::uint32_t>(sum, 100);
}

struct BuildWorld {
    std::shared_ptr<AppState> state = create_app_state();

    // Chosen inputs
    std::vector<TcpRow> tcp_rows;
    UdpOwnerMap udp_owners;
    std::map<std::uint32_t, ProcessInfo> running;   // what process_info answers
    std::map<std::uint32_t, std::uint64_t> starts;  // what process_start answers; absent: not running
    std::vector<std::string> known_names;
    std::vector<SigResult> sig_answers;
    std::map<std::string, std::vector<std::string>> flags_by_process;
    std::map<std::string, GeoInfo> geo_answers;
    std::map<std::string, std::string> file_hashes;  // path to hash; absent: unreadable
    // The identity of the file each path's processes run; absent: one of its own per path.
    std::map<std::string, platform::FileIdentity> images;
    std::map<std::string, VtResult> vt_answers;  // hash to answer
    MonoTime mono = MonoTime{} + std::chrono::hours(1);
    WallClock::time_point wall = WallClock::from_time_t(1'700'000'000);

    // Recorded calls
    std::vector<std::uint32_t> process_info_calls;
    std::vector<std::vector<SigTarget>> signer_checks;
    std::vector<std::vector<std::string>> geo_batches;
    std::vector<std::string> hashed_paths;
    std::vector<std::string> vt_requests;

    BuildDeps deps() {
        BuildDeps d;
        d.tcp_table_snapshot = [this] { return tcp_rows; };
        d.udp_port_owners = [this] { return udp_owners; };
        d.process_info = [this](std::uint32_t pid) -> std::optional<ProcessInfo> {
            process_info_calls.push_back(pid);
            auto it = running.find(pid);
            if (it == running.end()) return std::nullopt;
            return it->second;
        };
        d.process_start = [this](std::uint32_t pid) -> std::optional<std::uint64_t> {
            auto it = starts.find(pid);
            if (it == starts.end()) return std::nullopt;
            return it->second;
        };
        d.is_known_process = [this](std::string_view name) {
            return std::ranges::find(known_names, name) != known_names.end();
        };
        d.process_icon = [](std::string_view name) -> std::string_view {
            return name == "chrome.exe" ? "\xF0\x9F\x8C\x90" : "\xF0\x9F\x93\xA1";
        };
        d.check_signatures = [this](const std::vector<SigTarget>& targets) {
            signer_checks.push_back(targets);
            return sig_answers;
        };
        d.compute_flags = [this](const Connection& c) {
            auto it = flags_by_process.find(c.process);
            return it == flags_by_process.end() ? std::vector<std::string>{} : it->second;
        };
        d.threat_score = standin_score;
        d.geo_lookup_batch = [this](const std::vector<std::string>& addresses, GeoRateLimiter&) {
            geo_batches.push_back(addresses);
            GeoAnswers answers;
            for (std::size_t i = 0; i < addresses.size() && i < 10; ++i)
                if (auto it = geo_answers.find(addresses[i]); it != geo_answers.end())
                    answers.emplace(it->first, it->second);
            return answers;
        };
        d.image_key = [this](std::uint32_t, const std::string& path) { return image_key(path); };
        d.hash_executable = [this](std::uint32_t, const ImageKey& key) -> std::optional<std::string> {
            hashed_paths.push_back(key.path);
            auto it = file_hashes.find(key.path);
            if (it == file_hashes.end()) return std::nullopt;
            return it->second;
        };
        d.vt_lookup = [this](const std::string& hash, const std::string&) {
            vt_requests.push_back(hash);
            auto it = vt_answers.find(hash);
            return it == vt_answers.end() ? VtResult{hash, "not-found", 0, 0} : it->second;
        };
        d.mono_now = [this] { return mono; };
        d.wall_now = [this] { return wall; };
        return d;
    }

    void build() { build_connections(*state, deps()); }

    // What the hash of `path` is cached under.
    ImageKey image_key(const std::string& path) const {
        auto it = images.find(path);
        return ImageKey{path, it != images.end() ? it->second
                                                 : platform::FileIdentity{1, std::hash<std::string>{}(path)}};
    }

    std::vector<Connection> list() { return state->connections.copy(); }

    // The record as the list holds it now. Every answer stays valid for the life
    // of the world: a test compares records found one after another.
    const Connection* find(const std::string& id) {
        const std::vector<Connection>& now = m_lists.emplace_back(list());
        auto it = std::ranges::find(now, id, &Connection::id);
        return it == now.end() ? nullptr : &*it;
    }

    void advance(std::chrono::seconds s) {
        mono += s;
        wall += s;
    }

private:
    std::deque<std::vector<Connection>> m_lists;
};

inline TcpRow tcp_row(std::string local_ip, std::uint16_t local_port, std::string remote_ip,
                      std::uint16_t remote_port, std::uint32_t pid, std::string state = "ESTABLISHED") {
    return TcpRow{"TCP", std::move(local_ip), std::move(remote_ip), std::move(state),
                  pid,   local_port,          remote_port};
}

inline ProcessInfo process(std::uint32_t pid, std::string name,
                           std::optional<std::string> exe = std::nullopt) {
    return ProcessInfo{std::move(name), std::move(exe), std::nullopt, pid, false, false};
}

}  // namespace skd::test
