#include "shell/ipc_contract.h"

#include <nlohmann/json.hpp>

#include "util/unicode.h"

namespace skd::ipc {
namespace {

// JSON string literals are valid script string literals (U+2028 and U+2029
// included since ES2019); invalid UTF-8 becomes U+FFFD rather than an error.
std::string string_literal(std::string_view text) {
    return nlohmann::json(repair_utf8(text)).dump();
}

}  // namespace

std::string event_dispatch_script(std::string_view event, std::string_view payload_json) {
    return "window.__skd_dispatch(" + string_literal(event) + "," + string_literal(payload_json) + ")";
}

}  // namespace skd::ipc
