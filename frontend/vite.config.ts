import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  // The native shell serves dist/ from its compiled-in table; nothing else loads.
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The logo is a file of its own (the title bar loads it by URL); small fonts
    // may still travel inside the style sheet as data URLs.
    assetsInlineLimit: (file: string) => (file.endsWith(".png") ? false : undefined),
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
