// The application's life from outside: a second launch, the tray icon under a
// real tray host, the link opener, and every start-up failure with its exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "integration/shell/desktop_session.h"
#include "integration/shell/probe_app.h"
#include "integration/shell/x_probe.h"
#include "shell/shell_types.h"

namespace skd::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// An upper bound, not a pause: wait_until polls and returns as soon as its condition holds, so
// only a failing wait takes this long.
constexpr auto kDeadline = 120s;

// Starts the probe in a forked child with the session's environment. `name` picks its report,
// output and error files, so two probes of one session need different names: the constructor
// truncates the output files. `adjust` is handed on to run_probe_app, to alter the context of a
// start-up that is meant to fail.
std::unique_ptr<ChildProcess> start_probe(const DesktopSession& session, const std::string& scenario,
                                          const std::string& name,
                                          std::function<void(ShellContext&)> adjust = {}) {
    ProbeOptions probe{scenario, session.dir() / (name + ".jsonl"), std::move(adjust)};
    return std::make_unique<ChildProcess>([probe] { run_probe_app(probe); }, session.env(),
                                          session.dir() / (name + ".out"), session.dir() / (name + ".err"));
}

// False both for a hidden window and for one that does not exist yet, so a caller that wants
// "hidden" must first know that the window was there.
bool main_window_viewable(const Env& env) {
    auto window = find_window(env, "Skelvardune", true);
    return window && is_viewable(env, window->id);
}

// Counts only top-level windows with the exact title that are wider than 8 pixels, so a tiny
// helper window of the same name does not pass for a second main window.
int count_main_windows(const Env& env) {
    int count = 0;
    for (const XWindow& w : list_windows(env))
        if (w.top_level && w.name == "Skelvardune" && w.width > 8) ++count;
    return count;
}

// Hides the window from its page, as the "—" button does, and waits until it is gone.
void wait_hidden(const DesktopSession& session, const std::string& name) {
    // The report comes first: before the window is created it is not viewable either, and the wait
    // below alone would pass at once.
    ASSERT_TRUE(wait_report(session.dir() / (name + ".jsonl"), "done"))
        << read_file(session.dir() / (name + ".err"));
    ASSERT_TRUE(wait_until([&] { return !main_window_viewable(session.env()); }, kDeadline));
}

// Both probes share one session, and so one display and one runtime folder. The first, its window
// hidden, must stay the only instance: the second ends with 0, and the window that appears belongs
// to the first.
TEST(AppLifecycle, SecondLaunchHandsOverExitsZeroAndShowsTheHiddenWindow) {
    DesktopSession session;
    ASSERT_EQ(session.failure(), "");
    auto first = start_probe(session, "hide", "first");
    wait_hidden(session, "first");

    // The time is only printed for information; no expectation depends on it.
    const auto started = Clock::now();
    auto second = start_probe(session, "idle", "second");
    EXPECT_EQ(second->wait_exit(kDeadline), 0) << read_file(session.dir() / "second.err");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    std::printf("second launch ended after %lld ms\n", static_cast<long long>(took.count()));

    // The second process may end before the first has shown its window, so this is polled rather
    // than checked once.
    EXPECT_TRUE(wait_until([&] { return main_window_viewable(session.env()); }, kDeadline));
    EXPECT_EQ(count_main_windows(session.env()), 1);
    // No report at all means that the second launch ended before its own scenario had anything to
    // tell.
    EXPECT_TRUE(read_reports(session.dir() / "second.jsonl").empty());
    EXPECT_TRUE(first->running());
}

// A session with a tray host, and a probe whose icon is found in it. `app` is declared after
// `session`, so it is destroyed first: the probe is killed while its desktop still exists.
struct TrayFixture {
    DesktopSession session{{.tray = true, .notifications = false}};
    std::unique_ptr<ChildProcess> app;
    XWindow icon;

    // False when the session failed or no icon appeared before the deadline. The icon's place is
    // read once, here, and every later click relies on it, so the other members make sense only
    // after a true result.
    bool start(const std::string& scenario) {
        if (!session.failure().empty()) return false;
        app = start_probe(session, scenario, "app");
        std::optional<XWindow> found;
        // The condition also stores what it finds, so the window that ended the wait is the one
        // kept, with no second lookup.
        bool embedded =
            wait_until([&] { return (found = find_tray_icon(session.env())).has_value(); }, kDeadline);
        if (embedded) icon = *found;
        return embedded;
    }
    // For an icon at x = 100 that is 24 wide this gives "112", a text because xdotool takes it as
    // an argument.
    std::string centre_x() const { return std::to_string(icon.x + icon.width / 2); }
    std::string centre_y() const { return std::to_string(icon.y + icon.height / 2); }
    // The probe runs inside this test program, whose name its popup menu bears.
    bool menu_open() const { return popup_open(session.env(), "integration_shell"); }
    // Button 3 is the right one. With --sync the click waits until the pointer has arrived, so it
    // cannot land at the old place.
    void open_menu() {
        xdotool(session.env(), {"mousemove", "--sync", centre_x(), centre_y(), "click", "3"});
    }
};

