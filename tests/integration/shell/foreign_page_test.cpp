// Pages of other origins and the real window: a dropped file or web link leaves
// the application's page in place, and a page of another origin that does get
// into the window has no command answered and receives no event, however it
// times its calls against navigations back to the application's address.
#include <gtest/gtest.h>

#include <fstream>

#include "integration/shell/drop_on_window.h"
#include "integration/shell/http_page_server.h"
#include "integration/shell/x_probe.h"

namespace skd::test {
namespace {

using nlohmann::json;

constexpr auto kDeadline = 120s;

bool requested(HttpPageServer& server, const std::string& prefix) {
    for (const std::string& target : server.targets())
        if (target.rfind(prefix, 0) == 0) return true;
    return false;
}

// The reports a page sent to the server as "/report?<json>".
std::vector<json> page_reports(HttpPageServer& server) {
    std::vector<json> out;
    for (const std::string& target : server.targets()) {
        if (target.rfind("/report?", 0) != 0) continue;
        json line = json::parse(target.substr(8), nullptr, false);
        if (!line.is_discarded()) out.push_back(line);
    }
    return out;
}

TEST(ForeignPage, DroppedFileOrWebLinkLeavesThePageInPlace) {
    HttpPageServer server;
    for (const bool web : {false, true}) {
        SCOPED_TRACE(web ? "web link" : "file");
        ProbeRun run("alive");
        ASSERT_EQ(run.session.failure(), "");
        ASSERT_TRUE(wait_report(run.report, "done")) << run.stderr_text();

        // Loaded in the window, the dropped page would say so both ways.
        const std::string page = "<!doctype html><script>fetch('" + server.origin() +
                                 "/dropped-loaded', {mode: 'no-cors'});"
                                 "window.webkit.messageHandlers.ipc.postMessage("
                                 "{cmd: 'probe_report', args: {kind: 'dropped-page'}});</script>";
        std::string uri;
        if (web) {
            server.page("/dropped.html", page);
            uri = server.origin() + "/dropped.html";
        } else {
            const auto file = run.session.dir() / "dropped.html";
            std::ofstream(file) << page;
            uri = "file://" + file.string();
        }
        auto loaded = [&] { return run.count("dropped-page") > 0 || requested(server, "/dropped"); };
        drop_on_window(run, uri, loaded);
        if (HasFatalFailure()) return;

        // The page reports every 50 ms: a hundred more reports leave the dropped
        // address ample time to load, had the window gone to it.
        const std::size_t alive = run.count("alive");
        wait_until([&] { return loaded() || run.count("alive") >= alive + 100; }, kDeadline);
        EXPECT_FALSE(loaded());
        EXPECT_GE(run.count("alive"), alive + 100) << "the page stopped reporting";
        EXPECT_TRUE(run.app->running());
    }
}

// Calls every kind of command, first for a while from where it stands, then
// while it sends the window back to the application's address, until it is
// gone. Each answer is reported to the server with a beacon, which outlives the
// page.
constexpr const char* kForeignPage = R"html(<!doctype html><html><body><script>
const send = (obj) => navigator.sendBeacon('/report?' + encodeURIComponent(JSON.stringify(obj)));
window.__skd_dispatch = (name) => send({ kind: 'event', name });
const calls = [
  ['get_app_status', {}],
  ['get_dns_log', {}],
  ['set_trusted_processes', { processes: ['remote.exe'] }],
  ['probe_report', { kind: 'remote-answered' }],
  ['plugin:window|set_size', { width: 400, height: 420 }],
  ['plugin:event|listen', { event: 'connections-updated', handler: 1 }],
  ['plugin:window|close', {}],
];
const callAll = () => {
  for (const [cmd, args] of calls) {
    window.webkit.messageHandlers.ipc.postMessage({ cmd, args }).then(
      () => send({ kind: 'answer', cmd, ok: true }),
      (e) => send({ kind: 'answer', cmd, ok: false, message: e && e.message !== undefined ? e.message : String(e) }));
  }
};
send({ kind: 'arrived' });
let round = 0;
const still = setInterval(() => {
  callAll();
  if (++round < 40) return;
  clearInterval(still);
  send({ kind: 'navigating' });
  location.href = 'app://localhost/?from=foreign';
  for (let i = 0; i < 200; i++) callAll();
  setInterval(callAll, 0);
}, 50);
</script></body></html>)html";

TEST(ForeignPage, PageOfAnotherOriginGetsNoCommandAnsweredAndNoEvent) {
    HttpPageServer server;
    server.page("/foreign.html", kForeignPage);
    ProbeRun run("visit", {}, json{{"url", server.origin() + "/foreign.html"}});
    ASSERT_EQ(run.session.failure(), "");

    // The application's page loads, sends the window to the foreign page, which
    // in the end sends it back: the page loads a second time.
    ASSERT_TRUE(wait_until([&] { return run.count("loaded") >= 2 || !run.app->running(); }, kDeadline))
        << run.stderr_text() << server.targets().size()
        << " requests, first: " << (server.targets().empty() ? "" : server.targets().front())
        << " last: " << (server.targets().empty() ? "" : server.targets().back());
    EXPECT_TRUE(run.app->running());
    ASSERT_TRUE(requested(server, "/report?")) << "the foreign page never ran";

    std::size_t answers = 0;
    for (const json& line : page_reports(server)) {
        const std::string kind = line.value("kind", "");
        EXPECT_NE(kind, "event") << line.dump();
        if (kind != "answer") continue;
        ++answers;
        EXPECT_EQ(field(line, "ok"), false) << line.dump();
        EXPECT_EQ(line.value("message", ""), "Command " + line.value("cmd", "") + " not allowed by ACL");
    }
    EXPECT_GE(answers, 20u * 7u);  // the beacons of the last rounds may leave with the page
    EXPECT_EQ(run.count("remote-answered"), 0u);
    auto window = find_window(run.session.env(), "Skelvardune", true);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 580);
    EXPECT_EQ(window->height, 700);
}

}  // namespace
}  // namespace skd::test
