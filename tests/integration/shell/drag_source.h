#pragma once
// A window of another program from which a test drags one address, as a file
// manager drags a file.
#include <filesystem>
#include <string>

namespace skd::test {

inline constexpr const char* kDragSourceTitle = "drag source";

// The body of a child process: shows the window "drag source" at the right of
// the screen and offers `uri` as a URI list to whatever it is dragged onto. In
// the folder `reports` it writes "began" when a drag begins, "accepted" once a
// drop target has accepted it, and "ended" (holding "dropped" or "failed") when
// it is over.
// Never returns.
[[noreturn]] void run_drag_source(const std::string& uri, const std::filesystem::path& reports);

}  // namespace skd::test
