// A theme colour at an alpha written as two hex digits ("30" = 48/255), the way
// views tint with `${colour}30`. Appending works for #rrggbb only; the dim and
// border roles are rgba() values, whose own alpha is scaled instead, so every
// role gives valid CSS.
const RGBA = /^rgba\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*\)$/;

export function tint(colour: string, alphaHex: string): string {
  const rgba = RGBA.exec(colour);
  if (!rgba) return `${colour}${alphaHex}`;
  const alpha = Number(rgba[4]) * (parseInt(alphaHex, 16) / 255);
  return `rgba(${rgba[1]},${rgba[2]},${rgba[3]},${Number(alpha.toFixed(3))})`;
}

// A theme colour without its alpha, for surfaces whose text must read the same
// whatever lies beneath them (the adapter chooser, the rows' menu).
export function opaque(colour: string): string {
  const rgba = RGBA.exec(colour);
  return rgba ? `rgb(${rgba[1]},${rgba[2]},${rgba[3]})` : colour;
}
