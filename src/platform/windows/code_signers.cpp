// The signer check on Windows: Authenticode, read by one PowerShell run per batch.
#include "analysis/signatures.h"

namespace skd {

std::vector<SigResult> check_signatures(const std::vector<SigTarget>& targets) {
    return check_signatures_powershell(targets);
}

}  // namespace skd
