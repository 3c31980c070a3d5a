import { beforeEach, describe, expect, it } from "vitest";
import type { CaptureAdapter } from "../contract";
import { chooseAdapter, isVirtualAdapter, selectDefaultAdapter, sortAdapters } from "./adapters";

const wan = { name: "\\Device\\NPF_{WAN}", description: "WAN Miniport (Network Monitor)" };
const ethernet = { name: "\\Device\\NPF_{ETH}", description: "Intel(R) Ethernet Connection I219-V" };
const loopback = { name: "\\Device\\NPF_Loopback", description: "Adapter for loopback traffic capture" };
const wifi = { name: "\\Device\\NPF_{WIFI}", description: "Intel(R) Wi-Fi 6 AX201 160MHz" };
const fourAdapters = [wan, ethernet, loopback, wifi];
const teredo = { name: "t", description: "Teredo Tunneling Pseudo-Interface" };
const isatap = { name: "i", description: "Microsoft ISATAP Adapter" };

describe("virtual adapters", () => {
  it.each([
    ["WAN Miniport (IP)", true],
    ["Adapter for loopback traffic capture", true],
    ["LoopBack", true],
    ["LOOPBACK ADAPTER", true],
    ["Teredo Tunneling Pseudo-Interface", true],
    ["Microsoft ISATAP Adapter", true],
    ["Microsoft 6to4 Adapter", true],
    ["Intel(R) Ethernet Connection", false],
    ["No description", false],
    ["", false],
  ])("%j is virtual: %s", (description, virtual) => {
    expect(isVirtualAdapter({ description })).toBe(virtual);
  });

  it("counts a missing description as empty text", () => {
    expect(isVirtualAdapter({} as CaptureAdapter)).toBe(false);
  });
});

describe("choosing an adapter", () => {
  it.each([
    ["nothing stored: the first real one", fourAdapters, "", ethernet],
    ["a stored one that is listed, even virtual", fourAdapters, loopback.name, loopback],
    ["a stored one no longer listed is passed over", fourAdapters, "\\Device\\NPF_{GONE}", ethernet],
    ["only virtual ones: the first", [teredo, isatap, wan], "", teredo],
    ["none at all", [], "x", undefined],
  ])("%s", (_, adapters, stored, chosen) => {
    expect(chooseAdapter(adapters, stored)).toBe(chosen);
  });

  it("lists real adapters first, each group in native order", () => {
    expect(sortAdapters(fourAdapters)).toEqual([ethernet, wifi, wan, loopback]);
    expect(sortAdapters([teredo, isatap, wan])).toEqual([teredo, isatap, wan]);
  });
});

describe("the Settings panel's selection", () => {
  beforeEach(() => localStorage.clear());

  it("picks the first real adapter of the sorted list and stores it at once", () => {
    expect(selectDefaultAdapter(sortAdapters(fourAdapters))).toBe(ethernet.name);
    expect(localStorage.getItem("skd-adapter")).toBe(ethernet.name);
  });

  it.each([
    ["a listed stored adapter, virtual or not", loopback.name, fourAdapters, loopback.name, loopback.name],
    ["a stored adapter no longer listed: the new default, stored", "gone", fourAdapters, ethernet.name, ethernet.name],
    ["only virtual adapters: the first", null, [teredo, isatap], teredo.name, teredo.name],
    ["nothing listed: the stored name, kept", "gone", [], "gone", "gone"],
    ["nothing listed and nothing stored", null, [], "", null],
  ])("%s", (_, stored, adapters, selected, storedAfter) => {
    if (stored !== null) localStorage.setItem("skd-adapter", stored);
    expect(selectDefaultAdapter(sortAdapters(adapters))).toBe(selected);
    expect(localStorage.getItem("skd-adapter")).toBe(storedAfter);
  });
});
