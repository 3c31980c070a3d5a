// Texts that name a piece of the system the program runs on. The Windows build
// captures through Npcap and raises the system's toasts; the Linux build captures
// through libpcap and notifies through the desktop's notification service, so
// there the same places name those.
export type Platform = "windows" | "linux";

export interface PlatformTexts {
  // The capture library, as the capture row's title and the details' detector name it.
  captureLibrary: string;
  captureRowTitle: string;
  notificationsRowTitle: string;
}

export const PLATFORM_TEXTS: Record<Platform, PlatformTexts> = {
  windows: {
    captureLibrary: "Npcap",
    captureRowTitle: "Npcap Packet Capture",
    notificationsRowTitle: "Windows Notifications",
  },
  linux: {
    captureLibrary: "libpcap",
    captureRowTitle: "libpcap Packet Capture",
    notificationsRowTitle: "Desktop Notifications",
  },
};

// Fixed when the page is built for its program (vite.config.ts).
export const BUILD_PLATFORM: Platform = __SKD_PLATFORM__;

export const platformTexts: PlatformTexts = PLATFORM_TEXTS[BUILD_PLATFORM];

// The "DETECTED BY" value of a connection: the native side names a captured flow's
// source "npcap" on every system; that word stands for the capture library.
export function detectorText(source: string, texts: PlatformTexts = platformTexts): string {
  return (source === "npcap" ? texts.captureLibrary : source).toUpperCase();
}
