#pragma once
// What the X server shows of the window around a resize the page asks for:
// every grab at the new size, judged against the page before and after.
#include <string>

#include "integration/shell/page_harness.h"
#include "integration/shell/screen_probe.h"

namespace skd::test {

struct ResizeFrames {
    int grabs = 0;           // grabs at the new size
    int old_frames = 0;      // of them, grabs showing the page as it was before the resize
    double last_old_ms = 0;  // the last of those, ms after the click
    double repaint_ms = 0;   // the page's own report: drawn at the new size
};

// Clicks the element titled `title` through the harness ("resize-timing") and
// grabs the window until the page has reported two frames at the new size,
// then `grabs_after` more. A grab shows the old page when, where old and new
// size overlap, nine pixels in ten are as the page was before the click and
// not as it is after.
ResizeFrames grab_resize(PageRun& run, ScreenProbe& screen, unsigned long window, const std::string& title,
                         int grabs_after);

}  // namespace skd::test
