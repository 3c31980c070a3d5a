#pragma once
// The application as `run` assembles it, with a probe page in place of the
// front end and probe commands beside the real ones. The page runs one
// scenario and reports what it saw, one JSON object a line, to a report file.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "integration/shell/report_field.h"
#include "shell/shell_types.h"

namespace skd::test {

struct ProbeOptions {
    std::string scenario = "idle";
    std::filesystem::path report;
    // Changes the context the real one would hold (icon, identifier...).
    std::function<void(ShellContext&)> adjust_context;
    // Handed to the page's script as EXTRA (addresses, PIDs...).
    nlohmann::json extra = nlohmann::json::object();
};

// The body of a child process: runs the application; never returns.
[[noreturn]] void run_probe_app(const ProbeOptions& options);
// The same with the real page and the page harness following `plan` (page_harness.h).
[[noreturn]] void run_real_page_app(const std::filesystem::path& report, const nlohmann::json& plan);

// The reported objects so far.
std::vector<nlohmann::json> read_reports(const std::filesystem::path& report);
// The first reported object of this kind, waiting up to the deadline.
std::optional<nlohmann::json> wait_report(const std::filesystem::path& report, const std::string& kind);

}  // namespace skd::test
