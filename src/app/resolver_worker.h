#pragma once
// Background reverse-DNS look-ups of remote addresses.
#include <memory>
#include <string>

#include "state/app_state.h"
#include "util/channel.h"

namespace skd {

// Returns when every sending end is gone.
void resolver_worker(Receiver<std::string> addresses, std::shared_ptr<AppState> state);

}  // namespace skd
