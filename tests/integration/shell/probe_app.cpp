/*
 * Runs the application with extra probe commands added to its command table, showing either a
 * small scripted page or the program's real page wrapped by the page harness. The page calls those
 * commands, and what it saw is appended as JSON lines to a report file that the test polls with
 * wait_report; the control file carries signals the other way. Work that must come from another
 * thread runs detached on copies of the handle and payload. The handlers share a mutex for the
 * report, a counter naming the current list feed, and a flag that silences the program's own list
 * events.
 */
#include "integration/shell/probe_app.h"

#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/run.h"
#include "integration/shell/bench_lists.h"
#include "integration/shell/child_process.h"
#include "integration/shell/page_harness.h"
#include "shell/shell_app.h"
#include "state/json_forms.h"
#include "util/fatal.h"

namespace skd::test {
namespace {

using nlohmann::json;

// The script is fetched by address and not written inline, so the page and its script both come
// through the handler that probe_assets returns. The text inside the "probe" element is sent back
// in the "loaded" report.
constexpr const char* kProbePage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<style>body { margin: 0; background: #204060; color: #fff; font: 16px sans-serif; }</style></head>
<body><div id="probe">probe page</div><script src="/probe.js"></script></body></html>
)html";

// Scenario steps. Every outcome is reported, so the test reads what the page saw.
constexpr const char* kProbeScript = R"js(
const invoke = (cmd, args) => window.webkit.messageHandlers.ipc.postMessage({ cmd, args: args === undefined ? {} : args });
const report = (obj) => invoke('probe_report', obj);
const settle = async (p) => {
  try { return { ok: true, value: await p }; }
  catch (e) { return { ok: false, type: typeof e, message: (e && e.message !== undefined) ? e.message : String(e) }; }
};
let eventSeen;
const eventArrived = new Promise((resolve) => { eventSeen = resolve; });
const nativeEvents = new Set();
window.__skd_dispatch = (name, payload) => {
  if (name === 'probe-event') { report({ kind: 'event', name, payload }); eventSeen(); return; }
  if (!nativeEvents.has(name)) { nativeEvents.add(name); report({ kind: 'native-event', name, json: JSON.parse(payload) !== undefined }); }
};
const scenarios = {
  async idle() {},
  async roundtrip() {
    const echo = await settle(invoke('probe_echo', { a: [1, 'x'], b: null, u: '\u2028</script>"\'\\' }));
    const later = await settle(invoke('probe_echo_later', { x: 2 }));
    const missing = await settle(invoke('no_such_command', {}));
    const refused = await settle(invoke('plugin:store|get', { key: 'vt_api_key' }));
    const scale = await settle(invoke('plugin:window|scale_factor'));
    const monitors = await settle(invoke('plugin:window|available_monitors'));
    const started = performance.now();
    for (let i = 0; i < 500; i++) await invoke('probe_echo', { i });
    const perCallMs = (performance.now() - started) / 500;
    localStorage.setItem('skd-probe', 'kept');
    report({ kind: 'answers', echo, later, missing, refused, scale, monitors, storage: localStorage.getItem('skd-probe'), perCallMs });
    await invoke('probe_emit', { event: 'probe-event', payload: '{"text":"\u2028</script>\\"\'","n":1}' });
    await eventArrived;
  },
  async geometry() {
    await invoke('plugin:window|set_size', { width: 460, height: 550 });
    await invoke('plugin:window|set_position', { x: 100, y: 50 });
    const onTop = await settle(invoke('plugin:window|set_always_on_top', { value: true }));
    const bad = await settle(invoke('plugin:window|set_size', { width: 'wide' }));
    report({ kind: 'sized', onTop, bad });
  },
  async hide() { await invoke('plugin:window|hide'); },
  async widget() {
    await invoke('plugin:window|set_size', { width: 200, height: 290 });
    report({ kind: 'small' });
    while ((await invoke('probe_control')) === '') await new Promise((resolve) => setTimeout(resolve, 50));
    await invoke('plugin:window|set_size', { width: 460, height: 550 });
    report({ kind: 'large' });
  },
  async alive() {
    document.addEventListener('dragenter', () => report({ kind: 'dragenter' }));
    let n = 0;
    setInterval(() => report({ kind: 'alive', n: n++ }), 50);
  },
  async drag() {
    document.body.style.height = '100vh';
    document.body.addEventListener('mousedown', async () => {
      report({ kind: 'drag-started', result: await settle(invoke('plugin:window|start_dragging')) });
    });
  },
  async latedrag() {
    document.body.style.height = '100vh';
    document.body.addEventListener('mouseup', async () => {
      report({ kind: 'drag-started', result: await settle(invoke('plugin:window|start_dragging')) });
    });
  },
  async fail() { await invoke('probe_throw'); },
  async close() { await report({ kind: 'closing' }); await invoke('plugin:window|close'); },
  async notify() { report({ kind: 'notify', result: await settle(invoke('probe_notify', { title: 'Skelvardune \u2014 probe', body: 'line one\nline two' })) }); },
  async key() { report({ kind: 'key', result: await settle(invoke('probe_key')) }); },
  async status() {
    const answer = await fetch('/probe-missing').then((r) => r.status, (e) => String(e));
    report({ kind: 'status', answer });
  },
  async visit() { await invoke('probe_visit', { url: EXTRA.url }); },
  async slowscan() {
    await invoke('set_vt_api_key', { key: 'test-key' });
    await invoke('probe_process', { pid: EXTRA.pid, path: EXTRA.path });
    const scan = settle(invoke('scan_vt', { pid: EXTRA.pid }));
    await report({ kind: 'scan-sent' });
    const status = await settle(invoke('get_vt_api_key'));
    await report({ kind: 'meanwhile', status });
    const answer = await scan;
    report({ kind: 'scanned', ok: answer.ok, text: answer.ok ? JSON.stringify(answer.value) : answer.message });
  },
  async open() {
    const results = [];
    for (const path of [MAKER, 'file:///etc/passwd', 'https://example.org/elsewhere'])
      results.push(await settle(invoke('plugin:shell|open', { path })));
    report({ kind: 'opened', results });
  },
};
window.addEventListener('load', async () => {
  await report({ kind: 'loaded', text: document.getElementById('probe').textContent, origin: location.origin });
  await scenarios[SCENARIO]();
  await report({ kind: 'done', scenario: SCENARIO });
});
)js";

// Reports are appended by command handlers and by the notification thread; holding this for a
// whole append keeps two lines from mixing.
std::mutex g_report_mutex;

// The web view of the application's window.
WebKitWebView* main_web_view() {
    // Looks only at the direct child of each top-level window and stops at the first web view. The
    // result is borrowed from its window, and null when no window holds one, so callers check it.
    WebKitWebView* view = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !view; item = item->next) {
        GtkWidget* child = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
        if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
    }
    // Frees the list cells only; the windows in it still belong to GTK.
    g_list_free(windows);
    return view;
}

