import { describe, expect, it } from "vitest";
import { BUILD_PLATFORM, detectorText, PLATFORM_TEXTS, platformTexts, type Platform } from "./platformTexts";

describe("texts that name the system's pieces", () => {
  // Windows keeps the names of its own pieces exactly; Linux names what its build uses.
  it.each<[Platform, string, string, string, string]>([
    ["windows", "Npcap Packet Capture", "Windows Notifications", "NPCAP", "OS-TABLE"],
    ["linux", "libpcap Packet Capture", "Desktop Notifications", "LIBPCAP", "OS-TABLE"],
  ])("%s", (platform, capture, notifications, captured, fromTable) => {
    const texts = PLATFORM_TEXTS[platform];
    expect(texts.captureRowTitle).toBe(capture);
    expect(texts.notificationsRowTitle).toBe(notifications);
    expect(detectorText("npcap", texts)).toBe(captured);
    expect(detectorText("os-table", texts)).toBe(fromTable);
    expect(detectorText("", texts)).toBe("");
  });

  it("this page is built for Linux and shows the Linux texts", () => {
    expect(BUILD_PLATFORM).toBe("linux");
    expect(platformTexts).toBe(PLATFORM_TEXTS.linux);
  });
});
