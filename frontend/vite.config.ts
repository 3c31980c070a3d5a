import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { isInlinedAsset } from "./src/fonts/fontInlining";

// This file runs in Node; the project's types are the page's, without Node's.
declare const process: { env: Record<string, string | undefined>; platform: string };

// The system whose program embeds the page: named by the native build
// (SKD_PLATFORM), else the one building it.
const platform = process.env.SKD_PLATFORM ?? (process.platform === "win32" ? "windows" : "linux");
if (platform !== "windows" && platform !== "linux") throw new Error(`SKD_PLATFORM ${platform}: windows or linux`);

export default defineConfig({
  plugins: [react()],
  define: { __SKD_PLATFORM__: JSON.stringify(platform) },
  // The native shell serves dist/ from its compiled-in table; nothing else loads.
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Decided by name, not size, so a new font release cannot move a face
    // between the style sheet and /assets/.
    assetsInlineLimit: (file: string) => isInlinedAsset(file),
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Unmounts what each test rendered (Testing Library cleans up by itself only with test globals).
    setupFiles: ["src/testing/setup.ts"],
    // A 2-core machine running CTest in parallel can stretch one jsdom test well past the default 5 s.
    testTimeout: 30_000,
    // The rows' fixed styles live in their style sheet; jsdom applies it when loaded.
    css: { include: /src\/lists\/rows\.css$/ },
  },
});
