import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CaptureAdapter } from "../contract";
import { installFakeShell, settle, type Answers } from "../testing/fakeShell";
import { cssColor } from "../testing/page";
import { useSettingsStore } from "../settings/useSettingsStore";
import { THEMES, THEME_KEYS, themeFor } from "../theme/themes";
import { SettingsPanel } from "./SettingsPanel";
import { CAPTURE_STATUS_MS } from "./useCaptureRows";

// The panel over the page's real settings store, as the root view hands it down.
function Page({ onClose }: { onClose(): void }) {
  const settings = useSettingsStore();
  return <SettingsPanel theme={themeFor(settings.themeName)} settings={settings} onClose={onClose} />;
}

const IDLE: Answers = {
  get_adapters: [],
  get_app_status: { capturing: false, connectionCount: 0, dnsLogCount: 0 },
  get_vt_api_key: { keyPresent: false },
};

async function open(answers: Answers = {}) {
  const shell = installFakeShell({ ...IDLE, ...answers });
  const onClose = vi.fn();
  render(<Page onClose={onClose} />);
  await act(settle);
  return { shell, onClose };
}

// Text queries: role queries walk the accessibility tree of the whole panel, which
// is slow in jsdom.
const button = (name: string) => screen.getByText(name, { selector: "button" }) as HTMLButtonElement;
const switchRow = (title: string) =>
  [...document.querySelectorAll<HTMLElement>('[role="switch"]')].find((row) => row.textContent!.startsWith(title))!;
const keyField = () => screen.getByLabelText("VirusTotal API key") as HTMLInputElement;
const text = (testId: string) => screen.queryByTestId(testId)?.textContent ?? "";
// Timers run inside act with the answers they ask for (the capture state is
// asked again every interval).
const advance = (ms: number) =>
  act(async () => {
    vi.advanceTimersByTime(ms);
    await settle();
  });
const click = async (name: string) => {
  fireEvent.click(button(name));
  await act(settle);
};

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("SettingsPanel key box", () => {
  it.each([
    [false, "", false, false, "Paste VT API key...", "No key."],
    [false, "abc", true, false, "Paste VT API key...", "No key."],
    [true, "", false, true, "********  (saved — type to replace)", "Key saved."],
    [true, "  ", true, true, "********  (saved — type to replace)", "Key saved."],
  ])("key present %s, typed %j: SAVE %s, CLEAR %s", async (keyPresent, typed, save, clear, placeholder, state) => {
    await open({ get_vt_api_key: { keyPresent } });
    fireEvent.change(keyField(), { target: { value: typed } });
    expect(button("SAVE").disabled).toBe(!save);
    expect(button("CLEAR").disabled).toBe(!clear);
    expect(keyField().placeholder).toBe(placeholder);
    expect(screen.getByText(state)).toBeTruthy();
  });

  it("saves the key as typed, empties the field and shows its own words for 3 s", async () => {
    const { shell } = await open({ set_vt_api_key: "API key set" });
    expect(keyField().type).toBe("password");
    fireEvent.change(keyField(), { target: { value: " k3y " } });
    await click("SAVE");
    expect(shell.sent.filter((m) => m.cmd.includes("vt_api_key"))).toEqual([
      { cmd: "get_vt_api_key", args: {} },
      { cmd: "set_vt_api_key", args: { key: " k3y " } },
    ]);
    expect(keyField().value).toBe("");
    expect(keyField().placeholder).toBe("********  (saved — type to replace)");
    expect(button("CLEAR").disabled).toBe(false);
    expect(text("key-message")).toBe("Key saved");
    await advance(2999);
    expect(text("key-message")).toBe("Key saved");
    await advance(1);
    expect(text("key-message")).toBe("");
  });

  it.each([
    ["SAVE", "typed", "Access is denied.", "typed"],
    ["CLEAR", "", "Access is denied.", ""],
  ])("shows the native sentence of a failed %s for 3 s and keeps the field", async (action, typed, sentence, kept) => {
    await open({ get_vt_api_key: { keyPresent: true }, set_vt_api_key: () => Promise.reject(sentence) });
    fireEvent.change(keyField(), { target: { value: typed } });
    await click(action);
    expect(text("key-message")).toBe(sentence);
    expect(keyField().value).toBe(kept);
    await advance(3000);
    expect(text("key-message")).toBe("");
  });

  it("clears the key with an empty text and says so in its own words", async () => {
    const { shell } = await open({ get_vt_api_key: { keyPresent: true }, set_vt_api_key: "API key cleared" });
    await click("CLEAR");
    expect(shell.sent.at(-1)).toEqual({ cmd: "set_vt_api_key", args: { key: "" } });
    expect(text("key-message")).toBe("Key cleared");
    expect(button("CLEAR").disabled).toBe(true);
    expect(screen.getByText("No key.")).toBeTruthy();
  });

  it("stays in its no-key state when the presence question fails", async () => {
    await open({ get_vt_api_key: () => Promise.reject("store unavailable") });
    expect(screen.getByText("No key.")).toBeTruthy();
    expect(button("CLEAR").disabled).toBe(true);
  });
});

