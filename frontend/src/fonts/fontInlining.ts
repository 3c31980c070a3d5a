// Which built files travel inside the style sheet as data URLs. Only the tiny
// faces do (cyrillic-ext in both formats, the vietnamese WOFF2): each is smaller
// than the request it would cost. Everything else, the logo included, stays a
// file of its own under /assets/ so the page loads it only when it is needed.
const INLINED_FACES = [
  /\/jetbrains-mono-cyrillic-ext-\d+-normal\.woff2?$/,
  /\/jetbrains-mono-vietnamese-\d+-normal\.woff2$/,
];

export function isInlinedAsset(filePath: string): boolean {
  const path = filePath.replaceAll("\\", "/");
  return INLINED_FACES.some((pattern) => pattern.test(path));
}
