#pragma once
// Drags an address from another program's window and drops it on the
// application's window, as a file manager or a browser would.
#include <functional>
#include <string>

#include "integration/shell/probe_run.h"

namespace skd::test {

// Drops `uri` on the middle of the window "Skelvardune" of `run`, whose page runs
// the "alive" scenario (it reports "dragenter"). Left to the web view, a drop
// does not load the dropped address every time, so it drops up to four times,
// stopping as soon as `loaded` says the dropped address has loaded. Failures are
// test failures.
void drop_on_window(ProbeRun& run, const std::string& uri, const std::function<bool()>& loaded);

}  // namespace skd::test
