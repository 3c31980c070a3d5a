/*
 * Returns the service hosts, letting environment variables override the compiled-in values, while
 * the maker URL is fixed at build time.
 */
#include "util/settings.h"

#include <cstdlib>

namespace skd::settings {
namespace {

std::string from_env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return value && *value ? value : fallback;
}

}  // namespace

std::string vt_host() { return from_env_or("SKD_VT_HOST", SKD_VT_HOST); }
std::string geo_host() { return from_env_or("SKD_GEO_HOST", SKD_GEO_HOST); }
std::string maker_url() { return SKD_MAKER_URL; }

}  // namespace skd::settings
