#pragma once
// What the window system shows of a window whose size has just changed, before
// its program has drawn at the new size.
#include <gdk/gdk.h>

namespace skd::platform {

struct BackdropColour {
    double red = 0, green = 0, blue = 0, alpha = 0;  // 0..1, not premultiplied
};

// From now on the window system fills `window` with `colour` whenever its
// size changes, where it would otherwise keep the old pixels (X without a
// compositing window manager). Elsewhere nothing changes.
void fill_on_resize(GdkWindow* window, BackdropColour colour);

}  // namespace skd::platform
