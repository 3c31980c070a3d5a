#pragma once
// Batch check of code signers through one "powershell" run.
// Log target: skelvardune_lib::analysis::process.
#include <cstdint>
#include <string>
#include <vector>

namespace skd {

struct SigTarget {
    std::uint32_t pid = 0;
    std::string exe_path;
};

struct SigResult {
    std::uint32_t Pid = 0;
    bool Valid = false;
    std::string Signer;  // empty when the file has no signing certificate

    bool operator==(const SigResult&) const = default;
};

std::vector<SigResult> check_signatures(const std::vector<SigTarget>& targets);

}  // namespace skd
