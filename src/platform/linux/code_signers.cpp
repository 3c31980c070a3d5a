// The signer check on Linux: the package database vouches for installed files.
#include "analysis/signatures.h"
#include "platform/package_signers.h"

namespace skd {

std::vector<SigResult> platform::check_package_signatures(PackageSigners& signers,
                                                          const std::vector<SigTarget>& targets,
                                                          const ImageOf& image_of) {
    std::vector<SigResult> results;
    results.reserve(targets.size());
    for (const SigTarget& target : targets) {
        // The path is the process's own, read in its mount namespace; what counts
        // is the file it runs. Unknown: nothing vouches for it.
        const auto image = image_of(target.pid);
        PackageSigner found = image ? signers.signer_of_image(target.exe_path, *image) : PackageSigner{};
        results.push_back(SigResult{target.pid, found.valid, std::move(found.signer)});
    }
    return results;
}

std::vector<SigResult> check_signatures(const std::vector<SigTarget>& targets) {
    if (targets.empty()) return {};
    return platform::check_package_signatures(platform::system_package_signers(), targets);
}

}  // namespace skd