TEST(AppLifecycle, TrayLeftReleaseShowsTheWindowAndQuitEndsWithZero) {
    TrayFixture tray;
    ASSERT_TRUE(tray.start("hide")) << tray.session.failure();
    wait_hidden(tray.session, "app");

    // Press and release are two separate xdotool runs, with the pointer left on the icon between
    // them. The window must show, and the menu must stay closed.
    xdotool(tray.session.env(), {"mousemove", "--sync", tray.centre_x(), tray.centre_y(), "mousedown", "1"});
    xdotool(tray.session.env(), {"mouseup", "1"});
    EXPECT_TRUE(wait_until([&] { return main_window_viewable(tray.session.env()); }, kDeadline));
    EXPECT_FALSE(tray.menu_open());

    // Right click: the menu opens; the last item is "Quit".
    tray.open_menu();
    // Keys sent before the menu is open would not reach it, hence the wait before them.
    ASSERT_TRUE(wait_until([&] { return tray.menu_open(); }, kDeadline));
    // In a menu that has just opened with nothing selected, Up goes round to the last item and
    // Return activates it.
    xdotool(tray.session.env(), {"key", "Up", "Return"});
    EXPECT_EQ(tray.app->wait_exit(kDeadline), 0) << read_file(tray.session.dir() / "app.err");
}

// The same start as the test above, but the window comes back through the menu, and the
// application must go on running afterwards.
TEST(AppLifecycle, TrayMenuShowBringsTheHiddenWindowBack) {
    TrayFixture tray;
    ASSERT_TRUE(tray.start("hide")) << tray.session.failure();
    wait_hidden(tray.session, "app");
    tray.open_menu();
    ASSERT_TRUE(wait_until([&] { return tray.menu_open(); }, kDeadline));
    // The first item is "Show Skelvardune".
    xdotool(tray.session.env(), {"key", "Down", "Return"});
    EXPECT_TRUE(wait_until([&] { return main_window_viewable(tray.session.env()); }, kDeadline));
    EXPECT_TRUE(tray.app->running());
}

