// The connection publisher with the production build collaborators. Apart from
// the loop so that programs that drive the loop with their own collaborators do
// not link the OS tables and web look-ups.
#include "app/publishers.h"

namespace skd {

void connection_publisher(AppHandle app) {
    connection_publisher_loop(app, production_build_deps(), sleep_for_real);
}

}  // namespace skd
