// The two outside services the native side talks to, named in the privacy texts
// of Settings. Same hosts as the native build settings SKD_VT_HOST and
// SKD_GEO_HOST (cmake/Settings.cmake).
export const FILE_REPUTATION_HOST = "www.virustotal.com";
export const GEOLOCATION_HOST = "ipinfo.io";