// The probe tries three links and reports a result for each. Only the first may succeed, and the
// recorder's file proves from outside that exactly one address reached the desktop's handler.
TEST(AppLifecycle, LinkOpenerHonoursTheRuleAndTheScope) {
    DesktopSession session;
    ASSERT_EQ(session.failure(), "");
    // The desktop's default handler for https addresses records what it is given.
    auto opened = session.dir() / "opened.txt";
    // An ofstream does not create folders, so this one must exist before the handler's entry is
    // written.
    std::filesystem::create_directories(session.data_home() / "applications");
    // In `sh -c '…' sh %u` the second "sh" fills $0 and the address becomes $1. Each opened link
    // appends one line, which lets the test count them. The stream is a temporary, closed at the
    // end of the statement, so the entry is complete before the probe starts.
    std::ofstream(session.data_home() / "applications" / "skd-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=sh -c 'echo \"$1\" >> " << opened.string()
        << "' sh %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
    std::ofstream(session.config_home() / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=skd-recorder.desktop\n"
           "x-scheme-handler/http=skd-recorder.desktop\n";

    auto app = start_probe(session, "open", "app");
    auto report = wait_report(session.dir() / "app.jsonl", "opened");
    ASSERT_TRUE(report) << read_file(session.dir() / "app.err");
    const json results = field(report, "results");
    // The size is asserted, not just expected, because the lines below index the array.
    ASSERT_TRUE(results.is_array() && results.size() == 3) << report->dump();
    EXPECT_EQ(field(results[0], "ok"), true) << results.dump();
    EXPECT_EQ(field(results[1], "ok"), false);
    EXPECT_EQ(field(results[2], "ok"), false);
    // The handler is a process of its own and may write after the probe has reported, so the file
    // is awaited.
    EXPECT_TRUE(wait_until([&] { return !read_file(opened).empty(); }, kDeadline));
    std::string lines = read_file(opened);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(lines.rfind("https://", 0), 0u) << lines;
}

// What the program itself wrote to standard error. A page's web process shares
// it and may still warn (GLib's "** (WebKitWebProcess:…)" lines) while it goes
// down after the program has ended.
std::string without_web_process_warnings(const std::string& text) {
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a newline ends at the end of the text. For "a\n\nb" the pieces are
        // "a\n", "\n" and "b", and "a\nb" is kept.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        // GLib puts an empty line before such a warning, so empty lines go as well; otherwise the
        // exact comparison with the expected message would fail.
        if (line != "\n" && line.find("(WebKitWebProcess:") == std::string::npos) kept += line;
        at = end;
    }
    return kept;
}

// One way to fail. `env` is laid over the session's environment, where an empty value removes the
// variable. `message` is the whole expected standard error, final newline included.
struct FailureCase {
    std::string name;
    std::string scenario;
    Env env;
    std::function<void(ShellContext&)> adjust;
    std::string message;
};

// Each case must end with exactly 101. ChildProcess gives 120 when the probe's body simply returns
// and 128 plus the signal number after a crash, so neither can pass for a reported failure.
TEST(AppLifecycle, StartUpAndMainThreadFailuresEndWith101AndTheirMessage) {
    DesktopSession session;
    ASSERT_EQ(session.failure(), "");
    const std::vector<FailureCase> cases = {
        {"missing runtime folder",
         "idle",
         {{"XDG_RUNTIME_DIR", (session.dir() / "gone").string()}},
         {},
         "error while running the application: plugin single-instance: the runtime folder " +
             (session.dir() / "gone").string() + " does not exist\n"},
        {"no display",
         "idle",
         {{"DISPLAY", ""}},
         {},
         "error while running the application: the display cannot be opened\n"},
        {"context fails",
         "idle",
         {},
         [](ShellContext&) { throw std::runtime_error("bad version text"); },
         "the generated application context failed during its creation: bad version text\n"},
        {"no default icon",
         "idle",
         {},
         [](ShellContext& c) { c.default_icon.reset(); },
         "the application has no default window icon\n"},
        {"tray icon cannot be built",
         "idle",
         {},
         [](ShellContext& c) { c.default_icon->pixels.resize(7); },
         "Failed to setup app: error encountered during setup hook: the tray icon image is malformed\n"},
        {"a command handler throws", "fail", {}, {}, "a command handler failed\n"},
    };
    for (const FailureCase& c : cases) {
        Env env = session.env();
        for (const auto& [k, v] : c.env) env[k] = v;
        ProbeOptions probe{c.scenario, session.dir() / "failure.jsonl", c.adjust};
        // The cases share these file names. The output files are truncated at each start, so the
        // error text read below is this case's alone.
        ChildProcess app([probe] { run_probe_app(probe); }, env, session.dir() / "failure.out",
                         session.dir() / "failure.err");
        EXPECT_EQ(app.wait_exit(kDeadline), 101) << c.name;
        EXPECT_EQ(without_web_process_warnings(read_file(session.dir() / "failure.err")), c.message)
            << c.name;
    }
}

// The stored key is read at start-up; a broken or mistyped store never stops it,
// nor does a pipe or a link to an endless device in place of the store or of the
// key file (read as damaged: not at all).
TEST(AppLifecycle, StoredKeyIsReadAndBrokenStoresLeaveNoKey) {
    namespace fs = std::filesystem;
    using Prepare = std::function<void(const fs::path& folder, const fs::path& key_file)>;
    // Builds a preparation step that writes `text` as the store. The text is captured by value
    // because the step runs long after this call has returned.
    auto store = [](std::string text) {
        return [text](const fs::path& folder, const fs::path&) {
            std::ofstream(folder / "secrets.json") << text;
        };
    };
    struct StoreCase {
        std::string name;
        Prepare prepare;
        bool has_key;
    };
    // Each entry pairs a state of the disk with whether the application should then say that it
    // has a key. Only a non-empty text counts as one.
    const std::vector<StoreCase> stores = {
        {"plain key", store("{\"vt_api_key\": \"0123abcd\"}"), true},
        {"not JSON", store("{\"vt_api_key\": "), false},
        {"a number", store("{\"vt_api_key\": 42}"), false},
        {"empty text", store("{\"vt_api_key\": \"\"}"), false},
        {"store is a pipe",
         [](const fs::path& folder, const fs::path&) { mkfifo((folder / "secrets.json").c_str(), 0600); },
         false},
        {"store links to /dev/zero",
         [](const fs::path& folder, const fs::path&) {
             fs::create_symlink("/dev/zero", folder / "secrets.json");
         },
         false},
        // The key file cannot be read, so the protected-looking text is taken as a plain key.
        {"key file is a pipe",
         [store](const fs::path& folder, const fs::path& key_file) {
             store("{\"vt_api_key\": \"AQRECBPJPdnOYpoUQR9ELSOOCeACMloRFCtoLZ3fPuAsYpSeTHMaVC==\"}")(
                 folder, key_file);
             // mkfifo does not create missing parent folders.
             fs::create_directories(key_file.parent_path());
             mkfifo(key_file.c_str(), 0600);
         },
         true},
    };
    for (const auto& [name, prepare, has_key] : stores) {
        // A fresh session for each case, so no store or key file is left over from the one before.
        DesktopSession session;
        ASSERT_EQ(session.failure(), "");
        auto folder = session.data_home() / "com.skelvardune.app";
        // The folder must exist before `prepare` puts anything into it, and all of it must be in
        // place before the probe starts, since the key is read at start-up.
        fs::create_directories(folder);
        prepare(folder, session.data_home() / "skelvardune-data-protection" / "master.key");
        auto app = start_probe(session, "key", "app");
        // Opening a pipe that has no writer blocks, and /dev/zero never ends, so a plain read of
        // either would keep this report from coming.
        auto key = wait_report(session.dir() / "app.jsonl", "key");
        ASSERT_TRUE(key) << name << ": " << read_file(session.dir() / "app.err");
        // The whole answer is compared, so a broken store must still give "ok" with hasKey false,
        // not an error.
        EXPECT_EQ(field(key, "result"), (json{{"ok", true}, {"value", {{"hasKey", has_key}}}})) << name;
        EXPECT_TRUE(app->running()) << name;
    }
}

}  // namespace
}  // namespace skd::test
