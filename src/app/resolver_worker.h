#pragma once
// Background reverse-DNS look-ups of remote addresses.
#include <memory>
#include <optional>
#include <string>

#include "state/app_state.h"
#include "util/channel.h"

namespace skd {

// The text the host-name cache keeps for `address`: the resolver's answer, or the
// empty text ("looked up, no name") when there is none, it is not valid UTF-8, or
// it only repeats the address.
std::string usable_host_name(const std::string& address, const std::optional<std::string>& answer);

// Resolves each address received, one at a time; returns when every sending end is gone.
void resolver_worker(Receiver<std::string> addresses, std::shared_ptr<AppState> state);

}  // namespace skd
