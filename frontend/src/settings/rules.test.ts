import { describe, expect, it } from "vitest";
import { readSettings, readTrusted, storedForm, toggleTrusted } from "./rules";

function readFrom(stored: Record<string, string>) {
  return readSettings((key) => stored[key] ?? null);
}

describe("reading the stored settings", () => {
  it("gives the defaults when nothing is stored", () => {
    expect(readFrom({})).toEqual({
      themeName: "ironman",
      displayMode: "normal",
      opacity: 1,
      alwaysOnTop: false,
      notifications: true,
      geoEnabled: false,
      promiscEnabled: false,
    });
  });

  it.each([
    ["skd-theme", "", "themeName", "ironman"],
    ["skd-theme", "matrix", "themeName", "matrix"],
    ["skd-theme", "nosuchtheme", "themeName", "nosuchtheme"],
    ["skd-display", "", "displayMode", "normal"],
    ["skd-display", "expanded", "displayMode", "expanded"],
    ["skd-display", "huge", "displayMode", "huge"],
    ["skd-opacity", "0", "opacity", 1],
    ["skd-opacity", "abc", "opacity", 1],
    ["skd-opacity", "", "opacity", 1],
    ["skd-opacity", "0.5abc", "opacity", 0.5],
    ["skd-opacity", "0.35", "opacity", 0.35],
    ["skd-ontop", "true", "alwaysOnTop", true],
    ["skd-ontop", "TRUE", "alwaysOnTop", false],
    ["skd-ontop", "yes", "alwaysOnTop", false],
    ["skd-notify", "no", "notifications", true],
    ["skd-notify", "false", "notifications", false],
    ["skd-notify", "FALSE", "notifications", true],
    ["skd-geo-enabled", "true", "geoEnabled", true],
    ["skd-geo-enabled", "1", "geoEnabled", false],
    ["skd-promisc", "true", "promiscEnabled", true],
    ["skd-promisc", "True", "promiscEnabled", false],
  ])("%s holding %j reads as %s %j", (key, text, field, value) => {
    expect(readFrom({ [key]: text })).toMatchObject({ [field]: value });
  });

  it.each([
    [true, "true"],
    [false, "false"],
    [1, "1"],
    [0.35, "0.35"],
    ["cyberpunk", "cyberpunk"],
  ])("writes %j back as %j", (value, text) => {
    expect(storedForm(value)).toBe(text);
  });
});

describe("the trusted set", () => {
  it.each([
    [null, []],
    ['["Chrome.exe", "svchost.exe"]', ["chrome.exe", "svchost.exe"]],
    ["[]", []],
    ["not json", []],
    ['"chrome.exe"', []],
    ['{"0": "chrome.exe"}', []],
    ['["chrome.exe", 3]', []],
    ['["chrome.exe", null]', []],
  ])("reads %j as %j", (stored, names) => {
    expect(readTrusted(stored)).toEqual(names);
  });

  it("takes back a name trusted in other capitals and adds a new one last", () => {
    const trusted = readTrusted('["Chrome.exe"]');
    expect(toggleTrusted(trusted, "CHROME.EXE")).toEqual([]);
    expect(toggleTrusted(["a.exe", "b.exe"], "Zed.EXE")).toEqual(["a.exe", "b.exe", "zed.exe"]);
    expect(toggleTrusted(["a.exe", "b.exe", "c.exe"], "B.exe")).toEqual(["a.exe", "c.exe"]);
    expect(trusted).toEqual(["chrome.exe"]);
  });
});
