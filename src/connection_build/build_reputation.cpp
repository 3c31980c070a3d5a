// Steps 13 and 14 of the connection build: the automatic file-reputation pass for
// threats, paced to one request per build and 16 s between requests, and the
// "vt-malicious" flag.
#include <algorithm>

#include "analysis/threat.h"
#include "connection_build/connection_build.h"

namespace skd {
namespace {

constexpr std::string_view kVtMaliciousFlag = "vt-malicious";
constexpr std::string_view kPendingStatus = "pending";

void show_result(Connection& c, const VtResult& result) {
    c.vtStatus = result.status;
    c.vtDetections = result.detections;
    c.vtTotal = result.total;
}

// Claims the right to send one request now; false while the interval runs.
bool claim_request_slot(AppState& state, MonoTime now) {
    auto throttle = state.vt_throttle.lock();
    if (throttle->last_request && now - *throttle->last_request < throttle->min_interval) return false;
    throttle->last_request = now;
    return true;
}

struct ReputationPass {
    AppState& state;
    const BuildDeps& deps;
    const ProcessMap& processes;
    const std::string& key;
    std::unordered_map<std::string, VtResult> results;    // not updated during the pass
    std::unordered_map<std::string, std::string> hashes;  // path to hash, grows as files are read
    bool requested = false;

    const std::string* hash_of(std::uint32_t pid, const std::string& path) {
        if (auto it = hashes.find(path); it != hashes.end()) return &it->second;
        auto hash = deps.hash_executable(pid, path);
        if (!hash) return nullptr;
        return &hashes.emplace(path, std::move(*hash)).first->second;
    }

    void visit(Connection& c) {
        auto process = processes.find(c.pid);
        if (process == processes.end() || !process->second.exe_path) return;
        const std::string* hash = hash_of(c.pid, *process->second.exe_path);
        if (hash == nullptr) return;
        if (auto known = results.find(*hash); known != results.end()) return show_result(c, known->second);
        if (requested || !claim_request_slot(state, deps.mono_now())) {
            c.vtStatus = kPendingStatus;
            return;
        }
        VtResult answer = deps.vt_lookup(*hash, key);
        show_result(c, answer);
        // A rate-limit answer is asked again in a later build.
        if (answer.status != kPendingStatus) state.vt_cache.lock()->put(*hash, answer);
        requested = true;
    }
};

}  // namespace

void reputation_pass(AppState& state, const BuildDeps& deps, const ProcessMap& processes,
                     std::vector<Connection>& list) {
    auto key = state.vt_api_key.copy();
    if (!key) return;
    // Two statements: each cache lock is released before the next is taken.
    auto results = snapshot_of(*state.vt_cache.lock());
    auto hashes = snapshot_of(*state.hash_cache.lock());
    ReputationPass pass{state, deps, processes, *key, std::move(results), std::move(hashes)};
    for (auto& c : list)
        if (c.threatScore >= kSuspiciousScore) pass.visit(c);
    auto cache = state.hash_cache.lock();
    for (auto& [path, hash] : pass.hashes) cache->put(path, std::move(hash));
}

void mark_vt_malicious(const BuildDeps& deps, std::vector<Connection>& list) {
    for (auto& c : list) {
        if (c.vtStatus != "malicious" || std::ranges::find(c.flags, kVtMaliciousFlag) != c.flags.end())
            continue;
        c.flags.emplace_back(kVtMaliciousFlag);
        c.threatScore = static_cast<std::uint8_t>(deps.threat_score(c));
    }
}

}  // namespace skd
