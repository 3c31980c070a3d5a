#pragma once
// One probe application in a private desktop session, with its report file.
#include <memory>
#include <string>

#include "integration/shell/desktop_session.h"
#include "integration/shell/probe_app.h"

namespace skd::test {

struct ProbeRun {
    DesktopSession session;
    std::filesystem::path report;
    std::unique_ptr<ChildProcess> app;

    explicit ProbeRun(const std::string& scenario, SessionOptions options = {},
                      nlohmann::json extra = nlohmann::json::object())
        : session(options) {
        report = session.dir() / "report.jsonl";
        if (!session.failure().empty()) return;
        ProbeOptions probe{scenario, report, nullptr, std::move(extra)};
        app = std::make_unique<ChildProcess>([probe] { run_probe_app(probe); }, session.env(),
                                             session.dir() / "app.out", session.dir() / "app.err");
    }
    std::string stderr_text() const { return read_file(session.dir() / "app.err"); }

    // How many reports of this kind the page has made so far.
    std::size_t count(const std::string& kind) const {
        std::size_t n = 0;
        for (const nlohmann::json& line : read_reports(report)) n += line.value("kind", "") == kind;
        return n;
    }
};

}  // namespace skd::test
