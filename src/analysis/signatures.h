#pragma once
// Batch check of code signers. Log target: skelvardune_lib::analysis::process.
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

// One result per target whose check ran, in target order. Defined by the
// platform layer: platform/linux/code_signers.cpp (the package database),
// platform/windows/code_signers.cpp (Authenticode through PowerShell).
std::vector<SigResult> check_signatures(const std::vector<SigTarget>& targets);

// Authenticode signers through one "powershell" run for the whole batch (the
// Windows facility; portable code, so it is built and tested everywhere).
std::vector<SigResult> check_signatures_powershell(const std::vector<SigTarget>& targets);

}  // namespace skd