// Puts a page of another origin into the real window, past the window's own
// refusal of such navigations: the test's way of asking what that page could
// reach if it got there. Only the first request counts; the probe page loads
// again whenever the visited page returns to the application's address.
void visit_once(const std::string& url) {
    static bool visited = false;
    if (visited) return;
    // Set before the view is looked up, so a call that finds no view uses up the one visit as
    // well.
    visited = true;
    WebKitWebView* view = main_web_view();
    if (!view) return;
    guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    // The window's own handler is the one connected without data.
    auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
    // Both conditions in the mask must hold: the handler belongs to this signal and its data is
    // null. Handlers connected with data stay in place. This has to come before the load, or the
    // window's handler would still decide on the navigation below.
    g_signal_handlers_disconnect_matched(view, match, decide, 0, nullptr, nullptr, nullptr);
    webkit_web_view_load_uri(view, url.c_str());
}

void append_report(const std::filesystem::path& path, const json& line) {
    std::lock_guard guard(g_report_mutex);
    // The temporary stream is closed at the end of this statement, before the guard is released,
    // so the line has been handed to the file when the next writer or the polling test opens it.
    std::ofstream(path, std::ios::app) << line.dump() << "\n";
}

// Puts three constants in front of the fixed script. Dumping them as JSON gives quoted and escaped
// JavaScript literals: the scenario widget becomes const SCENARIO = "widget"; and the script then
// picks scenarios[SCENARIO] once the page has loaded.
AssetHandler probe_assets(const std::string& scenario, const std::string& maker, const json& extra) {
    std::string script = std::string("const SCENARIO = ") + json(scenario).dump() +
                         ";\nconst MAKER = " + json(maker).dump() + ";\nconst EXTRA = " + extra.dump() +
                         ";\n" + kProbeScript;
    // The script is matched by prefix, so a query after /probe.js still finds it. Only
    // /probe-missing answers 404, which the status scenario reads back; any other path gets the
    // probe page. The handler owns its copy of the script, since it outlives this call.
    return [script](const std::string& path) -> AssetReply {
        if (path.rfind("/probe.js", 0) == 0) return {200, "text/javascript", {}, script};
        if (path == "/probe-missing") return {404, "text/plain", {}, "missing"};
        return {200, "text/html", {}, kProbePage};
    };
}

