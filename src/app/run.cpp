#include "app/run.h"

#include <cstdio>
#include <cstdlib>

#include "util/fatal.h"

namespace skd {

void run() {
    mark_main_thread();
    // The shell arrives with the desktop application; until then there is no window.
    std::fprintf(stderr, "skelvardune: the desktop shell is not built yet\n");
    std::exit(1);
}

}  // namespace skd
