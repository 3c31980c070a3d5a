#include "app/resolver_worker.h"

#include "platform/reverse_dns.h"
#include "util/unicode.h"

namespace skd {

std::string usable_host_name(const std::string& address, const std::optional<std::string>& answer) {
    if (!answer || !is_valid_utf8(*answer) || *answer == address) return {};
    return *answer;
}

void resolver_worker(Receiver<std::string> addresses, std::shared_ptr<AppState> state) {
    while (auto address = addresses.recv()) {
        std::string name = usable_host_name(*address, platform::reverse_lookup(*address));
        // One lock at a time: the cache first, then the pending set, so the build
        // never sees an address leave the pending set before its name is cached.
        state->host_names.lock()->put(*address, std::move(name));
        state->pending_lookups.lock()->erase(*address);
    }
}

}  // namespace skd
