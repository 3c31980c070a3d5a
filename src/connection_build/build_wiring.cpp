// Production wiring of the connection build. Kept apart from the build itself so
// that programs driving the build through their own BuildDeps do not link the
// OS tables, the signer check and HTTPS clients.
#include "analysis/process.h"
#include "analysis/signatures.h"
#include "analysis/threat.h"
#include "capture/os_tables.h"
#include "connection_build/build_deps.h"
#include "intel/geoip.h"
#include "intel/virustotal.h"
#include "platform/process_facts.h"

namespace skd {

BuildDeps production_build_deps() {
    BuildDeps deps;
    deps.tcp_table_snapshot = [] { return tcp_table_snapshot(); };
    deps.udp_port_owners = [] { return udp_port_owners(); };
    deps.process_info = [](std::uint32_t pid) { return process_info(pid); };
    deps.process_start = [](std::uint32_t pid) { return platform::process_start_time(pid); };
    deps.is_known_process = [](std::string_view name) { return is_known_process(name); };
    deps.process_icon = [](std::string_view name) { return process_icon(name); };
    deps.check_signatures = [](const std::vector<SigTarget>& targets) { return check_signatures(targets); };
    deps.compute_flags = [](const Connection& c) { return compute_flags(c); };
    deps.threat_score = [](const Connection& c) { return threat_score(c); };
    deps.geo_lookup_batch = [](const std::vector<std::string>& addresses, GeoRateLimiter& limiter) {
        return geo_lookup_batch(addresses, limiter);
    };
    deps.image_key = [](std::uint32_t pid, const std::string& path) { return image_key(pid, path); };
    deps.hash_executable = [](std::uint32_t pid, const ImageKey& key) { return hash_executable(pid, key); };
    deps.hasher = std::make_shared<ExecutableHasher>(deps.hash_executable);
    deps.vt_lookup = [](const std::string& hash, const std::string& key) { return vt_lookup(hash, key); };
    deps.mono_now = [] { return MonoClock::now(); };
    deps.wall_now = [] { return WallClock::now(); };
    return deps;
}

}  // namespace skd
