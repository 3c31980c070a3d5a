#pragma once

namespace skd {

// Builds the application and runs its event loop; never returns.
[[noreturn]] void run();

}  // namespace skd