// The answer travels as JSON text, so a command with nothing to say passes nullptr and the page
// receives null.
CommandAnswer resolved(const json& value) { return {true, value.dump()}; }

// A missing pattern, or one with another name, falls back to EveryRecord.
BenchPattern pattern_of(const json& payload) {
    return payload.value("pattern", "") == "realistic" ? BenchPattern::Realistic : BenchPattern::EveryRecord;
}

// The list feed running: a new one (or a stop) ends the one before.
std::atomic<int> g_feed{0};

// Set once a probe has sent a list: from then on the lists are the probe's.
// The program's own publisher would otherwise replace them every cycle with
// the lists of the machine it runs on (empty here), so a bench list of
// thousands emptied and filled again every two seconds: its scroll position
// fell back to the top and a wheel step in between found nothing to scroll.
std::atomic<bool> g_probe_lists{false};

// The program's connection publisher, its lists kept back once a probe sends its own.
std::function<void(AppHandle)> quiet_once_probed(std::function<void(AppHandle)> publisher) {
    // Wraps the publisher so that it runs with a changed copy of the handle. Probe commands get
    // their handle elsewhere, so their own list events are not held back. An empty publisher still
    // yields a callable function, which then does nothing.
    return [publisher = std::move(publisher)](AppHandle app) {
        // The inner capture copies the original emit before the member is replaced; calling
        // app.emit from inside the new function instead would call itself without end.
        app.emit = [emit = app.emit](const std::string& event, const std::string& payload) {
            const bool list = event == "connections-updated" || event == "dns-updated";
            // The flag is read at each event, so a publisher already running falls silent from the
            // first probe list on. A held-back list answers true without being sent; other events
            // pass through unchanged.
            return list && g_probe_lists ? true : emit(event, payload);
        };
        if (publisher) publisher(std::move(app));
    };
}

