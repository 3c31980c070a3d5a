#include "platform/window_backdrop.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdint>

namespace skd::platform {
namespace {

unsigned long channel(GdkVisual* visual, void (*details)(GdkVisual*, guint32*, gint*, gint*), double value) {
    guint32 mask = 0;
    gint shift = 0;
    gint precision = 0;
    details(visual, &mask, &shift, &precision);
    const auto top = static_cast<double>((1UL << precision) - 1);
    return (static_cast<unsigned long>(value * top + 0.5) << shift) & mask;
}

// The visual's pixel for a colour; a visual with an alpha channel (depth 32,
// the bits no colour uses) takes it premultiplied, as X draws it.
unsigned long pixel_of(GdkVisual* visual, BackdropColour c) {
    const int depth = gdk_visual_get_depth(visual);
    const double alpha = depth == 32 ? c.alpha : 1.0;
    unsigned long pixel = channel(visual, gdk_visual_get_red_pixel_details, c.red * alpha) |
                          channel(visual, gdk_visual_get_green_pixel_details, c.green * alpha) |
                          channel(visual, gdk_visual_get_blue_pixel_details, c.blue * alpha);
    if (depth == 32) {
        const unsigned long colours = channel(visual, gdk_visual_get_red_pixel_details, 1) |
                                      channel(visual, gdk_visual_get_green_pixel_details, 1) |
                                      channel(visual, gdk_visual_get_blue_pixel_details, 1);
        const unsigned long alpha_mask = ~colours & 0xffffffffUL;
        pixel |= (static_cast<unsigned long>(alpha * 255 + 0.5) << __builtin_ctzl(alpha_mask)) & alpha_mask;
    }
    return pixel;
}

}  // namespace

// GDK gives its windows no background (X then keeps what the screen showed)
// and north-west bit gravity (X keeps the old pixels in the corner). With a
// background and forget gravity, X itself fills the window at the resize,
// before the program has even heard of the new size.
void fill_on_resize(GdkWindow* window, BackdropColour colour) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = pixel_of(gdk_window_get_visual(window), colour);
    attributes.bit_gravity = ForgetGravity;
    XChangeWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), CWBackPixel | CWBitGravity,
                            &attributes);
}

}  // namespace skd::platform
