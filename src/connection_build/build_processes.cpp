// Steps 3 to 8 of the connection build: reverse-DNS queueing and the process
// cache (eviction, new processes, the signer check).
//
// Nested locks, always in this order: pending_lookups then resolver_tx, and
// processes then process_stamps.
#include "connection_build/connection_build.h"

namespace skd {

std::unordered_set<std::string> ips_needing_reverse_dns(const std::vector<TcpRow>& rows,
                                                        const AddressMap& addresses) {
    std::unordered_set<std::string> needed;
    for (const auto& row : rows) {
        const AddressFacts* facts = addresses.find(row.remote_ip);
        if (facts == nullptr || !facts->host_name) needed.insert(row.remote_ip);
    }
    return needed;
}

void queue_reverse_dns(AppState& state, BuildSnapshot& snapshot) {
    {
        auto cache = state.host_names.lock();
        snapshot.addresses.reserve(cache->size());
        cache->for_each([&](const std::string& address, const std::string& name) {
            snapshot.addresses.emplace(snapshot.arena.keep(address),
                                       AddressFacts{snapshot.arena.keep(name), {}});
        });
    }
    // The batch is chosen before the pending set is consulted: addresses still
    // waiting for the worker count towards it.
    std::vector<std::string> batch;
    for (auto& address : ips_needing_reverse_dns(snapshot.rows, snapshot.addresses)) {
        if (batch.size() == kReverseDnsPerCycle) break;
        batch.push_back(address);
    }
    if (batch.empty()) return;
    auto pending = state.pending_lookups.lock();
    auto sender = state.resolver_tx.lock();
    if (!sender->has_value()) return;
    for (auto& address : batch) {
        // The worker removes the address once its answer is cached; until then
        // it is never sent twice.
        if (pending->insert(address).second) (void)(*sender)->send(std::move(address));
    }
}

std::vector<std::uint32_t> collect_stale_pids(const StampMap& stamps, MonoTime now,
                                              const std::unordered_set<std::uint32_t>& active) {
    std::vector<std::uint32_t> stale;
    for (const auto& [pid, stamp] : stamps) {
        auto age = stamp > now ? MonoClock::duration::zero() : now - stamp;
        if (age >= kProcessMaxAge || !active.contains(pid)) stale.push_back(pid);
    }
    return stale;
}

std::vector<SigTarget> signature_check_targets(const ProcessMap& processes, const BuildDeps& deps) {
    std::vector<SigTarget> targets;
    for (const auto& [pid, info] : processes) {
        if (info.sig_checked || !info.exe_path || deps.is_known_process(info.name)) continue;
        targets.push_back(SigTarget{info.pid, *info.exe_path});
    }
    return targets;
}

namespace {

std::unordered_set<std::uint32_t> active_pids(const BuildSnapshot& snapshot) {
    std::unordered_set<std::uint32_t> active;
    for (const auto& row : snapshot.rows) active.insert(row.pid);
    for (const auto& [port, pid] : snapshot.udp_owners) active.insert(pid);
    return active;
}

// Cached entries whose PID now belongs to a later process: an entry stands for one
// process, known by its PID and start time. Read with no lock held.
std::vector<std::uint32_t> reused_pids(AppState& state, const BuildDeps& deps,
                                       const std::unordered_set<std::uint32_t>& active) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> starts;
    if (!deps.process_start) return {};
    for (const auto& [pid, info] : *state.processes.lock())
        if (info.start_time != 0 && active.contains(pid)) starts.emplace_back(pid, info.start_time);
    std::vector<std::uint32_t> reused;
    for (const auto& [pid, start] : starts)
        if (auto now = deps.process_start(pid); now && *now != start) reused.push_back(pid);
    return reused;
}

void evict_stale_processes(AppState& state, const BuildDeps& deps, MonoTime now,
                           const std::unordered_set<std::uint32_t>& active) {
    const auto reused = reused_pids(state, deps, active);
    auto processes = state.processes.lock();
    auto stamps = state.process_stamps.lock();
    auto stale = collect_stale_pids(*stamps, now, active);
    stale.insert(stale.end(), reused.begin(), reused.end());
    for (auto pid : stale) {
        processes->erase(pid);
        stamps->erase(pid);
    }
}

// Holds the process lock while new processes are read: the capture thread's
// port-owner lookup and the scan command wait meanwhile (PowerShell may run).
std::vector<SigTarget> add_new_processes(AppState& state, const BuildDeps& deps,
                                         const std::vector<TcpRow>& rows) {
    auto processes = state.processes.lock();
    for (const auto& row : rows) {
        if (row.pid == 0 || row.pid == kOwnerNotYetKnown || processes->contains(row.pid)) continue;
        auto info = deps.process_info(row.pid);
        if (!info) continue;
        processes->insert_or_assign(row.pid, std::move(*info));
        auto stamps = state.process_stamps.lock();
        (*stamps)[row.pid] = deps.mono_now();
    }
    return signature_check_targets(*processes, deps);
}

void apply_signer_results(AppState& state, const std::vector<SigTarget>& targets,
                          const std::vector<SigResult>& results) {
    auto processes = state.processes.lock();
    for (const auto& result : results) {
        auto entry = processes->find(result.Pid);
        if (entry == processes->end()) continue;
        entry->second.sig_valid = result.Valid;
        entry->second.signer =
            result.Signer.empty() ? std::nullopt : std::optional<std::string>(result.Signer);
        entry->second.sig_checked = true;
    }
    // A check that answered nothing for a target still counts as run.
    for (const auto& target : targets)
        if (auto entry = processes->find(target.pid); entry != processes->end())
            entry->second.sig_checked = true;
}

}  // namespace

void refresh_process_cache(AppState& state, const BuildDeps& deps, BuildSnapshot& snapshot) {
    MonoTime now = deps.mono_now();
    evict_stale_processes(state, deps, now, active_pids(snapshot));
    auto targets = add_new_processes(state, deps, snapshot.rows);
    if (!targets.empty()) {
        auto results = deps.check_signatures(targets);
        apply_signer_results(state, targets, results);
    }
    snapshot.processes = state.processes.copy();
}

}  // namespace skd