describe("SettingsPanel export", () => {
  it("shows each answer for 6 s from its own click: a second CSV within 6 s is emptied by the first timer", async () => {
    let n = 0;
    const { shell } = await open({ export_data: () => `Exported to Downloads\\Skelvardune_export_${++n}` });
    await click("CSV");
    expect(text("export-message")).toBe("Exported to Downloads\\Skelvardune_export_1");
    await advance(2000);
    await click("CSV");
    expect(text("export-message")).toBe("Exported to Downloads\\Skelvardune_export_2");
    await advance(4000);
    expect(text("export-message")).toBe("");
    expect(shell.sent.filter((m) => m.cmd === "export_data").map((m) => m.args)).toEqual([
      { format: "csv" },
      { format: "csv" },
    ]);
  });

  it("shows a failure in the danger colour and the next written export in the success colour", async () => {
    let fail = true;
    await open({
      export_data: () =>
        fail ? Promise.reject("Cannot create the Downloads folder: Permission denied (os error 13)") : "Exported",
    });
    const colour = () => screen.getByTestId("export-message").style.color;
    await click("CSV");
    expect(text("export-message")).toBe("Cannot create the Downloads folder: Permission denied (os error 13)");
    expect(colour()).toBe(cssColor(THEMES.ironman.danger));
    fail = false;
    await click("JSON");
    expect(text("export-message")).toBe("Exported");
    expect(colour()).toBe(cssColor(THEMES.ironman.success));
  });

  it("shows a failure's sentence for 6 s and sends JSON by its id", async () => {
    const { shell } = await open({
      export_data: () => Promise.reject("Cannot resolve Downloads folder: unknown path"),
    });
    await click("JSON");
    expect(shell.sent.at(-1)).toEqual({ cmd: "export_data", args: { format: "json" } });
    expect(text("export-message")).toBe("Cannot resolve Downloads folder: unknown path");
    await advance(5999);
    expect(text("export-message")).not.toBe("");
    await advance(1);
    expect(text("export-message")).toBe("");
  });
});

const ADAPTERS: CaptureAdapter[] = [
  { name: "\\Device\\NPF_{WAN}", description: "WAN Miniport (Network Monitor)" },
  { name: "\\Device\\NPF_{ETH}", description: "Intel(R) Ethernet Connection I219-V" },
  { name: "\\Device\\NPF_Loopback", description: "Adapter for loopback traffic capture" },
  { name: "\\Device\\NPF_{WIFI}", description: "" },
];

describe("SettingsPanel adapter row", () => {
  const chooser = () => document.querySelector<HTMLButtonElement>('[role="combobox"][aria-label="Network Adapter"]')!;
  // Opens the list when it is closed and answers its options.
  const options = () => {
    if (chooser().getAttribute("aria-expanded") !== "true") fireEvent.click(chooser());
    return [...document.querySelectorAll<HTMLElement>('[role="option"]')];
  };
  const chosen = () => options().find((o) => o.getAttribute("aria-selected") === "true")?.textContent;
  const key = (k: string) => fireEvent.keyDown(chooser(), { key: k });

  it("lists real adapters first in native order, selects and stores the first real one", async () => {
    await open({ get_adapters: ADAPTERS });
    expect(options().map((o) => o.textContent)).toEqual([
      "Intel(R) Ethernet Connection I219-V",
      "\\Device\\NPF_{WIFI}",
      "WAN Miniport (Network Monitor)",
      "Adapter for loopback traffic capture",
    ]);
    expect(chosen()).toBe("Intel(R) Ethernet Connection I219-V");
    expect(localStorage.getItem("skd-adapter")).toBe("\\Device\\NPF_{ETH}");
  });

  it("keeps a stored virtual adapter and stores the user's pick at once", async () => {
    localStorage.setItem("skd-adapter", "\\Device\\NPF_Loopback");
    await open({ get_adapters: ADAPTERS });
    expect(chooser().textContent).toContain("Adapter for loopback traffic capture");
    fireEvent.click(options()[1]);
    expect(localStorage.getItem("skd-adapter")).toBe("\\Device\\NPF_{WIFI}");
    expect(chooser().getAttribute("aria-expanded")).toBe("false");
    expect(chooser().textContent).toContain("\\Device\\NPF_{WIFI}");
  });

  it("is chosen by keyboard: arrows move, Enter picks, Escape leaves the choice", async () => {
    await open({ get_adapters: ADAPTERS });
    key("ArrowDown");
    expect(chooser().getAttribute("aria-expanded")).toBe("true");
    key("ArrowDown");
    key("ArrowDown");
    key("Enter");
    expect(localStorage.getItem("skd-adapter")).toBe("\\Device\\NPF_{WAN}");
    key("Enter");
    key("End");
    key("Escape");
    expect(chooser().getAttribute("aria-expanded")).toBe("false");
    expect(localStorage.getItem("skd-adapter")).toBe("\\Device\\NPF_{WAN}");
    key(" ");
    key("Home");
    key(" ");
    expect(localStorage.getItem("skd-adapter")).toBe("\\Device\\NPF_{ETH}");
  });

  it("shows Loading adapters... while the list is empty, also when the request failed", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await open({ get_adapters: () => Promise.reject("boom") });
    expect(chooser().textContent).toContain("Loading adapters...");
    expect(options()).toEqual([]);
    expect(errors).toHaveBeenCalledWith("Failed to get adapters:", "boom");
    errors.mockRestore();
  });

  it("is disabled while a capture runs", async () => {
    await open({ get_adapters: ADAPTERS, get_app_status: { capturing: true, connectionCount: 0, dnsLogCount: 0 } });
    expect(chooser().disabled).toBe(true);
    expect(button("STOP")).toBeTruthy();
  });
});

