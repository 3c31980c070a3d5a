#pragma once
// Input through the X server's test extension (as a pointer or keyboard makes
// it) and the time until the pixels of a part of the screen change.
#include <chrono>
#include <functional>
#include <string>

struct _XDisplay;  // Xlib's Display, kept out of the header

namespace skd::test {

struct ScreenRegion {
    int x, y, width, height;  // absolute
};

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
    // Milliseconds from `inject` to the first frame whose pixels in `region`
    // differ from before it, or a negative figure when none did within `deadline`.
    double time_to_change(const ScreenRegion& region, const std::function<void()>& inject,
                          std::chrono::milliseconds deadline);

private:
    std::string grab(const ScreenRegion& region);
    ::_XDisplay* m_display = nullptr;
};

}  // namespace skd::test
