/*
 * Binds the scan's three steps to the real image key, file hashing and VirusTotal look-up, then
 * runs scan_vt_with on them.
 */
#include "commands/file_reputation.h"

#include "commands/handlers.h"
#include "intel/virustotal.h"

namespace skd {

FileReputation virustotal_file_reputation() {
    return FileReputation{&image_key, &hash_executable, &vt_lookup};
}

Result<nlohmann::json> scan_vt(std::uint32_t pid, AppState& state) {
    return scan_vt_with(virustotal_file_reputation(), pid, state);
}

}  // namespace skd
