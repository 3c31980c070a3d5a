// Steps 13 and 14 of the connection build: the automatic file-reputation pass for
// threats, paced to one request per build and 16 s between requests, and the
// "vt-malicious" flag.
//
// Hashes come from the hashing thread within a time budget per build; the one
// request of a build goes to the hash that has waited longest, so that a hash
// the service keeps answering with a rate limit or a failure (neither is kept)
// cannot take every turn from the others. A failed look-up is shown as the
// error it was, not as a scan under way, and is asked again after a wait that
// doubles with each failure in a row (at once when the key has changed since).
#include <algorithm>
#include <functional>

#include "analysis/threat.h"
#include "connection_build/connection_build.h"

namespace skd {
namespace {

constexpr std::string_view kPendingStatus = "pending";
constexpr std::string_view kErrorStatus = "error";
constexpr std::chrono::seconds kFirstRetry{30};
constexpr std::chrono::seconds kLongestRetry{15 * 60};

void show_result(Connection& c, const VtResult& result) {
    c.vtStatus = result.status;
    c.vtDetections = result.detections;
    c.vtTotal = result.total;
    c.vtError = result.error;
}

std::chrono::seconds retry_after(unsigned failures) {
    auto wait = kFirstRetry;
    for (unsigned i = 1; i < failures && wait < kLongestRetry; ++i) wait *= 2;
    return std::min(wait, kLongestRetry);
}

using Outcome = ExecutableHasher::Outcome;
using Waiting = std::pair<std::string, Connection*>;  // uncached hash, its first record

struct ReputationPass {
    const BuildDeps& deps;
    const ProcessMap& processes;
    std::size_t key_hash;
    std::unordered_map<std::string, VtResult> results;               // not updated during the pass
    std::unordered_map<ImageKey, std::string, ImageKeyHash> hashes;  // grows as files are read
    std::unordered_map<std::string, VtResult> failures;              // for the key in use
    std::chrono::steady_clock::time_point hash_deadline;
    std::vector<Waiting> waiting;
    std::unordered_map<std::uint32_t, std::optional<ImageKey>> images;  // by PID

    ExecutableHasher::Answer hash_of(std::uint32_t pid, const ImageKey& key) {
        if (auto it = hashes.find(key); it != hashes.end()) return {Outcome::kHash, it->second};
        ExecutableHasher::Answer answer;
        if (deps.hasher) {
            answer = deps.hasher->hash_by(pid, key, hash_deadline);
        } else if (auto hash = deps.hash_executable(pid, key)) {
            answer = {Outcome::kHash, std::move(*hash)};
        } else {
            answer.outcome = Outcome::kUnreadable;
        }
        if (answer.outcome == Outcome::kHash) hashes.emplace(key, answer.hash);
        return answer;
    }

