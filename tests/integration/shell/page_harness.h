#pragma once
// The real page, served from the embedded assets, with one test script placed
// before its bundle. The script seeds local storage for each step of a plan,
// reports what the page shows (console errors, refused content, computed
// colours, the bandwidth canvas) through the probe's report command, and
// follows commands the test writes to a control file, one a line.
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "integration/shell/desktop_session.h"
#include "integration/shell/report_field.h"
#include "integration/shell/x_probe.h"
#include "shell/shell_types.h"

namespace skd::test {

// `plan`: {"steps": [{"storage": {key: text}, "expect": [{"marker", "prop", "value"}]}]}.
// Each step is one page load; "expect" names elements by their exact text.
AssetHandler page_harness_assets(AssetHandler real, const nlohmann::json& plan);

// The file the harness polls for commands: "next" (load the next step),
// "click <title>" (click the element with that title), "press <label>" (click
// the button whose text starts so), "find <text>", "chart", "styles",
// "bench-bandwidth <n>", "bench-lists <n>", "bench-profile <n> <rounds> <pattern>", "seen" (the document's
// start, the keys and context-menu events it received, the clock's text, the IN, OUT and CONN counters,
// the connection count the list shows), "feed <connections> <dns>
// <pattern>" (the native side sends both lists every two seconds), "busy" (the page's time per list update
// since the last "busy"), "emit-long <event> <text> <times> <after>" (the test events that came back),
// "emit-one <event> <size>" (one list of that size, made and sent by the native side).
std::filesystem::path control_file(const std::filesystem::path& report);

struct Size {
    int width;
    int height;
};

// The real page and the real native side in a window of a private session.
struct PageRun {
    DesktopSession session;
    std::filesystem::path report;
    std::unique_ptr<ChildProcess> app;
    std::size_t seen = 0;   // reports already consumed by next()
    double started_ms = 0;  // wall clock (ms since the epoch) when the application process was started

    explicit PageRun(nlohmann::json plan);
    const Env& env() const { return session.env(); }
    std::string stderr_text() const;
    // Appends one command for the harness.
    void send(const std::string& command);
    // The next report of this kind after the last one consumed, waiting up to two minutes.
    std::optional<nlohmann::json> next(const std::string& kind);
    // Console errors, uncaught errors and refused content reported so far.
    std::vector<std::string> problems() const;
    // The main window once it has this size, waiting up to two minutes.
    std::optional<XWindow> window_of_size(Size size);
    // Keeps a screenshot of the main window as build/<preset>/test-artifacts/<name>.png,
    // once it shows more than one colour (a window just resized is blank until
    // the page has drawn at its new size).
    void screenshot(const std::string& name);
};

// Questions and presses a test puts to the page, each answered by the harness.
struct PageQueries {
    PageRun& run;

    // Whether the page shows the text now.
    bool shown(const std::string& text);
    // Asks until the page shows the text (two minutes at most); the answer says where.
    std::optional<nlohmann::json> shows(const std::string& text);
    // Asks until the page no longer shows the text (two minutes at most).
    bool gone(const std::string& text);
    // Clicks the reachable button whose text starts with the label.
    bool press(const std::string& label);
};

}  // namespace skd::test
