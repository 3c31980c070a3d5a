#pragma once
// The page's own origin (app://localhost/): every request is answered from the
// compiled-in asset table, a page with its content security policy.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_table.h"

namespace skd {

struct AppContext;

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // in sending order
    std::string body;
};

// The table key a request URI selects first: path after the origin, without
// query and fragment, one trailing and one leading "/" removed, percent escapes
// decoded (invalid UTF-8 as U+FFFD); an empty path is "index.html".
std::string asset_path_for(std::string_view uri);

// Content type by the file's signature, else by its extension.
std::string content_type_for(std::string_view key, std::string_view bytes);

// Answers one request of the web view. `uri` is the full request URI
// ("app://localhost/assets/x.js?v=1") or just its path.
AssetResponse serve_asset(const AssetTable& table, std::string_view configured_policy, std::string_view uri);
AssetResponse serve_asset(const AppContext& context, std::string_view uri);

}  // namespace skd
