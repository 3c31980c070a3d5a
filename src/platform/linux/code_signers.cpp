// The signer check on Linux: the package database vouches for installed files.
#include "analysis/signatures.h"
#include "platform/package_signers.h"

namespace skd {

std::vector<SigResult> platform::check_package_signatures(PackageSigners& signers,
                                                          const std::vector<SigTarget>& targets) {
    std::vector<SigResult> results;
    results.reserve(targets.size());
    for (const SigTarget& target : targets) {
        PackageSigner found = signers.signer_of(target.exe_path);
        results.push_back(SigResult{target.pid, found.valid, std::move(found.signer)});
    }
    return results;
}

std::vector<SigResult> check_signatures(const std::vector<SigTarget>& targets) {
    if (targets.empty()) return {};
    return platform::check_package_signatures(platform::system_package_signers(), targets);
}

}  // namespace skd
