#include "integration/shell/resize_frames.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "integration/shell/probe_app.h"

namespace skd::test {
namespace {

using namespace std::chrono_literals;

// Share of the pixels the two shots have in common (the top-left part of the
// larger) that are equal.
double same_share(const WindowShot& now, const WindowShot& than) {
    const int width = std::min(now.width, than.width);
    const int height = std::min(now.height, than.height);
    if (width <= 0 || height <= 0) return 0;
    std::size_t same = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            same += now.pixels[y * now.width + x] == than.pixels[y * than.width + x];
    return static_cast<double>(same) / (static_cast<double>(width) * height);
}

bool one_colour(const WindowShot& shot) {
    return std::all_of(shot.pixels.begin(), shot.pixels.end(),
                       [&](std::uint32_t p) { return p == shot.pixels[0]; });
}

// The window as the page shows it at rest: the cover of the resize before
// (one flat colour) gone and two grabs in a row alike. A busy machine can take
// a while to get there after the last resize.
WindowShot page_at_rest(ScreenProbe& screen, unsigned long window) {
    WindowShot last = screen.shot(window);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        WindowShot now = screen.shot(window);
        const bool rest = !now.pixels.empty() && now.pixels == last.pixels && !one_colour(now);
        last = std::move(now);
        if (rest) break;
    }
    return last;
}

}  // namespace

ResizeFrames grab_resize(PageRun& run, ScreenProbe& screen, unsigned long window, const std::string& title,
                         int grabs_after) {
    ResizeFrames frames;
    const WindowShot before = page_at_rest(screen, window);
    std::vector<std::pair<double, WindowShot>> during;
    const auto started = std::chrono::steady_clock::now();
    const std::size_t reports = read_reports(run.report).size();
    run.send("resize-timing " + title);
    int after = -1;  // grabs since the page's report
    while (after < grabs_after && std::chrono::steady_clock::now() - started < 60s) {
        WindowShot now = screen.shot(window);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (now.pixels.empty()) continue;  // resized during the grab
        if (now.width != before.width || now.height != before.height) during.emplace_back(ms, std::move(now));
        if (after >= 0) {
            ++after;
        } else if (during.size() % 8 == 0 && read_reports(run.report).size() > reports) {
            after = 0;
        }
    }
    if (auto timing = run.next("resize-timing")) frames.repaint_ms = field(timing, "ms").get<double>();
    const WindowShot settled = screen.shot(window);
    frames.grabs = static_cast<int>(during.size());
    for (const auto& [ms, shot] : during) {
        if (same_share(shot, before) < 0.9 || same_share(shot, settled) >= 0.9) continue;
        ++frames.old_frames;
        frames.last_old_ms = ms;
    }
    return frames;
}

}  // namespace skd::test
