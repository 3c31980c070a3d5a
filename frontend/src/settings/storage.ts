// Local storage as the settings see it. A web view that refuses storage (an
// origin without it) reads as empty and drops writes, so the page still starts
// with its defaults instead of failing on the first read.
export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, text: string): void {
  try {
    window.localStorage.setItem(key, text);
  } catch {
    // Nothing to keep the setting in; the page goes on with the value it holds.
  }
}
