// @vitest-environment node
import { describe, expect, it } from "vitest";
import { isInlinedAsset } from "./fontInlining";

// Read from disk: the test runner hands CSS modules to tests as empty text. The
// module name is a variable because the page's type set has no Node types.
const fsModule = "node:fs";
const { readFileSync } = await import(/* @vite-ignore */ fsModule);
const faces: string = readFileSync(new URL("./jetbrains-mono.css", import.meta.url), "utf8");

// The subsets in the order the style sheet declares them for each weight.
const SUBSETS: [subset: string, range: string][] = [
  ["cyrillic-ext", "U+0460-052F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F"],
  ["cyrillic", "U+0301, U+0400-045F, U+0490-0491, U+04B0-04B1, U+2116"],
  ["greek", "U+0370-0377, U+037A-037F, U+0384-038A, U+038C, U+038E-03A1, U+03A3-03FF"],
  [
    "vietnamese",
    "U+0102-0103, U+0110-0111, U+0128-0129, U+0168-0169, U+01A0-01A1, U+01AF-01B0, U+0300-0301, " +
      "U+0303-0304, U+0308-0309, U+0323, U+0329, U+1EA0-1EF9, U+20AB",
  ],
  [
    "latin-ext",
    "U+0100-02BA, U+02BD-02C5, U+02C7-02CC, U+02CE-02D7, U+02DD-02FF, U+0304, U+0308, U+0329, " +
      "U+1D00-1DBF, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF",
  ],
  [
    "latin",
    "U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, " +
      "U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD",
  ],
];
const WEIGHTS = [400, 600, 700];

interface Face {
  weight: number;
  style: string;
  display: string;
  range: string;
  sources: [url: string, format: string][];
}

function parseFaces(css: string): Face[] {
  return [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(([, body]) => {
    // A value may run over several lines; in CSS any run of white space reads as one space.
    const field = (name: string) =>
      new RegExp(`${name}:\\s*([^;]+);`).exec(body)?.[1].trim().replace(/\s+/g, " ") ?? "";
    return {
      weight: Number(field("font-weight")),
      style: field("font-style"),
      display: field("font-display"),
      range: field("unicode-range"),
      sources: [...field("src").matchAll(/url\("([^"]+)"\)\s*format\("([^"]+)"\)/g)].map(
        ([, url, format]) => [url, format] as [string, string],
      ),
    };
  });
}

const fileName = (url: string) => url.slice(url.lastIndexOf("/") + 1);

describe("JetBrains Mono faces", () => {
  const parsed = parseFaces(faces);

  it("declares six subsets per weight, in order, WOFF2 before WOFF", () => {
    const expected = WEIGHTS.flatMap((weight) =>
      SUBSETS.map(([subset, range]) => ({
        weight,
        style: "normal",
        display: "swap",
        range,
        sources: [
          [`@fontsource/jetbrains-mono/files/jetbrains-mono-${subset}-${weight}-normal.woff2`, "woff2"],
          [`@fontsource/jetbrains-mono/files/jetbrains-mono-${subset}-${weight}-normal.woff`, "woff"],
        ],
      })),
    );
    expect(parsed).toEqual(expected);
  });

  it("inlines cyrillic-ext and the vietnamese WOFF2 only; the other 27 files are assets", () => {
    const files = parsed.flatMap((face) => face.sources.map(([url]) => fileName(url)));
    const separate = files.filter((name) => !isInlinedAsset(`/project/node_modules/x/files/${name}`));
    const inlined = files.filter((name) => !separate.includes(name));

    expect(inlined.sort()).toEqual(
      WEIGHTS.flatMap((w) => [
        `jetbrains-mono-cyrillic-ext-${w}-normal.woff`,
        `jetbrains-mono-cyrillic-ext-${w}-normal.woff2`,
        `jetbrains-mono-vietnamese-${w}-normal.woff2`,
      ]).sort(),
    );
    expect(separate).toHaveLength(27);
  });

  it.each([["/src/assets/logo-64.png"], ["C:\\work\\files\\jetbrains-mono-latin-400-normal.woff2"]])(
    "keeps %s a file of its own",
    (path) => expect(isInlinedAsset(path)).toBe(false),
  );
});
