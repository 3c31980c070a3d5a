/*
 * Puts pointer and key input into one X display and reads its pixels back over the same
 * connection, all within the test process. The constructor may leave m_display null, so ok() comes
 * before any other call. time_to_change joins the two halves: it grabs a region, runs the caller's
 * action and grabs again until the bytes differ. shot and viewable_top_level swap in refused_grab
 * while they ask about windows that can shrink or go; Xlib's error handler is one for the whole
 * process, so each puts the previous one back.
 */
#include "integration/shell/screen_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace skd::test {

void keep_shot(const WindowShot& shot, const std::string& name) {
    const auto folder = std::filesystem::path(SKD_BINARY_DIR) / "test-artifacts";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / (name + ".ppm"), std::ios::binary);
    out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
    for (std::uint32_t p : shot.pixels) {
        // The casts keep the low byte of each shift: 0x00123456 is written as 12, 34, 56 in hex,
        // the order PPM wants.
        const char rgb[] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
        out.write(rgb, 3);
    }
}

ScreenProbe::ScreenProbe(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}

ScreenProbe::~ScreenProbe() {
    if (m_display) XCloseDisplay(m_display);
}

void ScreenProbe::move(int x, int y) {
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    // Xlib only queues requests; without the flush the motion could wait in the client's buffer.
    XFlush(m_display);
}

void ScreenProbe::click(int x, int y) {
    move(x, y);
    // The motion was sent first on this connection, so the server handles it before the press. The
    // release must follow, or the button would stay held for later input.
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    XFlush(m_display);
}

void ScreenProbe::wheel(bool down) {
    const unsigned button = down ? 5 : 4;
    XTestFakeButtonEvent(m_display, button, True, CurrentTime);
    XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    XFlush(m_display);
}

void ScreenProbe::key(const std::string& keysym) {
    // XTest takes key codes, so the name goes to a keysym and then to the key that carries it in
    // the current layout. No modifier is pressed: "A" strikes the same key as "a".
    const KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(keysym.c_str()));
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    XFlush(m_display);
}

std::string ScreenProbe::grab(const ScreenRegion& r) {
    XImage* image =
        XGetImage(m_display, DefaultRootWindow(m_display), r.x, r.y, static_cast<unsigned>(r.width),
                  static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
    if (!image) return {};
    // The raw rows, padding included, serve only to be compared with another grab. The length is
    // given because pixel bytes may be zero, and the copy comes before XDestroyImage frees the
    // data.
    std::string pixels(image->data,
                       static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(r.height));
    XDestroyImage(image);
    return pixels;
}

namespace {

// A window that shrinks between the size asked and the pixels asked refuses
// the grab (BadMatch), one that went away refuses any question (BadWindow):
// that answer is then empty, not the end of the process.
int refused_grab(Display*, XErrorEvent*) { return 0; }

}  // namespace

WindowShot ScreenProbe::shot(unsigned long window) {
    WindowShot out;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, window, &attributes)) return out;
    // Errors arrive late: this sync lets those of earlier requests reach the previous handler
    // instead of being swallowed by refused_grab.
    XSync(m_display, False);
    auto* previous = XSetErrorHandler(refused_grab);
    XImage* image = XGetImage(m_display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    if (!image) return out;
    out.width = attributes.width;
    out.height = attributes.height;
    out.pixels.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    // XGetPixel hides the image's byte order and row padding. Pixel (x, y) lands at y * width + x:
    // in a shot 100 wide, (5, 2) is at 205.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return out;
}

unsigned long ScreenProbe::viewable_top_level(const std::string& name) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) return 0;
    unsigned long found = 0;
    // A window may go between the list and the questions about it.
    XSync(m_display, False);
    auto* previous = XSetErrorHandler(refused_grab);
    // XQueryTree lists the root's direct children from the bottom of the stack up, so of several
    // matches the lowest one is returned.
    for (unsigned i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        XWindowAttributes attributes{};
        if (XFetchName(m_display, children[i], &title) && title && name == title &&
            XGetWindowAttributes(m_display, children[i], &attributes) && attributes.map_state == IsViewable &&
            attributes.width > 8 && attributes.height > 8)
            found = children[i];
        // XFetchName allocates the title, so it is freed for windows that did not match too.
        if (title) XFree(title);
    }
    XSync(m_display, False);
    XSetErrorHandler(previous);
    if (children) XFree(children);
    return found;
}

double ScreenProbe::time_to_change(const ScreenRegion& region, const std::function<void()>& inject,
                                   std::chrono::milliseconds deadline) {
    // The reference must be taken before the action, or a fast repaint would already be in it and
    // no change would be seen.
    const std::string before = grab(region);
    const auto start = std::chrono::steady_clock::now();
    inject();
    // The clock includes the action itself and the grab that found the change, so the figure is at
    // or above the true delay.
    while (std::chrono::steady_clock::now() - start < deadline) {
        if (grab(region) != before)
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        // A short pause keeps the poll from crowding the X server it asks.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
}

}  // namespace skd::test