// Commands of the probe, routed beside the program's own.
CommandTable probe_commands(const std::filesystem::path& report) {
    // Each handler except probe_throw responds once. The request and handle are references valid
    // for the call, so anything that continues on another thread captures copies. A field missing
    // from the payload takes the default given to value(), while one of the wrong type throws.
    return {
        {"probe_report",
         [report](const CommandRequest& r, const AppHandle&, const Responder& respond) {
             append_report(report, r.payload);
             respond(resolved(nullptr));
         }},
        {"probe_echo", [](const CommandRequest& r, const AppHandle&,
                          const Responder& respond) { respond(resolved(r.payload)); }},
        // Settled from another thread after the route has returned.
        {"probe_echo_later",
         [](const CommandRequest& r, const AppHandle&, const Responder& respond) {
             spawn_detached("probe-later", [respond, args = r.payload] { respond(resolved(args)); });
         }},
        // From another thread, as the publisher loops emit.
        {"probe_emit",
         [](const CommandRequest& r, const AppHandle& app, const Responder& respond) {
             std::string event = r.payload.value("event", "");
             std::string payload = r.payload.value("payload", "");
             // "after": an event (payload "{}") sent right after this one, from the same thread.
             std::string after = r.payload.value("after", "");
             // The two events share one thread so that their order is fixed. The command's own
             // answer is not ordered against them: it may reach the page first, which is why the
             // roundtrip scenario waits for the event separately.
             spawn_detached("probe-emit", [handle = app, event, payload, after] {
                 handle.emit(event, payload);
                 if (!after.empty()) handle.emit(after, "{}");
             });
             respond(resolved(nullptr));
         }},
        // One list ("connections-updated" or "dns-updated") of `size` records, different
        // for each round, made and sent as the connection publisher sends it ("raw":
        // without the page's encoding).
        {"probe_emit_list",
         [](const CommandRequest& r, const AppHandle& app, const Responder& respond) {
             const int size = r.payload.value("size", 0);
             const int round = r.payload.value("round", 0);
             const bool raw = r.payload.value("raw", false);
             const BenchPattern pattern = pattern_of(r.payload);
             std::string event = r.payload.value("event", "");
             // Set before the thread starts, so an event the publisher checks from here on cannot
             // replace the list about to be sent.
             g_probe_lists = true;
             spawn_detached("probe-emit-list", [handle = app, size, round, raw, event, pattern] {
                 auto encode = [raw](const auto& list) {
                     return raw ? dump_compact(to_json_text(list)) : dump_for_page(to_json_text(list));
                 };
                 // Only "dns-updated" selects DNS records; with any other event name the
                 // connection records are sent under that name.
                 handle.emit(event, event == "dns-updated" ? encode(bench_dns_log(size, round, pattern))
                                                           : encode(bench_connections(size, round, pattern)));
             });
             respond(resolved(nullptr));
         }},
        // Both lists made and sent from a thread of their own every `periodMs`, as
        // the connection publisher does, until the next feed replaces this one;
        // size 0 stops it.
        {"probe_feed_lists",
         [](const CommandRequest& r, const AppHandle& app, const Responder& respond) {
             const int size = r.payload.value("size", 0);
             // Without "dns" both lists have the same length, so size 0 alone stops the feed. With
             // size 0 and dns 50 a feed does run, sending empty connection lists beside 50 DNS
             // records.
             const int dns = r.payload.value("dns", size);
             const auto period = std::chrono::milliseconds(r.payload.value("periodMs", 2000));
             const BenchPattern pattern = pattern_of(r.payload);
             // Taking a new number is what ends the earlier feed: its loop compares its own number
             // with g_feed. This happens for a stop too, before the sizes are looked at.
             const int feed = ++g_feed;
             if (size > 0 || dns > 0) {
                 g_probe_lists = true;
                 spawn_detached("probe-feed", [handle = app, size, dns, period, pattern, feed] {
                     auto due = std::chrono::steady_clock::now();
                     // The number is checked once per round, so a replaced feed wakes from its
                     // sleep before it ends, and a round already under way still sends both lists.
                     // The round number feeds the generators, which makes successive lists differ.
                     for (int round = 1; g_feed == feed; ++round) {
                         handle.emit("connections-updated",
                                     dump_for_page(to_json_text(bench_connections(size, round, pattern))));
                         handle.emit("dns-updated",
                                     dump_for_page(to_json_text(bench_dns_log(dns, round, pattern))));
                         // The due time advances by whole periods, so the time spent making lists
                         // does not add up. With a period of 2000 ms and 300 ms of work the thread
                         // sleeps 1700 ms; a round that overruns is followed at once by the next.
                         due += period;
                         std::this_thread::sleep_until(due);
                     }
                 });
             }
             respond(resolved(nullptr));
         }},
        // Bytes the application's allocator holds in use, all arenas and mapped blocks.
        {"probe_heap",
         [](const CommandRequest&, const AppHandle&, const Responder& respond) {
             // The two counters do not overlap: uordblks covers allocations inside the arenas,
             // hblkhd the blocks mapped on their own, so large buffers count only through the
             // second.
             const struct mallinfo2 info = mallinfo2();
             respond(resolved(info.uordblks + info.hblkhd));
         }},
        {"probe_notify",
         [report](const CommandRequest& r, const AppHandle& app, const Responder& respond) {
             std::string title = r.payload.value("title", "");
             std::string body = r.payload.value("body", "");
             spawn_detached("probe-notify", [handle = app, title, body, report] {
                 // Written from the thread once the notification call has returned, apart from the
                 // command's answer, which says only that the request was taken. A handle without
                 // a notify function reports shown as false.
                 append_report(
                     report, {{"kind", "notified"}, {"shown", handle.notify && handle.notify(title, body)}});
             });
             respond(resolved(nullptr));
         }},
        {"probe_throw", [](const CommandRequest&, const AppHandle&,
                           const Responder&) { throw std::runtime_error("a command handler failed"); }},
        {"probe_control",
         [report](const CommandRequest&, const AppHandle&, const Responder& respond) {
             // The widget scenario asks for this every 50 ms and goes on to the large size once
             // the text is no longer empty, so the test creates the file empty and later writes a
             // line into it.
             respond(resolved(read_file(control_file(report))));
         }},
        {"probe_visit",
         [](const CommandRequest& r, const AppHandle&, const Responder& respond) {
             visit_once(r.payload.value("url", ""));
             respond(resolved(nullptr));
         }},
        {"probe_process",
         [](const CommandRequest& r, const AppHandle& app, const Responder& respond) {
             ProcessInfo info;
             info.pid = r.payload.value("pid", 0u);
             info.exe_path = r.payload.value("path", "");
             // A pid entered twice keeps the later record. The slowscan scenario enters its
             // process here before it asks for a scan of the same pid.
             app.state().processes.lock()->insert_or_assign(info.pid, info);
             respond(resolved(nullptr));
         }},
        // How the window's web view composites: "never" through GL, or as WebKit
        // chooses; and whether it scrolls smoothly.
        {"probe_view",
         [](const CommandRequest&, const AppHandle&, const Responder& respond) {
             WebKitWebView* view = main_web_view();
             // With no view the settings are null, and the answer is "webkit" with smooth
             // scrolling false, the same as for a view under another policy with smooth scrolling
             // off.
             WebKitSettings* settings = view ? webkit_web_view_get_settings(view) : nullptr;
             const bool never = settings && webkit_settings_get_hardware_acceleration_policy(settings) ==
                                                WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
             const bool smooth = settings && webkit_settings_get_enable_smooth_scrolling(settings);
             respond(resolved({{"compositing", never ? "never" : "webkit"}, {"smoothScrolling", smooth}}));
         }},
        {"probe_key",
         [](const CommandRequest&, const AppHandle& app, const Responder& respond) {
             // Only whether a key is present goes back to the page, not the key itself.
             respond(resolved({{"hasKey", app.state().vt_api_key.copy().has_value()}}));
         }},
    };
}

}  // namespace

