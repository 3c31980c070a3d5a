#pragma once
// The table written by the build from the built front end (tools/embed_assets).
#include "shell/asset_table.h"

namespace skd {

const AssetTable& embedded_asset_table();

}  // namespace skd
