// Replaced by the page's build with the system its program is built for.
declare const __SKD_PLATFORM__: "windows" | "linux";
