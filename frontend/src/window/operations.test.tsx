import { describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { installFakeShell, settle } from "../testing/fakeShell";
import { startDragUnlessButton } from "./operations";
import { SUBTITLE, TitleBar } from "../frame/TitleBar";
import { wholeText } from "../testing/page";
import { WidgetBar } from "../widget/WidgetParts";
import { THEMES } from "../theme/themes";

const DRAG = "plugin:window|start_dragging";

describe("dragging by a bar", () => {
  // button: 0 primary, 1 middle (wheel), 2 secondary; detail: 2 for the second press of a double click.
  it.each([
    ["the bar itself, primary button", "div", 0, 1, [DRAG]],
    ["a text of the bar, primary button", "span", 0, 1, [DRAG]],
    ["the bar, second press of a double click", "div", 0, 2, [DRAG]],
    ["one of its buttons, primary button", "button", 0, 1, []],
    ["the bar, secondary button", "div", 2, 1, []],
    ["the bar, middle button", "div", 1, 1, []],
    ["a text of the bar, secondary button", "span", 2, 1, []],
    ["the bar, fourth (back) button", "div", 3, 1, []],
  ])("pressing %s", async (_, tag, button, detail, commands) => {
    const shell = installFakeShell();
    startDragUnlessButton({ target: document.createElement(tag), button, detail } as never);
    await settle();
    expect(shell.commands()).toEqual(commands);
  });
});

describe("the bars move the window on the primary button only", () => {
  const theme = THEMES.ironman;
  const noop = () => {};
  it.each([
    [
      "title bar",
      () => <TitleBar theme={theme} displayMode="normal" threatCount={3} onOpenSettings={noop} onCollapse={noop} />,
      SUBTITLE,
    ],
    ["widget bar", () => <WidgetBar theme={theme} onExpand={noop} onOpenSettings={noop} />, "SKD"],
  ])("%s", async (_, bar, text) => {
    const shell = installFakeShell();
    render(bar());
    const inBar = screen.getByText(wholeText(text));
    fireEvent.mouseDown(inBar, { button: 2 });
    fireEvent.mouseDown(inBar, { button: 1 });
    await settle();
    expect(shell.commands()).not.toContain(DRAG);
    fireEvent.mouseDown(inBar, { button: 0 });
    await settle();
    expect(shell.commands().filter((c) => c === DRAG)).toHaveLength(1);
  });
});