describe("SettingsPanel capture row", () => {
  const message = () => text("capture-message");

  it("starts on the selected adapter with the promiscuous setting and shows the answer for 3 s", async () => {
    localStorage.setItem("skd-promisc", "true");
    let capturing = false;
    const { shell } = await open({
      get_adapters: ADAPTERS,
      get_app_status: () => ({ capturing, connectionCount: 0, dnsLogCount: 0 }),
      start_capture: (a: { adapter: string }) => ((capturing = true), `Capture started on ${a.adapter}`),
    });
    await click("START");
    expect(shell.sent.at(-1)).toEqual({
      cmd: "start_capture",
      args: { adapter: "\\Device\\NPF_{ETH}", promisc: true },
    });
    expect(message()).toBe("Capture started on \\Device\\NPF_{ETH}");
    expect(screen.getByText("Capturing packets — DNS + traffic volume active")).toBeTruthy();
    await advance(3000);
    expect(message()).toBe("");
    expect(button("STOP")).toBeTruthy();
  });

  it("keeps a rejection's sentence with no timer", async () => {
    await open({ get_adapters: ADAPTERS, start_capture: () => Promise.reject("Capture already running") });
    await click("START");
    await advance(10000);
    expect(message()).toBe("Capture already running");
    expect(button("START")).toBeTruthy();
  });

  it("stops with the answer for 3 s; a failed stop keeps its sentence", async () => {
    let running = true;
    await open({
      get_adapters: ADAPTERS,
      get_app_status: { capturing: true, connectionCount: 0, dnsLogCount: 0 },
      stop_capture: () => (running ? ((running = false), "Capture stopped") : Promise.reject("No capture running")),
      start_capture: "Capture started on x",
    });
    await click("STOP");
    expect(message()).toBe("Capture stopped");
    expect(screen.getByText("Raw packet interception — enables DNS log + traffic stats")).toBeTruthy();
    await advance(3000);
    expect(message()).toBe("");
  });

  it("lets an earlier success's timer empty a later failure shown within its 3 s", async () => {
    await open({
      get_adapters: ADAPTERS,
      start_capture: "Capture started on eth",
      stop_capture: () => Promise.reject("No capture running"),
    });
    await click("START");
    await advance(1000);
    await click("STOP");
    expect(message()).toBe("No capture running");
    await advance(2000);
    expect(message()).toBe("");
  });

  // Without capture rights the open fails: the answer is its error, kept in the
  // message line, and the row stays idle.
  it("shows why a start failed and stays idle", async () => {
    await open({ get_adapters: ADAPTERS, start_capture: () => Promise.reject("socket: Operation not permitted") });
    await click("START");
    expect(message()).toBe("socket: Operation not permitted");
    expect(button("START")).toBeTruthy();
    expect(screen.getByText("Raw packet interception — enables DNS log + traffic stats")).toBeTruthy();
  });

  it("shows a capture that ended by itself, or began elsewhere, within one status interval", async () => {
    let capturing = true;
    const { shell } = await open({
      get_adapters: ADAPTERS,
      get_app_status: () => ({ capturing, connectionCount: 0, dnsLogCount: 0 }),
    });
    expect(button("STOP")).toBeTruthy();
    capturing = false; // the adapter went away
    await advance(CAPTURE_STATUS_MS);
    expect(button("START")).toBeTruthy();
    capturing = true; // the auto-start, meanwhile
    await advance(CAPTURE_STATUS_MS);
    expect(button("STOP")).toBeTruthy();
    cleanup();
    const asked = shell.commands().filter((c) => c === "get_app_status").length;
    vi.advanceTimersByTime(3 * CAPTURE_STATUS_MS);
    expect(shell.commands().filter((c) => c === "get_app_status").length).toBe(asked); // not after closing
  });

  it("does nothing on START while no adapter is listed or stored; sends a stored one", async () => {
    const { shell } = await open({ start_capture: () => Promise.reject("Unknown adapter: eth9") });
    await click("START");
    expect(shell.commands()).not.toContain("start_capture");
    cleanup();

    localStorage.setItem("skd-adapter", "eth9");
    const again = await open({ start_capture: () => Promise.reject("Unknown adapter: eth9") });
    await click("START");
    expect(again.shell.sent.at(-1)).toEqual({ cmd: "start_capture", args: { adapter: "eth9", promisc: false } });
    expect(message()).toBe("Unknown adapter: eth9");
  });
});

