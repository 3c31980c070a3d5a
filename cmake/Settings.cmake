# Build settings compiled into the program. Tests may override the hosts through
# the environment variables named in src/util/settings.h.
set(SKD_VT_HOST "www.virustotal.com" CACHE STRING "File-reputation service host")
set(SKD_GEO_HOST "ipinfo.io" CACHE STRING "Geolocation service host")
set(SKD_MAKER_URL "https://mirthwell.com" CACHE STRING "The maker's web address")

set(SKD_SETTING_DEFINITIONS
  SKD_VT_HOST="${SKD_VT_HOST}"
  SKD_GEO_HOST="${SKD_GEO_HOST}"
  SKD_MAKER_URL="${SKD_MAKER_URL}")
