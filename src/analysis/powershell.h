#pragma once
// Starts "powershell" for the signer check and the service-path query. Where the
// search path holds none (the usual Linux machine) that is found once per
// search path and remembered, instead of a failing start per process and cycle.
#include <optional>
#include <string>
#include <vector>

#include "platform/program_runner.h"

namespace skd {

// run_program's answer for "powershell". A missing program fills `start_error`
// on the first call for a search path only; later calls start nothing and leave
// it empty, so the caller reports the failure once.
std::optional<platform::ProgramOutput> run_powershell(const std::vector<std::string>& args,
                                                      std::string* start_error = nullptr);

}  // namespace skd