// Keeps the program's own context builder and runs it first, then swaps in the probe page. The
// builder captures copies because the assembly is moved into run_application at the end; the
// commands must be added before that move.
void run_probe_app(const ProbeOptions& options) {
    AppAssembly assembly = application_assembly();
    auto base = assembly.build_context;
    assembly.build_context = [base, options] {
        ShellContext context = base();
        std::string maker;
        if (auto grant = context.permission({"plugin:shell|open", nullptr, false, "main", true});
            grant.ok()) {
            // Each entry with a "url" replaces the one before, so the last such address wins and
            // entries without one change nothing. It becomes MAKER in the script, the first
            // address the open scenario tries; without a grant it stays empty.
            for (const auto& entry : grant.value().scope_allow) maker = entry.value("url", maker);
        }
        context.assets = probe_assets(options.scenario, maker, options.extra);
        // Runs last, so a test's adjustment can override anything set above, the assets included.
        if (options.adjust_context) options.adjust_context(context);
        return context;
    };
    CommandTable probes = probe_commands(options.report);
    assembly.commands.insert(assembly.commands.end(), probes.begin(), probes.end());
    run_application(std::move(assembly));
}

// Unlike run_probe_app, this hands the program's own assets to the page harness together with the
// plan, so the real page is served. It also wraps the connection publisher, so lists sent by a
// probe stay on the page.
void run_real_page_app(const std::filesystem::path& report, const json& plan) {
    AppAssembly assembly = application_assembly();
    auto base = assembly.build_context;
    assembly.build_context = [base, plan] {
        ShellContext context = base();
        context.assets = page_harness_assets(context.assets, plan);
        return context;
    };
    assembly.setup_parts.connection_publisher =
        quiet_once_probed(std::move(assembly.setup_parts.connection_publisher));
    CommandTable probes = probe_commands(report);
    assembly.commands.insert(assembly.commands.end(), probes.begin(), probes.end());
    run_application(std::move(assembly));
}

std::vector<json> read_reports(const std::filesystem::path& report) {
    std::vector<json> lines;
    std::istringstream text(read_file(report));
    std::string line;
    while (std::getline(text, line)) {
        // Parses without exceptions. A line caught half written is dropped here and read whole on
        // a later poll, since the file is read afresh each time.
        auto parsed = json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) lines.push_back(parsed);
    }
    return lines;
}

// Returns the first line of the wanted kind, or nothing after 120 seconds. Lines are not used up:
// a second wait for the same kind returns the same first line, so steps that must be told apart
// need kinds of their own, like "small" and "large".
std::optional<json> wait_report(const std::filesystem::path& report, const std::string& kind) {
    std::optional<json> found;
    wait_until(
        [&] {
            for (const json& line : read_reports(report)) {
                // The page may report any JSON value, and value() throws on anything but an
                // object, so the type is tested first.
                if (line.is_object() && line.value("kind", "") == kind) {
                    found = line;
                    return true;
                }
            }
            return false;
        },
        120s);
    return found;
}

}  // namespace skd::test
