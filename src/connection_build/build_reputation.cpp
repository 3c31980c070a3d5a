// Steps 13 and 14 of the connection build: the automatic file-reputation pass for
// threats, paced to one request per build and 16 s between requests, and the
// "vt-malicious" flag.
//
// Hashes come from the hashing thread within a time budget per build; the one
// request of a build goes to the hash that has waited longest, so that a hash
// the service keeps answering with a rate limit or a failure (neither is kept)
// cannot take every turn from the others.
#include <algorithm>

#include "analysis/threat.h"
#include "connection_build/connection_build.h"

namespace skd {
namespace {

constexpr std::string_view kVtMaliciousFlag = "vt-malicious";
constexpr std::string_view kPendingStatus = "pending";
constexpr std::string_view kErrorStatus = "error";

void show_result(Connection& c, const VtResult& result) {
    c.vtStatus = result.status;
    c.vtDetections = result.detections;
    c.vtTotal = result.total;
}

using Outcome = ExecutableHasher::Outcome;

struct ReputationPass {
    const BuildDeps& deps;
    const ProcessMap& processes;
    std::unordered_map<std::string, VtResult> results;    // not updated during the pass
    std::unordered_map<std::string, std::string> hashes;  // path to hash, grows as files are read
    std::chrono::steady_clock::time_point hash_deadline;
    std::vector<std::pair<std::string, Connection*>> waiting;  // uncached hash, its first record

    ExecutableHasher::Answer hash_of(std::uint32_t pid, const std::string& path) {
        if (auto it = hashes.find(path); it != hashes.end()) return {Outcome::kHash, it->second};
        ExecutableHasher::Answer answer;
        if (deps.hasher) {
            answer = deps.hasher->hash_by(pid, path, hash_deadline);
        } else if (auto hash = deps.hash_executable(pid, path)) {
            answer = {Outcome::kHash, std::move(*hash)};
        } else {
            answer.outcome = Outcome::kUnreadable;
        }
        if (answer.outcome == Outcome::kHash) hashes.emplace(path, answer.hash);
        return answer;
    }

    void visit(Connection& c) {
        auto process = processes.find(c.pid);
        if (process == processes.end() || !process->second.exe_path) return;
        auto hash = hash_of(c.pid, *process->second.exe_path);
        if (hash.outcome == Outcome::kUnreadable) return;
        if (hash.outcome == Outcome::kHash)
            if (auto known = results.find(hash.hash); known != results.end())
                return show_result(c, known->second);
        c.vtStatus = kPendingStatus;  // being read, or waiting for its turn
        if (hash.outcome != Outcome::kHash) return;
        if (std::ranges::find(waiting, hash.hash, &std::pair<std::string, Connection*>::first) ==
            waiting.end())
            waiting.emplace_back(hash.hash, &c);
    }
};

// Brings the queue of turns up to this build's waiting hashes and, when the
// interval allows a request now, claims it for the hash with the lowest turn.
std::optional<std::size_t> claim_turn(AppState& state, const ReputationPass& pass, MonoTime now) {
    auto throttle = state.vt_throttle.lock();
    std::erase_if(throttle->waiting, [&](const auto& entry) {
        return std::ranges::find(pass.waiting, entry.first, &std::pair<std::string, Connection*>::first) ==
               pass.waiting.end();
    });
    for (const auto& [hash, record] : pass.waiting)
        if (!throttle->waiting.contains(hash)) throttle->waiting.emplace(hash, throttle->next_turn++);
    if (pass.waiting.empty()) return std::nullopt;
    if (throttle->last_request && now - *throttle->last_request < throttle->min_interval) return std::nullopt;
    throttle->last_request = now;
    std::size_t first = 0;
    for (std::size_t i = 1; i < pass.waiting.size(); ++i)
        if (throttle->waiting.at(pass.waiting[i].first) < throttle->waiting.at(pass.waiting[first].first))
            first = i;
    return first;
}

void ask_for(AppState& state, const BuildDeps& deps, const std::string& hash, Connection& record,
             const std::string& key) {
    VtResult answer = deps.vt_lookup(hash, key);
    show_result(record, answer);
    // A rate limit or a failure says nothing about the file: asked again later,
    // behind the hashes that have waited since.
    const bool keep = answer.status != kPendingStatus && answer.status != kErrorStatus;
    if (keep) state.vt_cache.lock()->put(hash, answer);
    auto throttle = state.vt_throttle.lock();
    if (keep)
        throttle->waiting.erase(hash);
    else
        throttle->waiting.insert_or_assign(hash, throttle->next_turn++);
}

}  // namespace

void reputation_pass(AppState& state, const BuildDeps& deps, const ProcessMap& processes,
                     std::vector<Connection>& list) {
    auto key = state.vt_api_key.copy();
    if (!key) return;
    // Two statements: each cache lock is released before the next is taken.
    auto results = snapshot_of(*state.vt_cache.lock());
    auto hashes = snapshot_of(*state.hash_cache.lock());
    ReputationPass pass{deps,
                        processes,
                        std::move(results),
                        std::move(hashes),
                        std::chrono::steady_clock::now() + kHashWaitPerBuild,
                        {}};
    for (auto& c : list)
        if (c.threatScore >= kSuspiciousScore) pass.visit(c);
    if (auto turn = claim_turn(state, pass, deps.mono_now()))
        ask_for(state, deps, pass.waiting[*turn].first, *pass.waiting[*turn].second, *key);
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
