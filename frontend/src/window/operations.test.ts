import { describe, expect, it } from "vitest";
import { installFakeShell, settle } from "../testing/fakeShell";
import { startDragUnlessButton } from "./operations";

describe("dragging by a bar", () => {
  it.each([
    ["the bar itself", "div", ["plugin:window|start_dragging"]],
    ["a text of the bar", "span", ["plugin:window|start_dragging"]],
    ["one of its buttons", "button", []],
  ])("pressing %s", async (_, tag, commands) => {
    const shell = installFakeShell();
    startDragUnlessButton({ target: document.createElement(tag) });
    await settle();
    expect(shell.commands()).toEqual(commands);
  });
});
