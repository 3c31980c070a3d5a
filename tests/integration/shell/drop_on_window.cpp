/*
 * Drags with a real pointer, through xdotool, from a source window in a child process to the
 * middle of the application's window. The outer function launches up to three sources, moving to a
 * fresh one only while no drag has begun. The inner one presses, follows the drag through the
 * source's marker files and the page's dragenter reports, then releases, repeating until the
 * address has loaded or its presses run out.
 */
#include "integration/shell/drop_on_window.h"

#include <gtest/gtest.h>

#include "integration/shell/drag_source.h"
#include "integration/shell/x_probe.h"

namespace skd::test {
namespace {

constexpr auto kDeadline = 120s;
constexpr auto kPressDeadline = 15s;

}  // namespace

static int drag_from_new_source(ProbeRun& run, const std::string& uri, const XWindow& window,
                                const std::function<bool()>& loaded);

void drop_on_window(ProbeRun& run, const std::string& uri, const std::function<bool()>& loaded) {
    auto window = wait_main_window(run.session.env());
    ASSERT_TRUE(window);
    const auto reports = run.session.dir();
    // A source that never starts a drag (seen now and then on a loaded machine) is
    // replaced by a fresh one.
    int drags = 0;
    for (int launch = 0; launch < 3 && drags == 0 && !loaded(); ++launch)
        drags += drag_from_new_source(run, uri, *window, loaded);
    EXPECT_TRUE(drags > 0 || loaded()) << "no drag began: " << read_file(reports / "source.err");
}

static int drag_from_new_source(ProbeRun& run, const std::string& uri, const XWindow& window,
                                const std::function<bool()>& loaded) {
    const Env& env = run.session.env();
    const auto reports = run.session.dir();
    // Its destructor ends the source on every return, so a later launch does not find the old
    // window by the same title.
    ChildProcess source([uri, reports] { run_drag_source(uri, reports); }, env, reports / "source.out",
                        reports / "source.err");
    std::optional<XWindow> from;
    EXPECT_TRUE(wait_until(
        [&] { return (from = find_window(env, kDragSourceTitle, true)) && is_viewable(env, from->id); },
        kDeadline));
    if (!from) return 0;

    auto text = [](int v) { return std::to_string(v); };
    const int sx = from->x + from->width / 2, sy = from->y + from->height / 2;
    const int tx = window.x + window.width / 2, ty = window.y + window.height / 2;
    // Each wait keeps the pointer moving, as a drag begins and reaches its target on motion.
    int nudge = 0;
    auto move_near = [&](int x, int y) {
        // The x alternates between x + 1 and x (701, 700, 701 for 700), so repeated calls still
        // produce motion.
        xdotool(env, {"mousemove", "--sync", text(x + (++nudge % 2)), text(y)});
    };
    // A press that reaches the source before it handles input never starts a drag:
    // release and press again rather than wait on it.
    int drags = 0;
    for (int press = 0; press < 4 && drags < 4 && !loaded(); ++press) {
        // A marker left by the previous press would satisfy the waits below at once.
        for (const char* file : {"began", "accepted", "ended"}) std::filesystem::remove(reports / file);
        // Reports add up over the run, so only a count above this one shows that the new drag has
        // entered.
        const std::size_t entered = run.count("dragenter");
        xdotool(env, {"mousemove", "--sync", text(sx), text(sy), "mousedown", "1"});
        auto began = [&] {
            // Thirty pixels each way exceeds GTK's default drag threshold.
            move_near(sx - 30, sy + 30);
            return std::filesystem::exists(reports / "began");
        };
        if (!wait_until(began, kPressDeadline)) {
            xdotool(env, {"mouseup", "1"});
            continue;
        }
        ++drags;
        auto entered_or_gone = [&] {
            move_near(tx, ty);
            return run.count("dragenter") > entered || loaded();
        };
        EXPECT_TRUE(wait_until(entered_or_gone, kDeadline));
        if (loaded()) {
            xdotool(env, {"mouseup", "1"});
            return drags;
        }
        auto accepted = [&] {
            move_near(tx + 10, ty + 10);
            return std::filesystem::exists(reports / "accepted");
        };
        if (!wait_until(accepted, kDeadline)) {
            ADD_FAILURE() << "the window never accepted the drag";
            return drags;
        }
        xdotool(env, {"mouseup", "1"});
        // Opening the file creates it before its text arrives, so the wait is for content, not
        // existence.
        EXPECT_TRUE(wait_until([&] { return !read_file(reports / "ended").empty(); }, kDeadline));
        EXPECT_EQ(read_file(reports / "ended"), "dropped");
    }
    return drags;
}

}  // namespace skd::test
