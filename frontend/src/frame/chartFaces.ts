import { useEffect, useState } from "react";

export interface FaceNeed {
  font: string;
  text: string;
}

// A canvas draws text in whatever face is loaded at that moment and never
// draws again by itself, so a chart drawn while its face was still loading
// would keep the fallback face until its next new sample. True once every face
// the lines need is loaded (or failed to load, so the fallback is final).
export function useFacesLoaded(needs: readonly FaceNeed[]): boolean {
  const [loaded, setLoaded] = useState(() => facesLoaded(needs));
  useEffect(() => {
    if (loaded) return;
    let live = true;
    const done = () => {
      if (live) setLoaded(true);
    };
    Promise.all(needs.map((need) => document.fonts.load(need.font, need.text))).then(done, done);
    return () => {
      live = false;
    };
  }, [loaded, needs]);
  return loaded;
}

function facesLoaded(needs: readonly FaceNeed[]): boolean {
  const fonts = typeof document === "undefined" ? undefined : document.fonts;
  return !fonts || needs.every((need) => fonts.check(need.font, need.text));
}
