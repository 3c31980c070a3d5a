#pragma once
// Build settings compiled into the program (cmake/Settings.cmake). Tests point the
// outside services at local servers through SKD_VT_HOST and SKD_GEO_HOST.
#include <string>

namespace skd::settings {

std::string vt_host();    // file-reputation API host (optionally host:port)
std::string geo_host();   // geolocation service host (optionally host:port)
std::string maker_url();  // the maker's web page, the only link the page may open

}  // namespace skd::settings