describe("SettingsPanel window and appearance", () => {
  it.each([
    ["0.3", "30%"],
    ["0.65", "65%"],
    ["1", "100%"],
  ])("the opacity slider at %s reads %s and sets the opacity", async (value, shown) => {
    await open();
    fireEvent.change(screen.getByLabelText("Opacity"), { target: { value } });
    expect(text("opacity-value")).toBe(shown);
    await act(settle);
    expect(localStorage.getItem("skd-opacity")).toBe(value);
  });

  it("draws the theme buttons in table order, each in its own colours, and picks a theme", async () => {
    localStorage.setItem("skd-theme", "light");
    await open();
    const themeButtons = THEME_KEYS.map((key) => button(THEMES[key].name));
    expect(themeButtons.map((b) => b.textContent)).toEqual(["Iron Man", "Stealth", "Cyberpunk", "Light", "Matrix"]);
    expect(themeButtons.map((b) => b.getAttribute("aria-pressed"))).toEqual([
      "false",
      "false",
      "false",
      "true",
      "false",
    ]);
    const probe = document.createElement("div");
    probe.style.background = THEMES.stealth.surface;
    expect(button("Stealth").style.background).toBe(probe.style.background);
    fireEvent.click(button("Matrix"));
    await act(settle);
    expect(localStorage.getItem("skd-theme")).toBe("matrix");
  });

  it("marks NORMAL for a stored mode that names none, and picks a mode", async () => {
    localStorage.setItem("skd-display", "huge");
    await open();
    const pressed = () =>
      [...document.querySelectorAll('button[aria-pressed="true"]')].map((b) => b.firstChild!.textContent);
    expect(pressed()).toContain("NORMAL");
    fireEvent.click(screen.getByText("ULTRA COMPACT"));
    await act(settle);
    expect(localStorage.getItem("skd-display")).toBe("compact");
    expect(pressed()).toContain("ULTRA COMPACT");
  });

  it.each([
    ["Always On Top", "skd-ontop", "false", "true"],
    ["Desktop Notifications", "skd-notify", "true", "false"],
    ["Enable geo lookup", "skd-geo-enabled", "false", "true"],
    ["Promiscuous capture", "skd-promisc", "false", "true"],
  ])("the %s row toggles its setting", async (title, key, before, after) => {
    await open();
    const row = switchRow(title);
    expect(row.getAttribute("aria-checked")).toBe(before);
    fireEvent.click(row);
    await act(settle);
    expect(row.getAttribute("aria-checked")).toBe(after);
    expect(localStorage.getItem(key)).toBe(after);
  });

  it("names this build's capture library and desktop notifications, no Windows piece", async () => {
    await open();
    const text = document.body.textContent!;
    expect(text).toContain("libpcap Packet Capture");
    expect(text).toContain("Desktop Notifications");
    expect(text).not.toMatch(/Npcap|Windows/);
  });

  it("keeps the always-active rows on when clicked", async () => {
    await open();
    for (const title of ["Connection Monitoring", "Threat Scoring"]) {
      const row = switchRow(title);
      fireEvent.click(row);
      expect(row.getAttribute("aria-checked")).toBe("true");
    }
  });

  it("names the two outside services, fades in and closes with ✕", async () => {
    const { onClose } = await open();
    expect(screen.getByText(/free API key from www\.virustotal\.com\)\./)).toBeTruthy();
    expect(screen.getByText(/IPs you contact are sent to ipinfo\.io over HTTPS/)).toBeTruthy();
    expect(screen.getByTestId("settings-panel").style.animation).toBe("fadeIn 0.15s ease");
    expect((screen.getByAltText("SKD") as HTMLImageElement).src).toMatch(/^data:image\/png;base64,/);
    fireEvent.click(button("✕"));
    expect(onClose).toHaveBeenCalledOnce();
  });
});
