#include "integration/shell/drop_on_window.h"

#include <gtest/gtest.h>

#include "integration/shell/drag_source.h"
#include "integration/shell/x_probe.h"

namespace skd::test {
namespace {

constexpr auto kDeadline = 120s;

}  // namespace

void drop_on_window(ProbeRun& run, const std::string& uri, const std::function<bool()>& loaded) {
    auto window = wait_main_window(run.session.env());
    ASSERT_TRUE(window);
    const Env& env = run.session.env();
    const auto reports = run.session.dir();
    ChildProcess source([uri, reports] { run_drag_source(uri, reports); }, env, reports / "source.out",
                        reports / "source.err");
    std::optional<XWindow> from;
    ASSERT_TRUE(wait_until(
        [&] { return (from = find_window(env, kDragSourceTitle, true)) && is_viewable(env, from->id); },
        kDeadline));

    auto text = [](int v) { return std::to_string(v); };
    const int sx = from->x + from->width / 2, sy = from->y + from->height / 2;
    const int tx = window->x + window->width / 2, ty = window->y + window->height / 2;
    // Each wait keeps the pointer moving, as a drag begins and reaches its target on motion.
    int nudge = 0;
    auto move_near = [&](int x, int y) {
        xdotool(env, {"mousemove", "--sync", text(x + (++nudge % 2)), text(y)});
    };
    for (int drop = 0; drop < 4 && !loaded(); ++drop) {
        for (const char* file : {"began", "accepted", "ended"}) std::filesystem::remove(reports / file);
        const std::size_t entered = run.count("dragenter");
        xdotool(env, {"mousemove", "--sync", text(sx), text(sy), "mousedown", "1"});
        auto began = [&] {
            move_near(sx - 30, sy + 30);
            return std::filesystem::exists(reports / "began");
        };
        ASSERT_TRUE(wait_until(began, kDeadline)) << read_file(reports / "source.err");
        auto entered_or_gone = [&] {
            move_near(tx, ty);
            return run.count("dragenter") > entered || loaded();
        };
        ASSERT_TRUE(wait_until(entered_or_gone, kDeadline));
        if (loaded()) {
            xdotool(env, {"mouseup", "1"});
            return;
        }
        auto accepted = [&] {
            move_near(tx + 10, ty + 10);
            return std::filesystem::exists(reports / "accepted");
        };
        ASSERT_TRUE(wait_until(accepted, kDeadline));
        xdotool(env, {"mouseup", "1"});
        ASSERT_TRUE(wait_until([&] { return !read_file(reports / "ended").empty(); }, kDeadline));
        EXPECT_EQ(read_file(reports / "ended"), "dropped");
    }
}

}  // namespace skd::test
