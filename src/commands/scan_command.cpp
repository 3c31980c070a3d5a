#include "commands/file_reputation.h"

namespace skd {
namespace {

nlohmann::json scan_answer(const VtResult& result, bool cached) {
    nlohmann::json answer{{"cached", cached},
                          {"detections", result.detections},
                          {"hash", result.hash},
                          {"status", result.status},
                          {"total", result.total}};
    if (!result.error.empty()) answer["error"] = result.error;
    return answer;
}

// The running image's hash, from the cache when it holds this very file (a
// file changed or replaced at the path is a new key), else by hashing with no
// lock held.
std::optional<std::string> executable_hash(const FileReputation& service, std::uint32_t pid,
                                           const std::string& path, AppState& state) {
    auto key = service.image_key(pid, path);
    if (!key) return std::nullopt;
    {
        auto cache = state.hash_cache.lock();
        if (const std::string* hit = cache->get(*key)) return *hit;
    }
    auto hash = service.hash_executable(pid, *key);
    if (hash) state.hash_cache.lock()->put(*key, *hash);
    return hash;
}

}  // namespace

// Unlike the automatic pass of the connection build, this look-up is not paced
// and leaves the pacing record alone.
Result<nlohmann::json> scan_vt_with(const FileReputation& service, std::uint32_t pid, AppState& state) {
    const std::optional<std::string> key = state.vt_api_key.copy();
    if (!key) return Failure{"No VirusTotal API key set. Add one in Settings."};

    std::optional<ProcessInfo> process;
    {
        auto processes = state.processes.lock();
        if (auto it = processes->find(pid); it != processes->end()) process = it->second;
    }
    if (!process) return Failure{"Process not found in cache"};
    if (!process->exe_path) return Failure{"No binary path available for this process"};

    auto hash = executable_hash(service, pid, *process->exe_path, state);
    if (!hash) return Failure{"Failed to read binary file for hashing"};

    {
        auto cache = state.vt_cache.lock();
        if (const VtResult* hit = cache->get(*hash)) return scan_answer(*hit, true);
    }
    VtResult result = service.lookup(*hash, *key);
    // A rate limit or a failure (no network, a wrong key) says nothing about the
    // file: the next scan, or the automatic pass, asks again.
    if (result.status != "pending" && result.status != "error") state.vt_cache.lock()->put(*hash, result);
    return scan_answer(result, false);
}

}  // namespace skd
