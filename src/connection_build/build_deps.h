#pragma once
// Everything the connection build reaches outside AppState: the OS tables, the
// process facts, the signer check, the web look-ups and the clocks. Production
// wiring lives in build_wiring.cpp; tests hand in their own functions so a whole
// build runs on chosen rows and answers.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/signatures.h"
#include "connection_build/executable_hasher.h"
#include "state/enrichment.h"
#include "state/records.h"
#include "util/time_text.h"

namespace skd {

using UdpOwnerMap = std::unordered_map<std::uint16_t, std::uint32_t>;
using GeoAnswers = std::unordered_map<std::string, GeoInfo>;

struct BuildDeps {
    // OS tables
    std::function<std::vector<TcpRow>()> tcp_table_snapshot;
    std::function<UdpOwnerMap()> udp_port_owners;
    // Process facts and name tables
    std::function<std::optional<ProcessInfo>(std::uint32_t pid)> process_info;
    // When the process with that PID started (ProcessInfo::start_time), nothing
    // when none runs; a cached entry of another start is stale. Unset: not checked.
    std::function<std::optional<std::uint64_t>(std::uint32_t pid)> process_start;
    std::function<bool(std::string_view name)> is_known_process;
    std::function<std::string_view(std::string_view name)> process_icon;
    std::function<std::vector<SigResult>(const std::vector<SigTarget>&)> check_signatures;
    // Threat rules
    std::function<std::vector<std::string>(const Connection&)> compute_flags;
    std::function<std::uint32_t(const Connection&)> threat_score;
    // Outside look-ups
    std::function<GeoAnswers(const std::vector<std::string>& addresses, GeoRateLimiter& limiter)>
        geo_lookup_batch;
    // The key an executable's hash is kept under: its path and the identity of
    // the file the process runs; nothing when that cannot be told.
    std::function<std::optional<ImageKey>(std::uint32_t pid, const std::string& path)> image_key;
    std::function<std::optional<std::string>(std::uint32_t pid, const ImageKey& key)> hash_executable;
    // Runs hash_executable off the build's thread; without one the build hashes itself.
    std::shared_ptr<ExecutableHasher> hasher;
    std::function<VtResult(const std::string& hash, const std::string& api_key)> vt_lookup;
    // Clocks
    std::function<MonoTime()> mono_now;
    std::function<WallClock::time_point()> wall_now;
};

// The real tables, process facts, look-ups and system clocks.
BuildDeps production_build_deps();

}  // namespace skd
