/*
 * Allocates the state with its default field values, under shared ownership.
 */
#include "state/app_state.h"

namespace skd {

std::shared_ptr<AppState> create_app_state() { return std::make_shared<AppState>(); }

}  // namespace skd
