import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ConnectionList } from "./ConnectionList";
import { connection, stubListLayout } from "./testing";
import { THEMES } from "../theme/themes";
import type { Connection } from "../contract";
import type { DisplayMode } from "../settings/types";

const theme = THEMES.ironman;
let restoreLayout: () => void;
beforeEach(() => {
  restoreLayout = stubListLayout(600, 30);
});
afterEach(() => {
  cleanup();
  restoreLayout();
});

function show(connections: Connection[], mode: DisplayMode = "normal", trusted: string[] = []) {
  const handlers = { onSelectConn: vi.fn(), onTrustProcess: vi.fn() };
  const view = render(
    <ConnectionList
      connections={connections}
      theme={theme}
      displayMode={mode}
      trustedProcesses={new Set(trusted)}
      {...handlers}
    />,
  );
  return { ...view, ...handlers };
}

const rowTexts = () => screen.getAllByTestId("connection-row").map((row) => row.textContent);

describe("ConnectionList", () => {
  it("renders rows", () => {
    show([connection({ id: "a", process: "a.exe", threatScore: 40 }), connection({ id: "b", process: "b.exe", threatScore: 70 })]);
    expect(rowTexts()).toHaveLength(2);
    console.log(rowTexts());
  });
});
