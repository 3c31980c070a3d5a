#pragma once
// Input through the X server's test extension (as a pointer or keyboard makes
// it) and the time until the pixels of a part of the screen change.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display, kept out of the header

namespace skd::test {

struct ScreenRegion {
    int x, y, width, height;  // absolute
};

// What a window shows now, at the size the X server gives it now.
struct WindowShot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // rows top to bottom, 0x00RRGGBB
};

// Whether two pixels show the same colour, but for a rounding step in a channel.
inline bool same_colour(std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16}) {
        const int step = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (step > 2 || step < -2) return false;
    }
    return true;
}

// Keeps the shot beside the other screenshots, build/<preset>/test-artifacts/<name>.ppm,
// to see what a failing comparison saw.
void keep_shot(const WindowShot& shot, const std::string& name);

class ScreenProbe {
public:
    explicit ScreenProbe(const std::string& display);
    ~ScreenProbe();
    ScreenProbe(const ScreenProbe&) = delete;
    ScreenProbe& operator=(const ScreenProbe&) = delete;

    bool ok() const { return m_display != nullptr; }
    void move(int x, int y);
    void click(int x, int y);
    // One wheel step (button 5 down, 4 up).
    void wheel(bool down);
    void key(const std::string& keysym);
    // The viewable top-level window of this title larger than 8 x 8, or 0 (asked in-process: no delay).
    unsigned long viewable_top_level(const std::string& name);
    // What the window shows now; empty when the window changed size during the grab.
    WindowShot shot(unsigned long window);
    // Milliseconds from `inject` to the first frame whose pixels in `region`
    // differ from before it, or a negative figure when none did within `deadline`.
    double time_to_change(const ScreenRegion& region, const std::function<void()>& inject,
                          std::chrono::milliseconds deadline);

private:
    std::string grab(const ScreenRegion& region);
    ::_XDisplay* m_display = nullptr;
};

}  // namespace skd::test
