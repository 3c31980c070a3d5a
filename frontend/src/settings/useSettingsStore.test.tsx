import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useSettingsStore, useTrustedSet } from "./useSettingsStore";

function storedTexts(): Record<string, string> {
  return Object.fromEntries(Object.entries(localStorage));
}

describe("SettingsStore", () => {
  beforeEach(() => localStorage.clear());

  it("writes all seven settings back in their normal forms after the first draw", () => {
    localStorage.setItem("skd-opacity", "0.5abc");
    localStorage.setItem("skd-notify", "no");
    localStorage.setItem("skd-ontop", "TRUE");
    localStorage.setItem("skd-theme", "nosuchtheme");
    renderHook(() => useSettingsStore());
    expect(storedTexts()).toEqual({
      "skd-theme": "nosuchtheme",
      "skd-display": "normal",
      "skd-opacity": "0.5",
      "skd-ontop": "false",
      "skd-notify": "true",
      "skd-geo-enabled": "false",
      "skd-promisc": "false",
    });
  });

  it.each([["0"], ["abc"]])("writes an opacity of %j back as 1", (text) => {
    localStorage.setItem("skd-opacity", text);
    const { result } = renderHook(() => useSettingsStore());
    expect(result.current.opacity).toBe(1);
    expect(localStorage.getItem("skd-opacity")).toBe("1");
  });

  it("stores every change at once", () => {
    const { result } = renderHook(() => useSettingsStore());
    act(() => {
      result.current.setOpacity(0.35);
      result.current.setDisplayMode("expanded");
      result.current.setNotifications(false);
      result.current.setPromiscEnabled(true);
    });
    expect(result.current).toMatchObject({ opacity: 0.35, displayMode: "expanded", notifications: false });
    expect(storedTexts()).toMatchObject({
      "skd-opacity": "0.35",
      "skd-display": "expanded",
      "skd-notify": "false",
      "skd-promisc": "true",
    });
  });
});

describe("trusted set", () => {
  beforeEach(() => localStorage.clear());

  it("toggles a name in any capitals and stores the set as a JSON array", () => {
    localStorage.setItem("skd-trusted", '["Chrome.exe"]');
    const { result } = renderHook(() => useTrustedSet());
    expect([...result.current.trustedProcesses]).toEqual(["chrome.exe"]);

    act(() => result.current.onTrustProcess("CHROME.EXE"));
    expect([...result.current.trustedProcesses]).toEqual([]);
    expect(localStorage.getItem("skd-trusted")).toBe("[]");

    act(() => {
      result.current.onTrustProcess("Svchost.exe");
      result.current.onTrustProcess("Firefox.exe");
    });
    expect([...result.current.trustedProcesses]).toEqual(["svchost.exe", "firefox.exe"]);
    expect(localStorage.getItem("skd-trusted")).toBe('["svchost.exe","firefox.exe"]');
  });

  it("starts empty from a damaged value and leaves it stored until a toggle", () => {
    localStorage.setItem("skd-trusted", "{broken");
    const { result } = renderHook(() => useTrustedSet());
    expect(result.current.trustedProcesses.size).toBe(0);
    expect(localStorage.getItem("skd-trusted")).toBe("{broken");
  });
});