    void visit(Connection& c) {
        auto process = processes.find(c.pid);
        if (process == processes.end() || !process->second.exe_path) return;
        // What the process runs, not what its path names here now; asked once a
        // build per process (another user's is asked of the capture helper).
        auto [image, first] = images.try_emplace(c.pid);
        if (first) image->second = deps.image_key(c.pid, *process->second.exe_path);
        const std::optional<ImageKey>& key = image->second;
        if (!key) return;
        auto hash = hash_of(c.pid, *key);
        if (hash.outcome == Outcome::kUnreadable) return;
        if (hash.outcome == Outcome::kHash)
            if (auto known = results.find(hash.hash); known != results.end())
                return show_result(c, known->second);
        c.vtStatus = kPendingStatus;  // being read, or waiting for its turn
        if (hash.outcome != Outcome::kHash) return;
        if (auto failed = failures.find(hash.hash); failed != failures.end()) show_result(c, failed->second);
        if (std::ranges::find(waiting, hash.hash, &Waiting::first) == waiting.end())
            waiting.emplace_back(hash.hash, &c);
    }
};

// The failures of earlier look-ups with the key in use, to show meanwhile.
std::unordered_map<std::string, VtResult> known_failures(AppState& state, std::size_t key_hash) {
    std::unordered_map<std::string, VtResult> failures;
    auto throttle = state.vt_throttle.lock();
    for (const auto& [hash, entry] : throttle->waiting)
        if (entry.failure && entry.failed_key == key_hash) failures.emplace(hash, *entry.failure);
    return failures;
}

bool may_ask(const VtWaiting& entry, std::size_t key_hash, MonoTime now) {
    return !entry.retry_at || entry.failed_key != key_hash || now >= *entry.retry_at;
}

// Brings the queue of turns up to this build's waiting hashes and, when the
// interval allows a request now, claims it for the hash with the lowest turn
// among those not held back after a failure.
std::optional<std::size_t> claim_turn(AppState& state, const ReputationPass& pass, MonoTime now) {
    auto throttle = state.vt_throttle.lock();
    std::erase_if(throttle->waiting, [&](const auto& entry) {
        return std::ranges::find(pass.waiting, entry.first, &Waiting::first) == pass.waiting.end();
    });
    for (const auto& [hash, record] : pass.waiting)
        if (!throttle->waiting.contains(hash))
            throttle->waiting.emplace(hash, VtWaiting{throttle->next_turn++});
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < pass.waiting.size(); ++i) {
        const VtWaiting& entry = throttle->waiting.at(pass.waiting[i].first);
        if (!may_ask(entry, pass.key_hash, now)) continue;
        if (!first || entry.turn < throttle->waiting.at(pass.waiting[*first].first).turn) first = i;
    }
    if (!first) return std::nullopt;
    if (throttle->last_request && now - *throttle->last_request < throttle->min_interval) return std::nullopt;
    throttle->last_request = now;
    return first;
}

void ask_for(AppState& state, const BuildDeps& deps, const std::string& hash, Connection& record,
             const std::string& key, std::size_t key_hash) {
    VtResult answer = deps.vt_lookup(hash, key);
    show_result(record, answer);
    // A rate limit or a failure says nothing about the file: asked again later,
    // behind the hashes that have waited since.
    const bool failed = answer.status == kErrorStatus;
    const bool keep = answer.status != kPendingStatus && !failed;
    if (keep) state.vt_cache.lock()->put(hash, answer);
    auto throttle = state.vt_throttle.lock();
    if (keep) {
        throttle->waiting.erase(hash);
        return;
    }
    VtWaiting& entry = throttle->waiting[hash];
    entry.turn = throttle->next_turn++;
    if (!failed) return;
    entry.failures = entry.failed_key == key_hash ? entry.failures + 1 : 1;
    entry.failure = std::move(answer);
    entry.failed_key = key_hash;
    entry.retry_at = deps.mono_now() + retry_after(entry.failures);
}

}  // namespace

void reputation_pass(AppState& state, const BuildDeps& deps, const ProcessMap& processes,
                     std::vector<Connection>& list) {
    auto key = state.vt_api_key.copy();
    if (!key) return;
    const std::size_t key_hash = std::hash<std::string>{}(*key);
    // One statement each: each lock is released before the next is taken.
    auto results = snapshot_of(*state.vt_cache.lock());
    auto hashes = snapshot_of(*state.hash_cache.lock());
    ReputationPass pass{deps,
                        processes,
                        key_hash,
                        std::move(results),
                        std::move(hashes),
                        known_failures(state, key_hash),
                        std::chrono::steady_clock::now() + kHashWaitPerBuild,
                        {},
                        {}};
    for (auto& c : list)
        if (c.threatScore >= kSuspiciousScore) pass.visit(c);
    if (auto turn = claim_turn(state, pass, deps.mono_now()))
        ask_for(state, deps, pass.waiting[*turn].first, *pass.waiting[*turn].second, *key, key_hash);
    auto cache = state.hash_cache.lock();
    for (auto& [image, hash] : pass.hashes) cache->put(image, std::move(hash));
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
